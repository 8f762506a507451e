// SPDX-License-Identifier: MIT
// The default length of a song and its pieces: the fade, where the loops
// of a song that loops end, the settling test that finds where the sound
// of a song that ends has died away, and the rule that picks between them.
#include "lib/facts/default_length.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/text/song.hpp"

namespace {

// A song of tests/songtool/ loaded at the player's rate, with its timeline;
// on the heap, as songs are large.
struct Loaded {
    SynthSong song;
    SongReport report;
    SongTimeline timeline;
};

std::unique_ptr<Loaded> loaded(const std::string &name) {
    auto l = std::make_unique<Loaded>();
    synth_init(l->song, PLAYER_SAMPLE_RATE);
    const std::string path = std::string(SOURCE_DIR) + "/tests/songtool/" + name;
    EXPECT_EQ(song_load_file(l->song, path.c_str(), &l->report), 0) << path;
    song_timeline(l->song, l->report.info, l->timeline);
    return l;
}

bool same_frame(StereoFrame a, StereoFrame b) { return a.left == b.left && a.right == b.right; }

TEST(Fade, ScalesByWhatIsLeftRoundingTowardZero) {
    // A fade of 4 frames from frame 10: frames 10..13 keep 4/4, 3/4, 2/4
    // and 1/4 of their value, rounded toward zero (-999 * 3 / 4 is -749,
    // not -750); frames before it are untouched, after it silent.
    std::vector<StereoFrame> f(8, StereoFrame{999, -999});  // frames 8..15
    fade_frames(Fade{10, 4}, 8, f.data(), static_cast<int>(f.size()));
    const StereoFrame expected[] = {{999, -999}, {999, -999}, {999, -999}, {749, -749},
                                    {499, -499}, {249, -249}, {0, 0},      {0, 0}};
    for (size_t i = 0; i < f.size(); ++i) EXPECT_TRUE(same_frame(f[i], expected[i])) << "frame " << 8 + i;
    // Full scale over a long fade stays in range and moves only down.
    std::vector<StereoFrame> g(1000, StereoFrame{16383, -16384});
    fade_frames(Fade{0, 220500}, 219500, g.data(), 1000);
    EXPECT_TRUE(same_frame(g[0], StereoFrame{74, -74}));  // 16383 * 1000 / 220500
    EXPECT_TRUE(same_frame(g[999], StereoFrame{0, 0}));
    for (size_t i = 1; i < g.size(); ++i) EXPECT_LE(g[i].left, g[i - 1].left);
    // No fade: nothing changes.
    std::vector<StereoFrame> h(4, StereoFrame{-5, 7});
    fade_frames(Fade{0, 0}, 0, h.data(), 4);
    for (const StereoFrame &x : h) EXPECT_TRUE(same_frame(x, StereoFrame{-5, 7}));
}

TEST(LoopLength, TheLatestLoopOrEnd) {
    // loops.song: passes of 3 and 5 steps from the first step, a track
    // that ends at step 12.
    const auto s = loaded("loops.song");
    SongTimeline t = s->timeline;
    ASSERT_EQ(t.channels, 3);
    EXPECT_EQ(t.tracks[1].pass_frames, 3u * 4726);
    EXPECT_EQ(t.tracks[2].pass_frames, 5u * 4726);
    const struct {
        uint64_t loops, end;
    } cases[] = {
        {1, 4725 + 12 * 4726},                          // track 3's end
        {2, 4725 + 12 * 4726},  {3, 4725 + 15 * 4726},  // track 2's third pass
        {10, 4725 + 50 * 4726}, {MAX_LOOPS, 4725 + MAX_LOOPS * 5 * 4726},
    };
    for (const auto &c : cases) EXPECT_EQ(loops_end_frame(t, c.loops), c.end) << c.loops;
    // A pass too long to count is cut, not wrapped round.
    t.tracks[2].pass_frames = uint64_t{1} << 62;
    EXPECT_EQ(loops_end_frame(t, 2), LOOPS_END_LIMIT);
}

// The settling test on made-up signals (both sides alike).
TEST(SoundEnd, SettlesOnFlatOrRepeatingOutput) {
    constexpr int L = 5000;  // echo length
    uint32_t noise = 1;
    auto random_sample = [&noise] {  // full-scale noise, now and then three equal frames
        noise = noise * 1103515245u + 12345u;
        return static_cast<int16_t>(((noise >> 16) & 1) ? 16383 : -16384);
    };
    const struct {
        const char *what;
        int echo_length;
        std::function<int16_t(int)> frame;
        int frames;
        bool settles;
        uint64_t end;
    } cases[] = {
        {"quiet from the start", L, [](int) { return int16_t{-1}; }, 20000, true, 0},
        {"a tail, then within 4", L,
         [](int i) { return static_cast<int16_t>(i < 7000 ? (i % 2 ? 300 : -300) : -3 + i % 3); }, 20000, true, 7000},
        {"repeats one echo length (spread 49)", L, [](int i) { return static_cast<int16_t>(i % L % 50 - 20); }, 20000,
         true, L},
        {"keeps moving", L, [](int i) { return static_cast<int16_t>(i * 7 % 30000); }, 20000, false, 0},
        // An echo of 3 frames: three equal frames of noise are no silence;
        // the output must settle for 0.1 s.
        {"noise with a tiny echo", 3, [&](int) { return random_sample(); }, 20000, false, 0},
        {"a tiny echo, then quiet", 3, [&](int i) { return i < 1000 ? random_sample() : int16_t{0}; }, 20000, true,
         1000},
    };
    for (const auto &c : cases) {
        std::vector<StereoFrame> history(static_cast<size_t>(c.echo_length), StereoFrame{0, 0});
        SettleDetector d;
        settle_begin(d, c.echo_length, history.data());
        bool settled = false;
        uint64_t end = 0;
        for (int f = 0; f < c.frames && !settled; ++f) {
            const int16_t x = c.frame(f);
            const StereoFrame v{x, x};
            settled = settle_feed(d, static_cast<uint64_t>(f), v, end);
            history[static_cast<size_t>(f % c.echo_length)] = v;
        }
        EXPECT_EQ(settled, c.settles) << c.what;
        if (c.settles) {
            EXPECT_EQ(end, c.end) << c.what;
        }
    }
}

// Which length the rule gives: a song that loops its loops and fade,
// worked out without playing; a song that ends where its sound settles,
// or the search's limit when that comes first.
TEST(DefaultLength, LoopsAndFadeOrWhereTheSoundSettles) {
    constexpr uint64_t TWO_PASSES = 4725 + 12 * 4726;    // loops.song: track 3's end
    constexpr uint64_t THREE_PASSES = 4725 + 15 * 4726;  // track 2's third pass
    const struct {
        const char *song;
        LengthRule rule;
        SoundEndKind kind;
        uint64_t end;
        Fade fade;
    } cases[] = {
        {"loops.song", {}, SOUND_LOOPS, TWO_PASSES + 220500, {TWO_PASSES, 220500}},
        {"loops.song", {3, 0, SOUND_SEARCH_FRAMES}, SOUND_LOOPS, THREE_PASSES, {THREE_PASSES, 0}},
        {"loops.song", {1, 10, 5}, SOUND_LOOPS, TWO_PASSES + 10, {TWO_PASSES, 10}},  // no search, no limit
        // The echo tail of track 2 dies away 2 s after the tracks end.
        {"short.song", {}, SOUND_ENDS, 122862, {}},
        {"short.song", {1, 0, SOUND_SEARCH_FRAMES}, SOUND_ENDS, 122862, {}},  // never faded
        {"tail.song", {}, SOUND_ENDS, 73728, {}},
        {"short.song", {2, 220500, 20000}, SOUND_TOO_LONG, 20000, {}},  // the tracks end at 33081
        {"short.song", {2, 220500, 40000}, SOUND_NEVER_SETTLES, 40000, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.song) + " with " + std::to_string(c.rule.loops) + " loops, a limit of " +
                     std::to_string(c.rule.search_limit));
        const auto l = loaded(c.song);
        DefaultLength d;
        ASSERT_EQ(default_length(l->song, l->timeline, c.rule, d), 0);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.end_frame, c.end);
        EXPECT_EQ(d.fade.start, c.fade.start);
        EXPECT_EQ(d.fade.frames, c.fade.frames);
    }
}

