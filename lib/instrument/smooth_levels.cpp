// SPDX-License-Identifier: MIT
// The levels of a smooth instrument. Played at an advance of r entries per
// frame, a harmonic at frequency f of the rendered instrument sounds at
// r * f: level L keeps the instrument's harmonics below a quarter of its
// own entry rate and is read at most 2^L times as fast as the instrument,
// so none passes half the sample rate. Linear interpolation between
// entries leaves images of each harmonic around multiples of the entry
// rate, weakened by about (f / entry rate)^2; keeping harmonics below a
// quarter of it holds the images under -45 dB for a saw (measured by the
// smooth test for c3..b6).
//
//   level 0: the instrument at twice its entries (up2), for advances below c4's;
//   level 1: low-passed at its own entries, c4..b4;
//   level L >= 2: low-passed and halved L - 1 times (down), then doubled
//     (up2) so that the harmonics sit at an eighth of the entry rate, where
//     the images of the few loud harmonics of a high note stay as weak.
//
// The filter is a windowed sinc (Kaiser window, beta 6, -63 dB outside the
// band), 47 taps with 16 fractional bits summing to exactly 1.
#include "lib/instrument/smooth_levels.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <new>
#include <vector>

#include "lib/instrument/rounded_sin.hpp"

namespace {

constexpr int TAPS = 47;
constexpr int CENTRE = TAPS / 2;
constexpr int TAP_BITS = 16;
constexpr double CUTOFF = 0.215;  // of the entry rate: half the gain here, the band ends near 0.25
constexpr double BETA = 6.0;
constexpr double PI = 3.141592653589793;
constexpr int32_t MOST = (int32_t{1} << 30) - 1;  // entries within +-2^30: the difference of two fits 32 bits

using Taps = std::vector<int32_t>;  // TAPS of them, symmetric

// I0(x), the Kaiser window's Bessel function, by its series: additions,
// multiplications and divisions only, each rounded on its own.
double bessel_i0(double x) {
    const double q = (x * x) / 4.0;
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 40; ++k) {
        term = term * q / static_cast<double>(k * k);
        sum = sum + term;
    }
    return sum;
}

// The taps, rounded to 16 fractional bits, the centre tap taking up what
// rounding left so that they sum to 1 exactly (a constant passes as it is).
Taps make_taps() {
    Taps taps(TAPS);
    int64_t sum = 0;
    const double window_scale = bessel_i0(BETA);
    for (int k = 0; k < TAPS; ++k) {
        const double n = static_cast<double>(k - CENTRE);
        const double x = (2.0 * PI * CUTOFF) * n;
        const double sinc = k == CENTRE ? 2.0 * CUTOFF : rounded_sin(x) / (PI * n);
        const double ratio = n / static_cast<double>(CENTRE);
        const double window = bessel_i0(BETA * std::sqrt(1.0 - ratio * ratio)) / window_scale;
        taps[static_cast<size_t>(k)] = static_cast<int32_t>(std::floor(sinc * window * (1 << TAP_BITS) + 0.5));
        sum += taps[static_cast<size_t>(k)];
    }
    taps[CENTRE] += static_cast<int32_t>((int64_t{1} << TAP_BITS) - sum);
    return taps;
}

int32_t limited(int64_t v) { return static_cast<int32_t>(v > MOST ? MOST : v < -MOST ? -MOST : v); }

// A filter of symmetric taps over a run of entries padded with zeros:
// y[m] = sum of taps[n] * x[m + n], the two halves folded so that each
// pair of equal taps takes one product (entries within +-2^30, so a pair
// sums inside 32 bits). Written here rather than taken from libsamplerate,
// which filters in floating point: its results differ between targets,
// and the levels must be the same integers on every one.
int32_t filtered_at(const Taps &taps, const int32_t *x) {
    const size_t n = taps.size();
    int64_t sum = 0;
    for (size_t k = 0; k < n / 2; ++k) sum += int64_t{taps[k]} * (x[k] + x[n - 1 - k]);
    if (n % 2 == 1) sum += int64_t{taps[n / 2]} * x[n / 2];
    return limited((sum + (int64_t{1} << (TAP_BITS - 1))) >> TAP_BITS);
}

