// SPDX-License-Identifier: MIT
// The gain stage of "songtool render": --gain and --normalize, applied
// alike to the main output, mix.wav and the stems. Integer arithmetic per
// sample, so a render is the same bytes everywhere.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"

// --gain takes -60..60 dB; --normalize stays within the same range.
inline constexpr double GAIN_LIMIT_DB = 60;
// Where --normalize puts the peak.
inline constexpr double NORMALIZE_PEAK_DBFS = -1;
// The 16-bit scale's full level, the 0 of dBFS.
inline constexpr double FULL_SCALE = 32768;

struct Gain {
    bool active = false;  // false: samples pass untouched
    int64_t factor = 0;   // the multiplier, with GAIN_FRACTION_BITS fractional bits
    double db = 0;        // what was asked or worked out, for messages
};

// A decimal number of decibels, such as "3", "-2.5" or "+0.75", within
// -GAIN_LIMIT_DB..GAIN_LIMIT_DB.
bool parse_gain_db(const char *text, double &db);

Gain gain_from_db(double db);
// The gain that brings a peak (the largest sample magnitude, 0..32768) to
// NORMALIZE_PEAK_DBFS, at most GAIN_LIMIT_DB; inactive for silence.
Gain gain_for_peak(int peak);

// Scales n frames in place, rounding to the nearest value (halves away
// from zero) and clamping to 16 bits. Sets clipped[i] to 1 (when clipped is
// not null) for each frame clamped on either side. Returns the number of
// frames clamped.
int gain_apply(const Gain &g, StereoFrame *frames, int n, uint8_t *clipped);
