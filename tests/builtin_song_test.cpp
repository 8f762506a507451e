// SPDX-License-Identifier: MIT
// The built-in song asset (lib/text/builtin_song.txt): the shape the player
// depends on, checked on the text itself and by stepping it in the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// Counts bytes of the whole asset, line feeds included, so adding or dropping one character in the
// text means changing this number too.
constexpr size_t SONG_CHARACTERS = 7907;
// 1992 blocks of 4096 frames are 8159232 frames. Steps fall on frame 4725 + 4726 n, so step 1725
// on frame 8157075 is still played and step 1726 on frame 8161801 is not: steps 0 to 1725 make
// 1726.
constexpr int PLAYED_STEPS = 1726;  // sequencer steps in the player's 1992 blocks

// Compared byte for byte and in this order with the first lines of the asset, so the uneven
// spacing and the capital in i19 belong to the expected text.
const char *const FIXED_LINES[] = {
    "bpm:140",
    "i1:sini,13,12,30,3600,0,-50",
    "i2:sini,30,360,120,1000,0.10,-40.50",
    "i3:kohina,30,260,100,90,10000,0,0.1",
    "i4:kantti,20,60,200,1500,5,0",
    "i5:saha,20, 100,130,1300,1,-150",
    "i6:saha,200,400,1000,1500,0,0,70",
    "i7:kantti,200,400,1000,500,0,0,20",
    "i8:saha,200,400,1000,1500,0,0,100",
    "i9:kantti,200,300,800,1700,0,0,0",
    "i10:saha,70,260,200,90,10000,1000,70",
    "i11:kantti,50,25,0,3000,400",
    "i12:saha,200,400,1000,1500,200,0,100",
    "i13:kantti,200,300,800,1700,200,0,0",
    "i14:saha,20000,40000,280000,20000,-50,1,50",
    "i15:kohina,2000,4000,15000,15000,-150,100,50",
    "i16:saha,50,20,0,3000,1100",
    "i17:saha,50,20,0,3000,11200",
    "i18:saha,50,20,0,3000,1800",
    "i19:Saha,50,20,0,3000,1500",
    "i20:saha,150,20,10000,30000,500,0,40",
    "i21:kantti,100,20,1000,2000,100,-5,70",
    "i22:saha,150,20,10000,20000,0,0,50",
    "i23:saha,150,20,10000,30000,50,0,40",
    "i24:kantti,150,20,10000,40000,0,0,40",
    "i25:saha,150,20,10000,4000,0,0,40",
};
// The tempo line and 25 instruments make 26; parse_asset starts looking for patterns and tracks at
// this index.
constexpr size_t FIXED_COUNT = sizeof FIXED_LINES / sizeof FIXED_LINES[0];

// Checked against the raw line, so the spaces after the commas count here, though the cell checks
// ignore them.
const char *const PATTERN_10 = "p10:echo1,0, d2,d2,0,0,d2,d2,0,0, 0,0,d2,d2,0,0";
const char *const TRACK_12 = "t12:p19,p19,p19,p19, p16,p14,p16,p14,p16,p14,p16,p17";

// Cells per pattern: 1 to 3 and 18 to 36 without 28 are four bars, 10 to
// 17 one bar, 15 two.
std::map<int, size_t> expected_pattern_lengths() {
    // A bar is 16 cells. The numbers add up to 3 + 18 + 8 = 29 patterns, the count the tests rely
    // on.
    std::map<int, size_t> lengths;
    for (int n : {1, 2, 3}) lengths[n] = 64;
    for (int n = 18; n <= 36; ++n)
        if (n != 28) lengths[n] = 64;
    for (int n = 10; n <= 17; ++n) lengths[n] = 16;
    // Has to come after the loop, which has just given 15 the length of one bar.
    lengths[15] = 32;
    return lengths;
}

