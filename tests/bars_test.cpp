// SPDX-License-Identifier: MIT
// Steps and bars: positions as bar.beat.step, a pattern's cells against
// its steps, and the places where a track falls out of step with the bar
// the other tracks keep.
#include "lib/facts/bars.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/text/song.hpp"

namespace {

struct Loaded {
    SynthSong song;
    SongReport report;
    SongTimeline timeline;
};

std::unique_ptr<Loaded> load(const std::string &text) {
    auto l = std::make_unique<Loaded>();
    synth_init(l->song, PLAYER_SAMPLE_RATE);
    EXPECT_EQ(song_load(l->song, text.c_str(), &l->report), 0);
    song_timeline(l->song, l->report.info, l->timeline);
    return l;
}

TEST(Bars, PositionsCountFromOneOneOne) {
    const struct {
        uint64_t step;
        int bar;
        const char *position;
    } cases[] = {
        {0, 16, "1.1.1"},  {3, 16, "1.1.4"},    {4, 16, "1.2.1"},  {15, 16, "1.4.4"},
        {16, 16, "2.1.1"}, {334, 16, "21.4.3"}, {12, 12, "2.1.1"}, {13, 6, "3.1.2"},
    };
    for (const auto &c : cases) EXPECT_EQ(bar_position(c.step, c.bar), c.position) << c.step << " in " << c.bar;
}

TEST(Bars, StepsAgainstTheBar) {
    const struct {
        uint64_t steps;
        const char *words;
    } cases[] = {
        {16, "16 steps, a bar"},
        {48, "48 steps, 3 bars"},
        {13, "13 steps, 3 short of a bar of 16"},
        {3, "3 steps, 13 short of a bar of 16"},
        {17, "17 steps, 1 more than a bar of 16"},
        {47, "47 steps, 1 short of 3 bars of 16"},
        {1, "1 step, 15 short of a bar of 16"},
    };
    for (const auto &c : cases) EXPECT_EQ(steps_against_bar(c.steps, 16), c.words);
}

// "vol,50" is two cells and one step: 16 cells can be a 13-step bar.
const std::string HEAD = "bpm:140\ni1:sini,20,10,100,100,0\ni2:sini,20,10,100,100,0\n";
const std::string SHORT_BAR = "p1:a4,vol,50,0,0,0,vol,60,0,0,0,vol,70,0,0,0\n";  // 16 cells, 13 steps
const std::string BAR = "p2:c4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n";
const std::string PATTERNS = SHORT_BAR + BAR +
    "p0:vol,80,0,0,0\n"                    // a count-in beat
    "p3:c4,0,0,0,0,0,0,0,0,0,0,0,0,0,0\n"  // 15 steps
    "p4:c4,0,0\n"                          // 3 steps
    "p5:c4,0,0,0,0,0,0,0,0,0,0,0\n"        // 12 steps
    "p6:\n";                               // empty: a track passes over it

TEST(Bars, PatternsShowTheirCellsAndSteps) {
    const auto l = load(HEAD + PATTERNS + "t1:p1,p2,p0\nt2:p7\n");
    const std::vector<PatternSteps> p = pattern_steps(l->song, l->report.info, l->timeline);
    const struct {
        int pattern, line, cells;
        uint64_t steps;
    } want[] = {{0, 6, 5, 4}, {1, 4, 16, 13}, {2, 5, 16, 16}, {3, 7, 15, 15},
                {4, 8, 3, 3}, {5, 9, 12, 12}, {6, 10, 0, 0},  {7, 0, 0, 0}};  // 7: undefined, nothing stops it
    ASSERT_EQ(p.size(), std::size(want));
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].pattern, want[i].pattern);
        EXPECT_EQ(p[i].line, want[i].line) << p[i].pattern;
        EXPECT_EQ(p[i].cells, want[i].cells) << p[i].pattern;
        if (want[i].line != 0) {
            EXPECT_EQ(p[i].steps, want[i].steps) << p[i].pattern;
        }
    }
    EXPECT_TRUE(p.back().runs_off) << "pattern 7 has no end mark after it";
}

TEST(Bars, TracksThatFallOutOfStep) {
    const struct {
        const char *what;
        std::string tracks;
        int bar;
        int track;  // 0: none out of step
        const char *message;
    } cases[] = {
        {"a 16-cell bar of 13 steps", "t1:p1,p1\nt2:p2,p2\n", 16, 1,
         "track 1 falls out of step with the bar at entry 2 (step 14, 1.4.2): it begins 13 steps after the beat the "
         "other patterns begin on; pattern 1 before it is 13 steps, 3 short of a bar of 16 (\"vol\" and \"sld\" take "
         "two cells and one step)"},
        {"a count-in beat in every track", "t1:p0,p2,p2\nt2:p0,p2,p2\n", 16, 0, ""},
        {"a loop a step short", "t1:p2,p3,loop\nt2:p2,p2,loop\n", 16, 1,
         "track 1 comes round its loop to entry 1 off the bar (step 32, 2.4.4): a pass is 31 steps, 1 short of 2 "
         "bars of 16, so it drifts against the other tracks; pattern 3 before it is 15 steps, 1 short of a bar of 16"},
        {"a track that ends inside a beat before the last", "t1:p2,p4\nt2:p2,p2\n", 16, 1,
         "track 1 ends off the beat (step 20, 2.1.4): 3 steps into a beat; pattern 4 before it is 3 steps"},
        {"the last track ends on a hit of its own", "t1:p2,p2,p4\nt2:p2,p2\n", 16, 0, ""},
        // The loop goes back to entry 1, which is passed over: the pass
        // begins at entry 2, the track's first block.
        {"a loop a step short past an empty pattern", "t1:p6,p2,p3,loop\nt2:p2,p2,loop\n", 16, 1,
         "track 1 comes round its loop to entry 2 off the bar (step 32, 2.4.4): a pass is 31 steps"},
        {"a loop of one bar past an empty pattern", "t1:p6,p2,loop\nt2:p2,loop\n", 16, 0, ""},
        {"bars of 12 steps against 16", "t1:p5,p5,p5\nt2:p5,p5,p5\n", 16, 1, "track 1 falls out of step"},
        {"bars of 12 steps with --bar 12", "t1:p5,p5,p5\nt2:p5,p5,p5\n", 12, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto l = load(HEAD + PATTERNS + c.tracks);
        const std::vector<OutOfStep> out = out_of_step(l->timeline, c.bar);
        if (c.track == 0) {
            EXPECT_TRUE(out.empty()) << out_of_step_message(out[0], c.bar);
            continue;
        }
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out[0].track, c.track);
        const std::string message = out_of_step_message(out[0], c.bar);
        EXPECT_EQ(message.compare(0, std::string(c.message).size(), c.message), 0) << message;
    }
}

// Two tracks whose first bars are short by different amounts: the bar the
// song keeps begins where the tracks began, so both are named, each with
// its own pattern.
TEST(Bars, EachTrackThatDriftsIsNamed) {
    const auto l = load(HEAD + PATTERNS + "t1:p1,p2\nt2:p3,p2\n");
    const std::vector<OutOfStep> out = out_of_step(l->timeline, 16);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].track, 1);
    EXPECT_EQ(out[0].before, 1);
    EXPECT_EQ(out[0].off, 13);
    EXPECT_EQ(out[1].track, 2);
    EXPECT_EQ(out[1].before, 3);
    EXPECT_EQ(out[1].off, 15);
}

}  // namespace
