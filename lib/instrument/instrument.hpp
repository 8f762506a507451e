// SPDX-License-Identifier: MIT
// The instrument renderer: one instrument line's wave, envelope, ring
// modulation and pitch slide made into the channel's samples, in double
// precision, once while loading.
#pragma once

#include "lib/model/song_record.hpp"

// Renders one instrument into s.channels[channel].inst_samples, which the
// loader has sized and zeroed; never writes past that buffer. Returns the
// envelope amplitude after the last sample (0 within rounding).
double instrument_render(SynthSong &s, int channel, int wave, int A, int D, int S, int R, int M, int P);

// Sine by 1024-entry table lookup, no interpolation.
double fast_sin(const SynthSong &s, double x);
