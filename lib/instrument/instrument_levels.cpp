// SPDX-License-Identifier: MIT
// An instrument's levels, worked out from the envelope's rule instead of
// its samples: the attack climbs to ENVELOPE_PEAK in steps of
// ENVELOPE_PEAK / A, the decay goes down by the same step with no floor,
// so after D samples the envelope holds at ENVELOPE_PEAK * (1 - D / A).
#include "lib/instrument/instrument_levels.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A wave number out of range gives 0, which makes the peak and hold computed from it 0 too.
double largest_magnitude(const SynthSong &s, int wave) {
    if (wave < 0 || wave >= WAVE_COUNT) return 0.0;
    // Noise counts its first sample_rate entries, other waves their first table_length; a count
    // that is not positive or exceeds the table means the whole table.
    const int32_t used = wave == WAVE_NOISE ? s.sample_rate : s.table_length;
    const std::vector<double> &table = s.wave_tables[wave];
    const size_t n = used > 0 && static_cast<size_t>(used) < table.size() ? static_cast<size_t>(used) : table.size();
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(table[i]));
    return largest;
}

}  // namespace

InstrumentLevels instrument_levels(const SynthSong &s, int wave, int A, int D) {
    InstrumentLevels l;
    const double attack = A == 0 ? 1.0 : static_cast<double>(A);
    l.wave_amplitude = largest_magnitude(s, wave);
    // For example, A = 100 and D = 150 give (100 - 150) / 100 = -0.5, an inverted hold.
    l.hold_ratio = (attack - static_cast<double>(D)) / attack;
    l.peak = ENVELOPE_PEAK * l.wave_amplitude / static_cast<double>(MIX_LIMIT);
    l.hold = l.peak * l.hold_ratio;
    return l;
}

std::string fixed_text(double v, int decimals) {
    if (!std::isfinite(v)) return v > 0 ? "inf" : v < 0 ? "-inf" : "nan";
    if (decimals < 0) decimals = 0;
    if (decimals > 6) decimals = 6;
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const double scaled = std::round(v * static_cast<double>(scale));
    // Checked before the cast, because converting a double beyond int64_t's range is undefined.
    if (std::fabs(scaled) >= 9.0e18) return v > 0 ? "inf" : "-inf";
    const int64_t n = static_cast<int64_t>(scaled);
    // The sign is printed apart from the digits, so -0.25 at two decimals (n = -25) keeps its
    // minus although its whole part is 0.
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t s = static_cast<uint64_t>(scale);
    char text[48];
    // Printing integers avoids the locale's decimal point; the zero padding turns 105 at two
    // decimals into 1.05.
    if (decimals == 0)
        std::snprintf(text, sizeof text, "%s%llu", n < 0 ? "-" : "", static_cast<unsigned long long>(magnitude));
    else
        std::snprintf(text, sizeof text, "%s%llu.%0*llu", n < 0 ? "-" : "",
                      static_cast<unsigned long long>(magnitude / s), decimals,
                      static_cast<unsigned long long>(magnitude % s));
    return text;
}

std::string decibel_text(double level) {
    if (level == 0.0) return "-inf";
    const double db = 20.0 * std::log10(std::fabs(level));
    const std::string text = fixed_text(db, 1);
    // A level of 0.999 is about -0.009 dB, which rounds to 0 and reads "+0.0".
    return text[0] == '-' ? text : "+" + text;
}

std::string level_text(double level) {
    // Only an exact zero is silent: 0.001 gives "0.00 (-60.0 dB)".
    if (level == 0.0) return "0.00 (silent)";
    return fixed_text(level, 2) + " (" + decibel_text(level) + " dB)";
}
