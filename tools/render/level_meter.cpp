// SPDX-License-Identifier: MIT
#include "tools/render/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#ifdef SONGTOOL_HAVE_EBUR128
#include <ebur128.h>
#endif

#include "tools/render/gain.hpp"

#ifdef SONGTOOL_HAVE_EBUR128
// Measures a render's peak, its share of clamped frames and its integrated loudness, and words
// them as one line. level_meter_start comes first, since it opens the loudness state and sizes the
// buffer that level_meter_add fills with interleaved samples. Each block then goes through
// level_meter_add with one mark per frame, of the kind mark_clamped writes, and level_line reads
// the totals. The loudness functions exist in two sets under the same names, with and without
// libebur128; in the second, m.loudness stays null, and the shared code tests for that.
struct Loudness {
    ebur128_state *state = nullptr;
};
#else
// Defined even when empty, because LoudnessFree deletes through this type and needs it complete.
struct Loudness {};
#endif

namespace {

// libebur128 integrates over 400 ms blocks; a shorter render has none.
constexpr uint64_t LOUDNESS_BLOCK_FRAMES = PLAYER_SAMPLE_RATE * 4 / 10;

std::string clamp_share_text(const LevelMeter &m) {
    if (m.clamped == 0 || m.frames == 0) return "0.0 %";
    const double percent = 100.0 * static_cast<double>(m.clamped) / static_cast<double>(m.frames);
    // Below this, one decimal would round to 0.0: 1 frame in 10000 is 0.01 %.
    if (percent < 0.05) return "under 0.1 %";  // some, though "0.0" would say none
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%", percent);
    return text;
}

#ifdef SONGTOOL_HAVE_EBUR128

bool loudness_open(LevelMeter &m) {
    m.loudness.reset(new Loudness{ebur128_init(2, PLAYER_SAMPLE_RATE, EBUR128_MODE_I)});
    // After a failed init the holder exists with a null state, so a meter whose start failed must
    // not be fed; LoudnessFree copes with the null.
    return m.loudness->state != nullptr;
}

void loudness_add(LevelMeter &m, int n) {
    // The library counts n in frames, so 2 * n samples are read.
    ebur128_add_frames_short(m.loudness->state, m.interleaved.data(), static_cast<size_t>(n));
}

// -inf for silence, where no block passes the gate.
double loudness_integrated(LevelMeter &m) {
    double lufs = -HUGE_VAL;
    if (ebur128_loudness_global(m.loudness->state, &lufs) != EBUR128_SUCCESS) return -HUGE_VAL;
    return lufs;
}

#else  // a cross build for a target without libebur128: no loudness

bool loudness_open(LevelMeter &) { return true; }  // and m.loudness stays null
void loudness_add(LevelMeter &, int) {}
double loudness_integrated(LevelMeter &) { return -HUGE_VAL; }

#endif

std::string loudness_text(LevelMeter &m) {
    if (!m.loudness) return "no loudness (built without libebur128)";
    // Tested before asking the library, so that a render too short to measure is not reported as
    // silent.
    if (m.frames < LOUDNESS_BLOCK_FRAMES) return "no integrated loudness (under 0.4 s)";
    const double lufs = loudness_integrated(m);
    if (!std::isfinite(lufs)) return "-inf LUFS integrated";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f LUFS integrated", lufs);
    return text;
}

}  // namespace

void LoudnessFree::operator()(Loudness *l) const {
#ifdef SONGTOOL_HAVE_EBUR128
    // The library takes the address of the pointer, and frees the state behind it; the holder
    // itself is deleted below.
    if (l->state) ebur128_destroy(&l->state);
#endif
    delete l;
}

int level_meter_start(LevelMeter &m, int block_frames) {
    if (!loudness_open(m)) return -1;
    // Two samples per frame. The buffer does not grow later, so no block passed to level_meter_add
    // may exceed block_frames.
    m.interleaved.assign(static_cast<size_t>(block_frames) * 2, 0);
    return 0;
}

void level_meter_add(LevelMeter &m, const StereoFrame *frames, int n, const uint8_t *at_clamp) {
    // The marks are summed, so each must be 0 or 1 for the total to count frames.
    for (int i = 0; i < n; ++i) m.clamped += at_clamp[i];
    m.peak = std::max(m.peak, frames_peak(frames, n));
    m.frames += static_cast<uint64_t>(n);
    // Peak, clamp and frame totals are already taken by now, so they work without loudness too.
    if (!m.loudness || n <= 0) return;
    for (int i = 0; i < n; ++i) {
        m.interleaved[static_cast<size_t>(i) * 2] = frames[i].left;
        m.interleaved[static_cast<size_t>(i) * 2 + 1] = frames[i].right;
    }
    loudness_add(m, n);
}

std::string level_line(LevelMeter &m) {
    const std::string where = m.clamp_where.empty() ? "" : " (" + m.clamp_where + ")";
    return "level: peak " + peak_dbfs_text(m.peak) + " dBFS, " + clamp_share_text(m) + " of frames at the clamp" +
        where + ", " + loudness_text(m);
}

void mark_clamped(const StereoFrame *frames, int n, uint8_t *at_clamp) {
    const int16_t high = MIX_OUTPUT_HIGH, low = MIX_OUTPUT_LOW;
    for (int i = 0; i < n; ++i) {
        const StereoFrame f = frames[i];
        // Writes a 0 as well as a 1, so the array needs no clearing first, and a frame clamped on
        // both sides counts once.
        at_clamp[i] = f.left == high || f.left == low || f.right == high || f.right == low;
    }
}

int frames_peak(const StereoFrame *frames, int n) {
    int peak = 0;
    // Widened to int because the magnitude of -32768 does not fit 16 bits; the result runs from 0
    // to 32768.
    for (int i = 0; i < n; ++i) peak = std::max({peak, std::abs(int{frames[i].left}), std::abs(int{frames[i].right})});
    return peak;
}

std::string peak_dbfs_text(int peak) {
    if (peak <= 0) return "-inf";
    char text[32];
    // FULL_SCALE is a double, so the division keeps its fraction: 16384 gives -6.0 and 32768 gives
    // 0.0.
    std::snprintf(text, sizeof text, "%.1f", 20.0 * std::log10(peak / FULL_SCALE));
    return text;
}
