// SPDX-License-Identifier: MIT
// The handheld jukebox's logic: its keys, its volume and the values it
// gives the mixer, its song order, its length rule against songtool's,
// and its screen.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "jukebox/font.hpp"
#include "jukebox/keys.hpp"
#include "jukebox/screen.hpp"
#include "jukebox/song_list.hpp"
#include "jukebox/song_span.hpp"
#include "jukebox/view.hpp"
#include "jukebox/volume.hpp"
#include "lib/facts/default_length.hpp"
#include "tests/test_util.hpp"

namespace {

TEST(JukeboxKeys, EachActionComesOnceWhenItsButtonGoesDown) {
    struct Step {
        uint32_t buttons;
        uint32_t actions;
    };
    const Step steps[] = {
        {0, 0},
        {KEY_A, ACTION_PAUSE},
        {KEY_A, 0},  // held: nothing more
        {0, 0},
        {KEY_START, ACTION_PAUSE},
        {0, 0},
        {KEY_SELECT, 0},
        {KEY_SELECT | KEY_START, ACTION_MENU},  // START with SELECT held: the menu, not a pause
        {0, 0},
        {KEY_START, ACTION_PAUSE},
        {KEY_START | KEY_SELECT, ACTION_MENU},  // SELECT joining a held START
        {0, 0},
        {1u << 2, ACTION_RESTART},  // left
        {1u << 1, 0},               // up-left while left is held: the F-200's diagonal bit, still left
        {0, 0},
        {1u << 3, ACTION_RESTART},  // down-left alone
        {1u << 6, ACTION_SKIP},     // right
        {0, 0},
        {KEY_L | KEY_R, ACTION_PREVIOUS | ACTION_NEXT},
        {KEY_VOL_UP, ACTION_VOLUME_UP},
        {KEY_VOL_UP | KEY_VOL_DOWN, ACTION_VOLUME_DOWN},
        {0, 0},
        {1u << 13 | 1u << 14 | 1u << 15 | 1u << 18 | 1u << 19, 0},  // B, X, Y, the click, the USB cable
    };
    Keys k;
    int i = 0;
    for (const Step &s : steps) {
        EXPECT_EQ(key_actions(k, s.buttons), s.actions) << "step " << i;
        ++i;
    }
}

TEST(JukeboxVolume, StepsAndTheMixerValues) {
    Volume v;
    EXPECT_EQ(v.level, 75);
    EXPECT_EQ(volume_value(v), 75 | 75 << 8);  // 19275
    struct Case {
        int32_t driver;  // what SOUND_MIXER_READ_PCM answered
        int level;
    };
    for (const Case &c : {Case{0x4343, 67}, Case{0x0B0B, 11}, Case{0x3250, 80}, Case{0x7F7F, 100}, Case{0, 0}}) {
        Volume d;
        volume_from_driver(d, c.driver);
        EXPECT_EQ(d.level, c.level) << std::hex << c.driver;
        EXPECT_TRUE(d.saved);
        EXPECT_EQ(d.saved_value, c.driver);
    }
    Volume up;
    volume_from_driver(up, 0x5A5A);  // 90
    std::vector<int32_t> values;
    for (int i = 0; i < 4; ++i) {
        volume_step(up, 1);
        values.push_back(volume_value(up));
    }
    EXPECT_EQ(values, (std::vector<int32_t>{0x5F5F, 0x6464, 0x6464, 0x6464}));  // 95, then held at 100
    Volume down;
    volume_from_driver(down, 0x0707);
    volume_step(down, -1);
    EXPECT_EQ(volume_value(down), 0x0202);
    volume_step(down, -1);
    EXPECT_EQ(volume_value(down), 0);  // 0 mutes
    volume_step(down, -1);
    EXPECT_EQ(down.level, 0);
}

TEST(JukeboxSongs, NamesInOrderWithoutCaseAndTheFirstNamedFirst) {
    for (const char *name : {"a.txt", "A.TXT", "song.Txt", ".x.txt"}) EXPECT_TRUE(is_song_name(name)) << name;
    for (const char *name : {".txt", "a.txt~", "txt", "a.text", "a.wav", ""}) EXPECT_FALSE(is_song_name(name)) << name;
    std::vector<std::string> names{"b.txt", "C.txt", "a.TXT", "B.txt", "10.txt", "2.txt"};
    order_songs(names, "");
    EXPECT_EQ(names, (std::vector<std::string>{"10.txt", "2.txt", "a.TXT", "B.txt", "b.txt", "C.txt"}));
    order_songs(names, "b.txt");
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "C.txt", "10.txt", "2.txt", "a.TXT", "B.txt"}));
    order_songs(names, "missing.txt");
    EXPECT_EQ(names.front(), "10.txt");
    EXPECT_EQ(song_title("Night Drive.TXT"), "Night Drive");
}