// Returns an empty string when the file cannot be opened; the failure is recorded but does not
// stop the calling test. Binary mode keeps the bytes as they are, so sizes and line ends can be
// checked.
std::string read_asset() {
    std::ifstream in(SOURCE_DIR "/lib/text/builtin_song.txt", std::ios::binary);
    if (!in) ADD_FAILURE() << "cannot read " SOURCE_DIR "/lib/text/builtin_song.txt";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Empty parts in the middle are kept, but a separator at the very end adds none: "a\n" gives one
// line and "" gives no line. The line count of the asset depends on this, as its text ends with a
// line feed.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

std::string without_spaces(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

// One pattern or track line: its number and its fields, spaces removed.
struct NumberedLine {
    // The line as it stands in the asset, number and spaces included, for comparisons of the exact
    // text.
    std::string raw;
    std::vector<std::string> fields;
};

struct Asset {
    std::string text;
    std::vector<std::string> lines;
    // Keyed by the number after the letter; where a number is defined twice the later line stays
    // here and the number is noted in twice.
    std::map<int, NumberedLine> patterns, tracks;
    std::vector<std::string> stray;  // lines of neither kind after the fixed ones
    std::vector<std::string> twice;  // pattern or track numbers defined again
};

// Sorts the lines after the fixed head into patterns, tracks and strays without failing anything
// itself; the tests judge what it collected. A text shorter than the head leaves the tables empty.
Asset parse_asset() {
    Asset a;
    a.text = read_asset();
    a.lines = split(a.text, '\n');
    for (size_t i = FIXED_COUNT; i < a.lines.size(); ++i) {
        const std::string &line = a.lines[i];
        const size_t colon = line.find(':');
        const char kind = line.empty() ? '\0' : line[0];
        // A colon at index 1 means that no number stands between the letter and the colon. In
        // "p10:echo1" the colon is at 3 and the number is the two characters before it.
        if ((kind != 'p' && kind != 't') || colon == std::string::npos || colon < 2) {
            a.stray.push_back(line);
            continue;
        }
        // Text that is not a number becomes 0, which then shows as an unexpected pattern or track
        // number in the tests' set comparisons.
        const int number = std::atoi(line.substr(1, colon - 1).c_str());
        auto &table = kind == 'p' ? a.patterns : a.tracks;
        if (table.count(number) != 0) a.twice.push_back(line.substr(0, colon));
        table[number] = {line, split(without_spaces(line.substr(colon + 1)), ',')};
    }
    return a;
}

// Position of a note name in the note table's order (c1 = 0, b6 = 71), or
// -1 for anything else.
int note_index(const std::string &cell) {
    // Ordered by semitone, capitals being the sharps, so that the index within the string is the
    // position within the octave.
    static const char LETTERS[] = "cCdDefFgGaAb";
    if (cell.size() != 2 || cell[1] < '1' || cell[1] > '6') return -1;
    const char *letter = std::strchr(LETTERS, cell[0]);
    // strchr also finds the terminating zero, so a NUL character in the cell would pass as a
    // thirteenth letter without the second test.
    if (letter == nullptr || cell[0] == '\0') return -1;
    // For example A1 is 0 * 12 + 10 = 10, d2 is 12 + 2 = 14 and f6 is 60 + 5 = 65.
    return (cell[1] - '1') * 12 + static_cast<int>(letter - LETTERS);
}

TEST(BuiltinSong, TextIsTheFixedHeadAndPlainLines) {
    const Asset a = parse_asset();
    EXPECT_EQ(a.text.size(), SONG_CHARACTERS);
    ASSERT_FALSE(a.text.empty());
    EXPECT_EQ(a.text.back(), '\n') << "the text ends with a line feed";
    EXPECT_EQ(a.text.find("\n\n"), std::string::npos) << "lines end with a single line feed";
    for (char c : a.text) EXPECT_TRUE(c == '\n' || (c >= ' ' && c <= '~')) << "character " << int(c) << " in the text";
    // rfind with position 0 looks at the start of the line alone, so a # further on does not
    // count.
    for (const std::string &line : a.lines) EXPECT_NE(line.rfind('#', 0), 0u) << "comment line: " << line;

    ASSERT_GE(a.lines.size(), FIXED_COUNT);
    for (size_t i = 0; i < FIXED_COUNT; ++i) EXPECT_EQ(a.lines[i], FIXED_LINES[i]) << "line " << i + 1;
    // The message is built only when the check fails, so front() is not reached on an empty list.
    EXPECT_TRUE(a.stray.empty()) << "after the instruments only pattern and track lines: " << a.stray.front();
    EXPECT_TRUE(a.twice.empty()) << "defined twice: " << a.twice.front();
    // 26 + 29 + 25 = 80 lines: one for each expected pattern and track, with no room for blank or
    // repeated ones.
    EXPECT_EQ(a.lines.size(), FIXED_COUNT + 29 + 25);
}

// The library's copy, which the player and songtool play, is the asset.
TEST(BuiltinSong, LibraryHoldsTheAssetText) {
    EXPECT_EQ(builtin_song_length, SONG_CHARACTERS);
    // Equal lengths also show that no NUL byte cuts the text short for callers that treat it as a
    // C string.
    EXPECT_EQ(std::strlen(builtin_song), builtin_song_length);
    EXPECT_EQ(std::string(builtin_song), read_asset());
}

TEST(BuiltinSong, PatternsHaveTheirLengthsAndOnlyNotesRestsAndEcho) {
    const Asset a = parse_asset();
    const auto lengths = expected_pattern_lengths();
    ASSERT_EQ(lengths.size(), 29u);
    std::set<int> defined, expected;
    for (const auto &[n, line] : a.patterns) defined.insert(n);
    for (const auto &[n, length] : lengths) expected.insert(n);
    EXPECT_EQ(defined, expected);

    const int lowest = note_index("A1"), highest = note_index("f6");
    // Both start outside the note range 0 to 71, so a song without a single note fails the two
    // checks below.
    int low_seen = 99, high_seen = -1;
    for (const auto &[n, line] : a.patterns) {
        if (lengths.count(n) != 0) {
            EXPECT_EQ(line.fields.size(), lengths.at(n)) << "cells of pattern " << n;
        }
        for (const std::string &cell : line.fields) {
            if (cell == "0" || cell == "echo1") continue;
            const int note = note_index(cell);
            EXPECT_TRUE(note >= lowest && note <= highest) << "cell \"" << cell << "\" in pattern " << n;
            // An unknown cell gives -1 and has already failed above; leaving it out keeps it from
            // spoiling the lowest note seen.
            if (note >= 0) {
                low_seen = std::min(low_seen, note);
                high_seen = std::max(high_seen, note);
            }
        }
    }
    EXPECT_EQ(low_seen, lowest) << "A1 is the lowest note used";
    EXPECT_EQ(high_seen, highest) << "f6 is the highest note used";

    // Track 12 uses these two as silence, so a note in either would be heard there.
    for (int rest : {16, 19}) {
        ASSERT_EQ(a.patterns.count(rest), 1u);
        for (const std::string &cell : a.patterns.at(rest).fields) EXPECT_EQ(cell, "0") << "pattern " << rest;
    }
    ASSERT_EQ(a.patterns.count(10), 1u);
    EXPECT_EQ(a.patterns.at(10).raw, PATTERN_10);
    ASSERT_EQ(a.patterns.count(14), 1u);
    ASSERT_GE(a.patterns.at(14).fields.size(), 2u);
    EXPECT_EQ(a.patterns.at(14).fields[0], "echo1");
    EXPECT_EQ(a.patterns.at(14).fields[1], "d3");
}

TEST(BuiltinSong, TracksNameDefinedPatternsWithoutLoops) {
    const Asset a = parse_asset();
    std::set<int> numbers;
    for (const auto &[n, line] : a.tracks) numbers.insert(n);
    std::set<int> expected;
    for (int n = 1; n <= 25; ++n) expected.insert(n);
    EXPECT_EQ(numbers, expected);

    for (const auto &[n, line] : a.tracks) {
        EXPECT_GE(line.fields.size(), 12u) << "entries of track " << n;
        EXPECT_LE(line.fields.size(), 50u) << "entries of track " << n;
        for (const std::string &entry : line.fields) {
            // Stops here because the checks below read the letter and at least one digit after it.
            // A "loop" entry passes this and fails on its first letter.
            ASSERT_GE(entry.size(), 2u) << "track " << n;
            EXPECT_EQ(entry[0], 'p') << "entry \"" << entry << "\" of track " << n;
            const int pattern = std::atoi(entry.c_str() + 1);
            // Writing the number back catches what atoi lets through: "p07" gives 7 and "p1x"
            // gives 1, and neither matches its own text.
            EXPECT_EQ(entry.substr(1), std::to_string(pattern)) << "entry \"" << entry << "\" of track " << n;
            // Only track 11 runs through the undefined pattern 4.
            if (n == 11 && pattern == 4) continue;
            EXPECT_EQ(a.patterns.count(pattern), 1u) << "track " << n << " names undefined pattern " << pattern;
        }
    }
    ASSERT_EQ(a.tracks.count(12), 1u);
    EXPECT_EQ(a.tracks.at(12).raw, TRACK_12);
    // Looks the track up with at(), which throws for an unknown number, so each use follows a
    // check that the track is there.
    const auto names = [&](int track, const char *entry) {
        const auto &f = a.tracks.at(track).fields;
        return std::find(f.begin(), f.end(), entry) != f.end();
    };
    ASSERT_EQ(a.tracks.count(8), 1u);
    EXPECT_TRUE(names(8, "p14"));
    ASSERT_EQ(a.tracks.count(11), 1u);
    EXPECT_TRUE(names(11, "p4"));
}

// Loaded into the engine and stepped without mixing: the step on which each
// channel finishes. Its track needed one step less.
TEST(BuiltinSong, TracksEndWhereThePlayTimeNeedsThem) {
    const std::string text = read_asset();
    auto e = make_engine();
    SongReport report;
    song_load(e->song, text.c_str(), &report);
    EXPECT_EQ(report.errors, 0);
    EXPECT_EQ(e->song.samples_per_step, 4725);
    ASSERT_EQ(channel_count(e->song), 25);
    ASSERT_EQ(start(*e), 0);

    // Track 15 needs 1728 steps, two more than the 1726 played, and track 11 far more; these two
    // are still running when play stops.
    constexpr int TRACK_11_STEPS = 20224, TRACK_15_STEPS = 1728;
    int needed[CHANNEL_SLOTS] = {};
    // One step beyond the longest track, because the end of a track is seen on the step after its
    // last one.
    for (int step = 1; step <= TRACK_11_STEPS + 1; ++step) {
        sequencer_step(e->play);
        // Channels count from 1 and slot 0 stays unused. The test for 0 keeps the first step on
        // which a track was found ended, and a track that does not end keeps 0.
        for (int j = 1; j <= 25; ++j)
            if (needed[j] == 0 && e->play.channels[j].track_pos == END_MARK) needed[j] = step - 1;
    }
    EXPECT_EQ(needed[11], TRACK_11_STEPS);
    EXPECT_EQ(needed[15], TRACK_15_STEPS);
    for (int j = 1; j <= 25; ++j) {
        if (j == 11 || j == 15) continue;
        EXPECT_GT(needed[j], 0) << "track " << j;
        EXPECT_LT(needed[j], PLAYED_STEPS) << "track " << j << " must have ended when play stops";
    }
}

}  // namespace
