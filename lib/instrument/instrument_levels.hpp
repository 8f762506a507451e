// SPDX-License-Identifier: MIT
// How loud an instrument gets, from its envelope and wave: the attack's
// peak and the level it holds after the decay, as fractions of the mix's
// full scale. The loader's warnings and songtool info both use these.
#pragma once

#include <string>

#include "lib/model/song_record.hpp"

// The envelope's top at the end of the attack, on the sample scale.
inline constexpr double ENVELOPE_PEAK = 32767.0;

struct InstrumentLevels {
    double wave_amplitude = 0.0;  // the largest |entry| of the wave's table, about 1.0
    // The hold relative to the attack's peak, 1 - D / A (an A of 0 counts
    // as 1): 1 without decay, 0 when D = A, negative (inverted) when D > A.
    double hold_ratio = 1.0;
    // Of the mix's full scale (MIX_LIMIT: one sample of that size, at full
    // volume and hard pan, reaches the clamp alone), before volume and pan:
    double peak = 0.0;  // the attack's peak times the wave's amplitude, > 0
    double hold = 0.0;  // the level after the decay; negative when inverted
};

// The levels of an instrument with this wave, attack A and decay D (as
// written, A = 0 counting as 1). Ring modulation and pitch slide only ever
// lower a sample below these.
InstrumentLevels instrument_levels(const SynthSong &s, int wave, int A, int D);

// A level with two decimals and in decibels: "0.25 (-12.0 dB)", or
// "0.00 (silent)".
std::string level_text(double level);

// 20 log10 |level| with one decimal and its sign: "-12.0", "+6.0".
std::string decibel_text(double level);

// A number with the given decimals (0..6), rounded, in every locale.
std::string fixed_text(double v, int decimals);