// A note turned down to volume 0 with no step left to raise it is silent:
// the song ends once the tail of what was heard settles, not when the
// note's 300,000 samples have run out. A volume of 1 % is still heard.
TEST(DefaultLength, ANoteTurnedDownTo0IsOver) {
    const struct {
        const char *text;
        uint64_t end;
    } cases[] = {
        // The track ends at frame 14177; the first block after it is silent.
        {"bpm:140\ni1:saha,10,5,300000,100,0\np1:c4,vol,0\nt1:p1\n", 4 * BLOCK_FRAMES},
        {"bpm:140\ni1:saha,10,5,300000,100,0\np1:c4,vol,1\nt1:p1\n", 75 * BLOCK_FRAMES},  // the note runs out at 299904
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto l = std::make_unique<Loaded>();
        synth_init(l->song, PLAYER_SAMPLE_RATE);
        ASSERT_EQ(song_load(l->song, c.text, &l->report), 0);
        song_timeline(l->song, l->report.info, l->timeline);
        DefaultLength d;
        ASSERT_EQ(default_length(l->song, l->timeline, LengthRule{}, d), 0);
        EXPECT_EQ(d.kind, SOUND_ENDS);
        EXPECT_EQ(d.end_frame, c.end);
    }
}

// The search reports how far it has played, and a song that must be
// played to find its end but has no tempo has no default length.
TEST(DefaultLength, SearchReportsItsProgressOrCannotPlay) {
    const auto l = loaded("short.song");
    std::vector<uint64_t> seen;
    const SearchProgress progress{
        [](void *into, uint64_t frames) { static_cast<std::vector<uint64_t> *>(into)->push_back(frames); }, &seen};
    DefaultLength d;
    ASSERT_EQ(default_length(l->song, l->timeline, LengthRule{}, d, &progress), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), uint64_t{BLOCK_FRAMES});
    EXPECT_GE(seen.back(), d.end_frame);
    auto silent = std::make_unique<Loaded>();
    synth_init(silent->song, PLAYER_SAMPLE_RATE);
    song_load(silent->song, "i1:sini,10,10,100,100,0\np1:c4\nt1:p1\n", &silent->report);
    song_timeline(silent->song, silent->report.info, silent->timeline);
    ASSERT_TRUE(silent->timeline.ends);
    EXPECT_EQ(default_length(silent->song, silent->timeline, LengthRule{}, d), -1);
}

}  // namespace