// `entries` entries of x, every `stride`-th from x[0] (2: every other
// one, the halving of a run), with `before` zeros ahead of them and
// enough after for `count` outputs of a filter of TAPS taps.
std::vector<int32_t> padded(const int32_t *x, size_t entries, size_t stride, size_t before, size_t count) {
    std::vector<int32_t> out(std::max(entries, count) + TAPS + before, 0);
    for (size_t i = 0; i < entries; ++i) out[before + i] = limited(x[i * stride]);
    return out;
}

// The low-pass filter at the entries' own rate: count outputs centred on
// the first entry on.
std::vector<int32_t> low_pass(const Taps &h, const int32_t *x, size_t entries, size_t stride, size_t count) {
    const std::vector<int32_t> p = padded(x, entries, stride, CENTRE, count);
    std::vector<int32_t> out(count);
    for (size_t m = 0; m < count; ++m) out[m] = filtered_at(h, p.data() + m);
    return out;
}

// x at twice its entries: x with a 0 after every entry, low-passed with
// the taps doubled. Even outputs meet the odd taps and odd outputs the
// even ones, each a symmetric filter of its own over x.
void up2(const Taps &h, const int32_t *x, size_t entries, int32_t *out, int64_t count) {
    Taps even, odd;
    for (int k = 0; k < TAPS; ++k) (k % 2 == 1 ? even : odd).push_back(2 * h[static_cast<size_t>(k)]);
    constexpr size_t BEFORE = CENTRE / 2;  // x[m + n - 11] for both halves
    const size_t pairs = static_cast<size_t>(count + 1) / 2;
    const std::vector<int32_t> p = padded(x, entries, 1, BEFORE, pairs);
    for (size_t m = 0; m < pairs; ++m) {
        out[2 * m] = filtered_at(even, p.data() + m);
        if (2 * m + 1 < static_cast<size_t>(count)) out[2 * m + 1] = filtered_at(odd, p.data() + m);
    }
}

// The entries of level `level` for an instrument of `length` entries: as
// many as its read positions reach, and one more to read between.
int64_t level_size(int64_t length, int level) { return ((length << 2) >> SMOOTH_SHIFT[level]) + 2; }

void clear_levels(ChannelSetup &c) {
    c.smooth_samples.clear();
    c.smooth_samples.shrink_to_fit();
    for (int32_t &start : c.smooth_start) start = 0;
}

}  // namespace

int64_t smooth_levels_entries(int64_t length) {
    int64_t total = 0;
    for (int level = 0; level < SMOOTH_LEVELS; ++level) total += level_size(length, level);
    return total;
}

bool smooth_levels_build(ChannelSetup &c) {
    clear_levels(c);
    const int64_t length = c.inst_length;
    if (!c.smooth || length <= 0 || static_cast<size_t>(length) > c.inst_samples.size()) return true;
    if (smooth_levels_entries(length) > INT32_MAX) return false;
    for (int level = 1; level < SMOOTH_LEVELS; ++level)
        c.smooth_start[level] = c.smooth_start[level - 1] + static_cast<int32_t>(level_size(length, level - 1));
    const Taps h = make_taps();
    const int32_t *base = c.inst_samples.data();
    const size_t n = static_cast<size_t>(length);
    try {
        c.smooth_samples.resize(static_cast<size_t>(smooth_levels_entries(length)));
        int32_t *out = c.smooth_samples.data();
        up2(h, base, n, out + c.smooth_start[0], level_size(length, 0));
        // Level 1, and the filtered and halved runs the higher levels double
        // (each with the filter's ringing after the instrument's end).
        std::vector<int32_t> run = low_pass(h, base, n, 1, n + CENTRE);
        std::copy_n(run.begin(), level_size(length, 1), out + c.smooth_start[1]);
        for (int level = 2; level < SMOOTH_LEVELS; ++level) {
            const size_t half = (run.size() + 1) / 2;
            run = low_pass(h, run.data(), half, 2, half + CENTRE);
            up2(h, run.data(), run.size(), out + c.smooth_start[level], level_size(length, level));
        }
    } catch (const std::bad_alloc &) {
        clear_levels(c);
        return false;
    }
    return true;
}
