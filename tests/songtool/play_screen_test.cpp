// SPDX-License-Identifier: MIT
// The play screen a musician reads: the position as m:ss.fff, bar.beat.step
// and tempo, every channel's pattern within the width, an "m" or "s"
// number shown while it is typed, a refused one, and the keys that end it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/play/play_keys.hpp"
#include "tools/play/play_status.hpp"

namespace {

// 140 bpm: 4725 samples per step, steps 4726 frames apart from frame 4725.
StatusView view(int channels) {
    StatusView v;
    v.song = "song.txt";
    v.tempo = 140;
    v.samples_per_step = 4725;
    v.position = 4725 + 20 * 4726;  // step 21: bar 2, beat 2, step 1
    v.length = 44100 * 60;
    v.channels = channels;
    for (int j = 1; j <= channels; ++j) v.now.patterns[j] = static_cast<int16_t>(100 + j);
    return v;
}

TEST(PlayScreen, PositionInBarsAndTempoBesideTheTime) {
    StatusScreen screen;
    const std::vector<std::string> lines = status_text(screen, view(3));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "song.txt  0:02.250  bar 2.2.1  140 bpm  / 1:00.000  playing");
    const struct {
        uint64_t frame;
        const char *at;
    } cases[] = {{0, "1.1.1"},
                 {4725, "1.1.1"},
                 {4725 + 4726, "1.1.2"},
                 {4725 + 16 * 4726, "2.1.1"},
                 {4725 + 16 * 4726 - 1, "1.4.4"}};
    for (const auto &c : cases) EXPECT_EQ(step_position(c.frame, 4725), c.at) << c.frame;
    EXPECT_EQ(step_position(1000, 0), "");
}

// 29 channels in 80 columns: every pattern shows, on as many lines as
// they need, and no line is longer than the terminal minus one column.
TEST(PlayScreen, EveryChannelsPatternWithinTheWidth) {
    for (int width : {80, 40, 132}) {
        SCOPED_TRACE(width);
        StatusScreen screen;
        screen.width = width;
        const std::vector<std::string> lines = status_text(screen, view(29));
        std::string all;
        for (const std::string &l : lines) {
            EXPECT_LT(l.size(), static_cast<size_t>(width)) << l;
            all += l + "\n";
        }
        for (int j = 1; j <= 29; ++j) {
            std::string entry = " ";
            entry += std::to_string(j);
            entry += ":p";
            entry += std::to_string(100 + j);
            EXPECT_NE(all.find(entry), std::string::npos) << j << "\n" << all;
        }
    }
}

TEST(PlayScreen, ANumberBeingTypedAndARefusedOne) {
    KeyReader r;
    EXPECT_EQ(key_pending(r), "");
    EXPECT_EQ(key_feed(r, 'm', 25).action, KEY_NONE);
    EXPECT_EQ(key_pending(r), "m");
    EXPECT_EQ(key_feed(r, '2', 25).action, KEY_NONE);  // 20..25 may follow
    EXPECT_EQ(key_pending(r), "m 2");
    StatusScreen screen;
    StatusView v = view(25);
    v.pending = key_pending(r);
    EXPECT_EQ(status_text(screen, v).back(), "m 2_  another digit, or Enter for channel 2  (any other key cancels)");
    const Key two = key_feed(r, '\r', 25);
    EXPECT_EQ(two.action, KEY_MUTE);
    EXPECT_EQ(two.channel, 2);
    EXPECT_EQ(key_pending(r), "");
    // m 0 names no channel: said, not dropped.
    key_feed(r, 'm', 25);
    EXPECT_EQ(key_feed(r, '0', 25).action, KEY_NONE);
    EXPECT_EQ(key_pending(r), "m 0");
    const Key zero = key_feed(r, '\r', 25);
    EXPECT_EQ(zero.action, KEY_REFUSED);
    EXPECT_EQ(zero.channel, 0);
    // s 29 on a song of 25 channels is a channel number; the player says
    // the song has none such.
    key_feed(r, 's', 25);
    key_feed(r, '2', 25);
    const Key twenty_nine = key_feed(r, '9', 25);
    EXPECT_EQ(twenty_nine.action, KEY_SOLO);
    EXPECT_EQ(twenty_nine.channel, 29);
}

}  // namespace
