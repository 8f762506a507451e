// SPDX-License-Identifier: MIT
#include "tools/render/gain.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// 24 fractional bits: -60 dB is still within 0.003 % of its value, and
// 32768 times +60 dB stays far inside 64 bits.
constexpr int GAIN_FRACTION_BITS = 24;
constexpr int64_t GAIN_HALF = int64_t{1} << (GAIN_FRACTION_BITS - 1);

// Amplitude decibels, hence 20 and not 10: 20 dB is a factor of 10.
double db_to_ratio(double db) { return std::pow(10.0, db / 20.0); }

// round(s * factor / 2^24), halves away from zero, then limited to 16 bits.
int16_t scaled(int16_t s, int64_t factor, bool &clipped) {
    const int64_t v = int64_t{s} * factor;
    // A right shift of a negative value rounds downwards, so the magnitude is rounded and the sign
    // put back. With a factor of one half, -3 becomes -2, just as 3 becomes 2.
    const int64_t r = v >= 0 ? (v + GAIN_HALF) >> GAIN_FRACTION_BITS : -((-v + GAIN_HALF) >> GAIN_FRACTION_BITS);
    if (r > INT16_MAX) {
        clipped = true;
        return INT16_MAX;
    }
    if (r < INT16_MIN) {
        clipped = true;
        return INT16_MIN;
    }
    return static_cast<int16_t>(r);
}

}  // namespace

bool parse_gain_db(const char *text, double &db) {
    const char *p = text;
    // from_chars takes no '+'; one is allowed before a number.
    if (*p == '+' && (p[1] == '.' || (p[1] >= '0' && p[1] <= '9'))) ++p;
    const char *end = text + std::strlen(text);
    double v = 0;
    const auto [stop, error] = std::from_chars(p, end, v, std::chars_format::fixed);
    // The range test is written negated so that "nan", which from_chars accepts, fails it too. db
    // keeps its value on failure.
    if (error != std::errc() || stop != end || !(std::fabs(v) <= GAIN_LIMIT_DB)) return false;
    db = v;
    return true;
}

Gain gain_from_db(double db) {
    Gain g;
    g.active = true;
    g.db = db;
    // 0 dB gives exactly 2^24, which returns every sample unchanged.
    g.factor = std::llround(std::ldexp(db_to_ratio(db), GAIN_FRACTION_BITS));
    return g;
}

Gain gain_for_peak(int peak) {
    if (peak <= 0) return Gain{};
    // A peak of 16384 gets 6.02 - 1 = 5.02 dB; a peak of 1 would need about 89 dB and is held to
    // 60.
    const double db = std::min(GAIN_LIMIT_DB, 20.0 * std::log10(FULL_SCALE / peak) + NORMALIZE_PEAK_DBFS);
    return gain_from_db(db);
}

int gain_apply(const Gain &g, StereoFrame *frames, int n, uint8_t *clipped) {
    // Needed because an inactive Gain has factor 0, which would silence the samples.
    if (!g.active) return 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        bool hit = false;
        frames[i].left = scaled(frames[i].left, g.factor, hit);
        frames[i].right = scaled(frames[i].right, g.factor, hit);
        if (!hit) continue;
        ++count;
        // Marks are only set, so the caller clears the array beforehand.
        if (clipped) clipped[i] = 1;
    }
    return count;
}
