// SPDX-License-Identifier: MIT
// The resampler Opus is written through: every length comes out at its
// 48000 Hz length, and tones fed in blocks of any size come out as the
// same tones sampled at 48000 Hz, without a seam where the blocks join.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tools/output/resampler.hpp"

namespace {

constexpr double LEFT_HZ = 1000, RIGHT_HZ = 2500;         // unlike, so that a swap shows
constexpr double LEFT_LEVEL = 0.25, RIGHT_LEVEL = 0.125;  // of full scale

double tone(double hz, double level, double frame, double rate) {
    return level * std::sin(2 * std::numbers::pi * hz * frame / rate);
}

// The two tones at 44100 Hz, 16-bit interleaved.
std::vector<short> tones_44100(int frames) {
    std::vector<short> s;
    for (int i = 0; i < frames; ++i) {
        s.push_back(static_cast<short>(std::lround(32768 * tone(LEFT_HZ, LEFT_LEVEL, i, 44100))));
        s.push_back(static_cast<short>(std::lround(32768 * tone(RIGHT_HZ, RIGHT_LEVEL, i, 44100))));
    }
    return s;
}

// All of input through a resampler in blocks of block frames; room, when
// not 0, cuts the output buffer to so many frames, so that a block takes
// several steps.
std::vector<float> resample(const std::vector<short> &input, int block, size_t room) {
    Resampler r;
    EXPECT_EQ(resampler_start(r, block), 0);
    if (room != 0) r.out.resize(room * 2);
    std::vector<float> out;
    auto take = [&] {
        for (long n; (n = resampler_step(r)) != 0;) {
            EXPECT_GT(n, 0) << resampler_error(static_cast<int>(-n));
            if (n < 0) return;
            out.insert(out.end(), r.out.begin(), r.out.begin() + n * 2);
        }
    };
    const int frames = static_cast<int>(input.size() / 2);
    for (int at = 0; at < frames; at += block) {
        resampler_feed(r, input.data() + at * 2, std::min(block, frames - at), false);
        take();
    }
    resampler_feed(r, input.data(), 0, true);
    take();
    resampler_stop(r);
    resampler_stop(r);  // twice is harmless
    return out;
}

TEST(Resampler, LengthsAndTones) {
    const struct {
        int frames;
        int block;
        size_t expected;  // frames x 48000 / 44100, rounded
        size_t room = 0;
    } cases[] = {
        {0, 4096, 0},
        {1, 4096, 1},
        {7, 4096, 8},
        {100, 4096, 109},
        {4096, 4096, 4458},
        {4097, 4096, 4459},
        {30011, 4096, 32665},
        {44100, 4096, 48000},
        {44100, 1000, 48000},
        {44100, 1, 48000},
        {123457, 4096, 134375},
        {44100, 4096, 48000, 7},
        {30011, 1000, 32665, 1},
    };
    // The ends, where the converter's filter reaches past the input, are
    // left out of the comparison.
    constexpr size_t EDGE = 512;
    for (const auto &c : cases) {
        const std::vector<float> out = resample(tones_44100(c.frames), c.block, c.room);
        const size_t frames = out.size() / 2;
        ASSERT_EQ(frames, c.expected) << c.frames << " frames in blocks of " << c.block << ", room " << c.room;
        // Within -80 dB of full scale: the 16-bit input's own rounding is
        // -96 dB, and a frame lost or doubled where blocks join is far more.
        double worst = 0;
        for (size_t k = EDGE; k + EDGE < frames; ++k) {
            const double t = static_cast<double>(k);
            worst = std::max({worst, std::abs(out[k * 2] - tone(LEFT_HZ, LEFT_LEVEL, t, 48000)),
                              std::abs(out[k * 2 + 1] - tone(RIGHT_HZ, RIGHT_LEVEL, t, 48000))});
        }
        EXPECT_LT(worst, 1e-4) << c.frames << " frames in blocks of " << c.block << ", room " << c.room;
    }
}

}  // namespace