TEST(JukeboxSongs, TheFolderOfTheSongsBesideTheProgramOrOfTheNamedFile) {
    const SongList folder = list_songs((std::string(SOURCE_DIR) + "/examples/songs/loop.txt").c_str());
    EXPECT_EQ(folder.folder, std::string(SOURCE_DIR) + "/examples/songs");
    // Every song of the folder, the named one first and the others on from
    // it in order, round to the one before it.
    std::vector<std::string> all;
    for (const auto &entry : std::filesystem::directory_iterator(folder.folder))
        if (is_song_name(entry.path().filename().string().c_str())) all.push_back(entry.path().filename().string());
    order_songs(all, "loop.txt");
    EXPECT_EQ(folder.names, all);
    ASSERT_GE(folder.names.size(), 7u);
    EXPECT_EQ(folder.names.front(), "loop.txt");
    EXPECT_EQ(song_path(folder, 0), std::string(SOURCE_DIR) + "/examples/songs/loop.txt");
    const SongList none = list_songs(nullptr);  // the test's folder has no songs/
    EXPECT_EQ(none.folder, "songs");
    EXPECT_TRUE(none.names.empty());
}

// The jukebox's length, found while it plays in blocks of its own (the
// search for the end moved on only when the next block needs it, or also
// by some frames between blocks), is songtool's default length (worked
// out beforehand), fade included.
TEST(JukeboxSpan, PlaysEachSongBySongtoolsLengthRule) {
    const char *files[] = {"arpeggio", "bass", "drums", "first", "loop", "slide", "volume"};
    for (const char *name : files)
        for (uint64_t idle : {uint64_t{0}, uint64_t{3000}}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(idle) + " frames of search between blocks");
            const std::string text = read_text(std::string(SOURCE_DIR) + "/examples/songs/" + name + ".txt");
            auto e = make_engine();
            SongReport r;
            ASSERT_EQ(song_load_bytes(e->song, text.data(), text.size(), &r), 0);
            SongTimeline t;
            song_timeline(e->song, r.info, t);
            DefaultLength d;
            ASSERT_EQ(default_length(e->song, t, LengthRule{}, d), 0);
            ASSERT_EQ(start(*e), 0);
            SongSpan span;
            ASSERT_TRUE(span_begin(span, e->song, t, e->play));
            StereoFrame block[JUKEBOX_BLOCK];
            while (const int n = span_next_block(span)) {
                synth_render(e->play, block, n);
                fade_frames(span.fade, span.fed, block, n);
                span_feed(span, e->play, block, n);
                span_work(span, idle);
            }
            EXPECT_TRUE(span.end_known);
            EXPECT_EQ(span.end, d.end_frame);
            EXPECT_EQ(span.fed, d.end_frame);
            EXPECT_EQ(span.fade.start, d.fade.start);
            EXPECT_EQ(span.fade.frames, d.fade.frames);
        }
}

TEST(JukeboxScreen, TextCellsClipAndOnlyChangedRowsAreFlushed) {
    Screen s;
    EXPECT_EQ(screen_flush(s).size(), 1u);  // the first flush writes every row: one run of 240
    EXPECT_TRUE(screen_flush(s).empty());   // nothing drawn since
    draw_text(s, 0, 10, "A", 0xFFFF, 0);
    const std::vector<RowRun> runs = screen_flush(s);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].first, 10);
    EXPECT_EQ(runs[0].rows, 7);           // the glyph's rows; its blank eighth row was already black
    draw_text(s, 0, 10, "A", 0xFFFF, 0);  // the same again: no change
    EXPECT_TRUE(screen_flush(s).empty());
    // Off every edge: nothing is written outside the screen.
    draw_text(s, -3, -3, "WIDE", 0xFFFF, 0x1234);
    draw_text(s, SCREEN_WIDTH - 8, SCREEN_HEIGHT - 4, "XY", 0xFFFF, 0x1234);
    fill_rect(s, -10, -10, 5, 5, 0x4321);
    fill_rect(s, SCREEN_WIDTH, SCREEN_HEIGHT, 5, 5, 0x4321);
    EXPECT_EQ(s.pixels.size(), size_t{SCREEN_WIDTH} * SCREEN_HEIGHT);
    EXPECT_EQ(glyph('a'), glyph('A'));
    EXPECT_EQ(glyph('~'), glyph('?'));
    EXPECT_EQ(glyph('\x80'), glyph('?'));
}

TEST(JukeboxView, ClocksAndRedrawingOnlyWhatChanged) {
    EXPECT_EQ(clock_text(0), "0:00");
    EXPECT_EQ(clock_text(44100 * 61 + 44099), "1:01");
    EXPECT_EQ(clock_text(uint64_t{44100} * 3600), "1:00:00");
    Screen s;
    View v;
    ViewState now;
    now.title = "first";
    now.number = 1;
    now.count = 2;
    now.channels = 2;
    now.entries[1] = now.entries[2] = 5;
    view_draw(v, s, now);
    screen_flush(s);
    now.position = 100;  // within the same second: nothing changes
    view_draw(v, s, now);
    EXPECT_TRUE(screen_flush(s).empty());
    now.track_pos[2] = 1;  // one track row
    view_draw(v, s, now);
    const std::vector<RowRun> runs = screen_flush(s);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].rows, 7);  // two tracks of five entries: rows of 8 pixels, 7 of them drawn
}

}  // namespace
