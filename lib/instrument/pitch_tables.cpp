// SPDX-License-Identifier: MIT
// Pitch tables: powers of two by their series, rounded to integers.
#include "lib/instrument/pitch_tables.hpp"

#include <cmath>

#include "lib/instrument/rounded_sin.hpp"

namespace {

constexpr double LN2 = 0.6931471805599453;
constexpr double TWO_PI = 6.283185307179586;
constexpr int SERIES_TERMS = 30;  // |x ln 2| <= 7: the terms fall below 2^-60 of the sum well before

// 2^x for |x| <= 10 as the sum of the series of e^(x ln 2), term by term
// in this order: only additions, multiplications and divisions, each
// rounded on its own, so every platform gives the same double.
double power_of_two(double x) {
    const double y = x * LN2;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= SERIES_TERMS; ++k) {
        term = term * y / static_cast<double>(k);
        sum = sum + term;
    }
    return sum;
}

int32_t rounded(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

}  // namespace

void pitch_tables_build(SynthSong &s) {
    if (!s.cents_table.empty()) return;
    s.cents_table.resize(CENTS_PER_OCTAVE);
    for (int i = 0; i < CENTS_PER_OCTAVE; ++i)
        s.cents_table[static_cast<size_t>(i)] =
            rounded(power_of_two(static_cast<double>(i) / CENTS_PER_OCTAVE) * (1 << PITCH_TABLE_BITS));
    s.semitone_factors.resize(ARPEGGIO_MOST + 1);
    for (int k = 0; k <= ARPEGGIO_MOST; ++k)
        s.semitone_factors[static_cast<size_t>(k)] =
            rounded(power_of_two(static_cast<double>(k) / 12.0) * (1 << FACTOR_BITS));
}

int32_t vibrato_table_for(SynthSong &s, int32_t depth) {
    // Songs use a few depths each; a depth made before gives its table again.
    for (size_t n = 0; n < s.vibrato_depths.size(); ++n)
        if (s.vibrato_depths[n] == depth) return static_cast<int32_t>(n + 1);
    VibratoTable t{};
    for (int i = 0; i < VIBRATO_POINTS; ++i) {
        const double angle = (static_cast<double>(i) * TWO_PI) / VIBRATO_POINTS;
        const double cents = static_cast<double>(depth) * rounded_sin(angle);
        t[static_cast<size_t>(i)] = rounded(power_of_two(cents / CENTS_PER_OCTAVE) * (1 << FACTOR_BITS));
    }
    s.vibrato_tables.push_back(t);
    s.vibrato_depths.push_back(depth);
    return static_cast<int32_t>(s.vibrato_tables.size());
}
