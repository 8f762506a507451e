// SPDX-License-Identifier: MIT
// The gain stage and the level line's pieces in-process: reading --gain,
// rounding and clipping, the normalizing gain, the clamp marks and peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "run_songtool.hpp"
#include "tools/render/clamp_sources.hpp"
#include "tools/render/gain.hpp"
#include "tools/render/level_meter.hpp"

namespace {

TEST(SongtoolGain, ReadsDecibelsWithinTheLimit) {
    const struct {
        const char *text;
        bool ok;
        double db;
    } cases[] = {
        {"3", true, 3},     {"-2.5", true, -2.5}, {"+0.75", true, 0.75},    {".5", true, 0.5},   {"60", true, 60},
        {"-60", true, -60}, {"0", true, 0},       {"6.0206", true, 6.0206}, {"60.01", false, 0}, {"-61", false, 0},
        {"1e1", false, 0},  {"inf", false, 0},    {"nan", false, 0},        {"", false, 0},      {"3dB", false, 0},
        {"+-3", false, 0},  {"0x10", false, 0},   {" 3", false, 0},         {"3,5", false, 0},   {"-", false, 0},
    };
    for (const auto &c : cases) {
        double db = 99;
        EXPECT_EQ(parse_gain_db(c.text, db), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(db, c.db) << c.text;
        }
    }
}

TEST(SongtoolGain, RoundsToNearestAndClipsTo16Bits) {
    const double HALF_DB = 20 * std::log10(0.5);  // a gain of one half, exactly
    const struct {
        double db;
        int16_t in, out;
        bool clipped;
    } cases[] = {
        {6.0206, 16383, 32766, false},  // twice, the mixer's largest value
        {6.0206, -16384, -32768, false},
        {6.0206, 16384, 32767, true},
        {6.0206, -16385, -32768, true},
        {-6.03, 3, 1, false},  // 1.498: to the nearer 1
        {-6.03, -3, -1, false},
        {HALF_DB, 3, 2, false},  // 1.5 exactly: away from zero
        {HALF_DB, -3, -2, false},
        {HALF_DB, 1, 1, false},
        {HALF_DB, -1, -1, false},
        {HALF_DB, 2, 1, false},
        {0, -32768, -32768, false},  // 0 dB is every value as it was
        {0, 32767, 32767, false},
        {20, 3276, 32760, false},
        {20, 3277, 32767, true},
        {20, -3277, -32768, true},
        {-60, 1000, 1, false},
        {-60, -1000, -1, false},
        {-60, 499, 0, false},
        {60, 33, 32767, true},
        {60, -32768, -32768, true},
    };
    for (const auto &c : cases) {
        StereoFrame f[2] = {{c.in, 0}, {0, c.in}};
        uint8_t clipped[2] = {0, 0};
        const int count = gain_apply(gain_from_db(c.db), f, 2, clipped);
        EXPECT_EQ(f[0].left, c.out) << c.db << " dB of " << c.in;
        EXPECT_EQ(f[1].right, c.out) << c.db << " dB of " << c.in;
        EXPECT_EQ(f[0].right, 0);
        EXPECT_EQ(count, c.clipped ? 2 : 0) << c.db << " dB of " << c.in;
        EXPECT_EQ(clipped[0] + clipped[1], c.clipped ? 2 : 0) << c.db << " dB of " << c.in;
    }
    // No gain asked: nothing is touched, nothing counted.
    StereoFrame f = {16383, -16384};
    EXPECT_EQ(gain_apply(Gain{}, &f, 1, nullptr), 0);
    EXPECT_EQ(f.left, 16383);
    EXPECT_EQ(f.right, -16384);
}

TEST(SongtoolGain, NormalizingGainPutsThePeakAtMinusOneDb) {
    // 29 and 30 straddle the limit: reaching -1 dB takes about 60.06 dB from 29 but 59.77 dB from
    // 30.
    for (int peak : {1, 29, 30, 100, 8191, 16384, 29205, 32768}) {
        const Gain g = gain_for_peak(peak);
        ASSERT_TRUE(g.active) << peak;
        // A peak of 32768 can only come from -32768, as int16_t ends at 32767.
        const int16_t start = static_cast<int16_t>(peak == 32768 ? -32768 : peak);
        StereoFrame f = {start, 0};
        gain_apply(g, &f, 1, nullptr);
        const double dbfs = 20 * std::log10(std::abs(int{f.left}) / 32768.0);
        if (20 * std::log10(32768.0 / peak) - 1 > GAIN_LIMIT_DB) {
            EXPECT_EQ(g.db, GAIN_LIMIT_DB) << peak << ": at most +60 dB";
            // 60 dB is a factor of 1000, so a peak of 29 stops at 29000, short of -1 dB.
            EXPECT_EQ(f.left, std::lround(peak * 1000.0)) << peak;
        } else {
            EXPECT_NEAR(dbfs, -1.0, 0.01) << peak;
        }
    }
    EXPECT_FALSE(gain_for_peak(0).active) << "silence stays silence";
}

TEST(SongtoolLevel, ClampMarksPeaksAndDecibels) {
    // The third frame is one step inside both clamp values, 16383 and -16384. The fourth is at
    // both, and still gets a single mark of 1.
    const StereoFrame frames[] = {{16383, 0}, {0, -16384}, {16382, -16383}, {-16384, 16383}, {-1, 1}};
    uint8_t marks[5];
    mark_clamped(frames, 5, marks);
    EXPECT_EQ(std::vector<uint8_t>(marks, marks + 5), (std::vector<uint8_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(frames_peak(frames, 5), 16384);
    EXPECT_EQ(frames_peak(frames + 4, 1), 1);
    // The magnitude of -32768 doesn't fit in int16_t, so the peak has to be a wider type.
    const StereoFrame lowest = {-32768, 0};
    EXPECT_EQ(frames_peak(&lowest, 1), 32768);
    EXPECT_EQ(peak_dbfs_text(32768), "0.0");
    EXPECT_EQ(peak_dbfs_text(16384), "-6.0");
    EXPECT_EQ(peak_dbfs_text(1), "-90.3");
    // Zero has no finite logarithm, so silence has its own text.
    EXPECT_EQ(peak_dbfs_text(0), "-inf");
}

}  // namespace

namespace {

// Two channels turned up, hard right: channel 1 (400 %) from step 4,
// channel 2 from step 8 (frame 4725 + 8 * 4726 = 42533, 0:00.964) on top
// of it. Together they reach the clamp, channel 1 with the larger part;
// channel 2 alone (channel 1 muted) never does. A render says where it
// clips, the whole share's frames among the channels it names.
TEST(SongtoolLevel, TheLevelLineSaysWhichChannelsClipAndWhen) {
    const std::string dir = fresh_folder("level_clamp_sources");
    write_file(dir + "/clip.song",
               "bpm:140\ni1:kantti,20,0,20000,100,0,0,100\ni2:saha,20,0,20000,100,0,0,100\n"
               "p1:vol,400,0,0,0,a3,0,0,0,0,0,0,0\np2:vol,100,0,0,0,0,0,0,0,a4,0,0,0\nt1:p1\nt2:p2\n");
    RunResult r = run_songtool({"render", "clip.song", "-o", "clip.wav"}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "of frames at the clamp (channel 1 in ")) << r.err;
    EXPECT_FALSE(contains(r.err, "channel 2 in")) << r.err;
    const size_t from = r.err.find(" frames from ");
    ASSERT_NE(from, std::string::npos) << r.err;
    const std::string first = r.err.substr(from + 13, 8);
    EXPECT_GE(first, "0:00.964") << r.err;  // not before channel 2 comes in
    RunResult muted = run_songtool({"render", "clip.song", "--mute", "1", "-o", "muted.wav"}, in(dir));
    ASSERT_EQ(muted.status, 0) << muted.err;
    EXPECT_TRUE(contains(muted.err, " 0.0 % of frames at the clamp, ")) << muted.err;
}

// The sources of each frame at the clamp: the channel with the largest
// part towards the clamped value, on whichever side goes furthest.
TEST(SongtoolLevel, ClampSourcesNameTheStrongestPart) {
    ClampSources s;
    s.channel[3] = {1200, 44100 * 12 + 15435};
    s.channel[1] = {30, 44100 * 62};
    EXPECT_EQ(clamp_sources_text(s), "channel 3 in 1200 frames from 0:12.350, channel 1 in 30 frames from 1:02.000");
    EXPECT_EQ(clamp_sources_text(ClampSources{}), "");
}

}  // namespace
