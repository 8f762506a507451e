// SPDX-License-Identifier: MIT
// The song loader: what texts inside the format store, what texts outside
// it report, files and pipes, and a whole song loaded and played.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// Feeds texts to the song loader and checks the tables it fills, the diagnostics it reports and
// the number it returns. Most tests go through load, which puts a text into a fresh engine and
// returns a Loaded; they then read the song with pattern, cells and entries and the report with
// has_entry. Texts outside the format sit in the table BAD_TEXTS, mostly built from the clean song
// BASE. The file tests write their input through the SongFiles fixture, and the last test compares
// a loaded song with the same one put together by hand.
struct Loaded {
    std::unique_ptr<TestEngine> e = make_engine();
    std::string text;  // the caller's text, which loading must leave as it was
    SongReport report;
    // The number of errors in the report for a text that was read; the calls that refuse their
    // input altogether return -1 instead.
    int result = 0;
    const SynthSong &song() const { return e->song; }
};

// Takes the text through c_str(), so a NUL inside it would end it early; the tests of raw bytes
// call song_load_bytes themselves.
std::unique_ptr<Loaded> load(const std::string &text) {
    auto l = std::make_unique<Loaded>();
    l->text = text;
    l->result = song_load(l->e->song, l->text.c_str(), &l->report);
    EXPECT_EQ(l->text, text) << "the loader works on its own copy";
    return l;
}

bool has_entry(const SongReport &r, int line, Severity severity, const std::string &part) {
    return std::any_of(r.entries.begin(), r.entries.end(), [&](const Diagnostic &d) {
        return d.line == line && d.severity == severity && d.message.find(part) != std::string::npos;
    });
}

// The patterns lie one after another in a single store of PATTERN_CELLS cells each, so with 100
// cells pattern 5 begins at cell 500.
const int32_t *pattern(const SynthSong &s, int n) { return s.patterns + n * PATTERN_CELLS; }

// Copies the first count cells so that a whole pattern can be compared at once. The callers count
// the end mark in, which also checks where the pattern stops.
std::vector<int32_t> cells(const SynthSong &s, int n, int count) {
    return std::vector<int32_t>(pattern(s, n), pattern(s, n) + count);
}

// The same for the entries of track n, end mark included.
std::vector<int32_t> entries(const SynthSong &s, int n, int count) {
    return std::vector<int32_t>(s.tracks[n], s.tracks[n] + count);
}

// ---- texts inside the format ------------------------------------------------

TEST(LoaderTempo, StepLengthFromTheTempo) {
    struct Case {
        int rate, B;
        int32_t samples_per_step, echo_length;
    };
    // Both divisions drop the fraction. For 120 at 44100 Hz, (120 * 10) / 25 = 48 and 264600 / 48
    // = 5512.5 gives 5512; the echo is three times the rounded step, 16536. At 22050 Hz the
    // dividend is 132300, and 132300 / 56 gives 2362.
    const Case cases[] = {
        {44100, 140, 4725, 14175},                              // (140 * 10) / 25 = 56, 264600 / 56
        {44100, 120, 5512, 16536}, {44100, 3, 264600, 793800},  // the slowest: (3 * 10) / 25 = 1
        {44100, 661502, 1, 3},                                  // the fastest: one sample per step
        {22050, 140, 2362, 7086},
    };
    for (const Case &c : cases) {
        // Built without load, because synth_init has to set the sample rate before the tempo line
        // is read: the step length is worked out from it.
        auto l = std::make_unique<Loaded>();
        synth_init(l->e->song, c.rate);
        l->text = "bpm:" + std::to_string(c.B);
        EXPECT_EQ(song_load(l->e->song, l->text.c_str(), &l->report), 0) << describe(l->report);
        EXPECT_EQ(l->song().samples_per_step, c.samples_per_step) << c.B;
        EXPECT_EQ(l->song().echo_length, c.echo_length) << c.B;
        EXPECT_EQ(l->report.info.tempo, c.B);
        EXPECT_EQ(l->report.info.tempo_line, 1);
    }
}

TEST(LoaderStorage, PatternsAndTracksAsWritten) {
    auto l = load(
        "bpm:140\n"
        "p5:a4,vol,50,0\n"
        "p6:echo1,hum,d3\n"
        "p7:sld,-100,stop,echo0,c1,b6,A2\n"
        "p8:a2,,0\n"
        "p9:vol,a4,vol,99999999999\n"
        "t1:p19,p1,loop\n"
        "t2:x5,loop,p3\n");
    const SynthSong &s = l->song();
    // The value after vol is stored as a plain number in the next cell, and the 0 after that is a
    // rest with a cell of its own.
    EXPECT_EQ(cells(s, 5, 5), (std::vector<int32_t>{440, CMD_VOLUME, 50, 0, END_MARK}));
    // "hum" is no word of the format, yet it keeps its place as a rest, so the notes after it stay
    // on their steps.
    EXPECT_EQ(cells(s, 6, 4), (std::vector<int32_t>{CMD_ECHO_ON, 0, 146, END_MARK}));
    // Notes are stored as whole frequencies. The capital in A2 makes it a sharp, 116 where a2 is
    // 110.
    EXPECT_EQ(cells(s, 7, 8), (std::vector<int32_t>{CMD_SLIDE, -100, CMD_STOP, CMD_ECHO_OFF, 32, 1976, 116, END_MARK}));
    EXPECT_EQ(cells(s, 8, 3), (std::vector<int32_t>{110, 0, END_MARK})) << "two commas are one";
    // After vol the next word is read as a number and never as a note: a4 gives 0, not 440. A
    // number beyond 32 bits is held at INT32_MAX.
    EXPECT_EQ(cells(s, 9, 5), (std::vector<int32_t>{CMD_VOLUME, 0, CMD_VOLUME, INT32_MAX, END_MARK}));
    EXPECT_EQ(entries(s, 1, 4), (std::vector<int32_t>{19, 1, LOOP_MARK, END_MARK}));
    EXPECT_EQ(entries(s, 2, 4), (std::vector<int32_t>{5, LOOP_MARK, 3, END_MARK}))
        << "the letter is not checked; entries after loop are stored";
    EXPECT_EQ(l->report.info.pattern_line[5], 2);
    EXPECT_EQ(l->report.info.pattern_line[9], 6);
    EXPECT_EQ(l->report.info.track_line[2], 8);
}

TEST(LoaderStorage, InstrumentLines) {
    auto l = load(
        "bpm:140\n"
        "i4:kantti,20,60,200,1500,5,0\n"
        "i3:kohina,30,260,100,90,10000,0,0.1\n"
        "i2:sini,30,360,120,1000,0.10,-40.50\n"
        "i18:saha,50,20,0,3000,1800\n"
        "i19:Saha,50,20,0,3000,1500\n"
        "i5:saha,20, 100,130,1300,1,-150\n"
        "i6:saha,1,1,1,1,0,0,100,70\n"
        "i7:saha,1,1,1,1,0,0,50,100\n"
        "i8:saha,1,1,1,1,0,0,70\n"
        "i9:saha,1,1,1,1,0,,70\n"
        "i10:sini,0,5,5,0,0,0,-100\n");
    const SynthSong &s = l->song();
    const SongInfo &info = l->report.info;

    // 20 + 60 + 200 + 1500 + 1 = 1781: A, D, S and R and one sample more.
    EXPECT_EQ(s.channels[4].inst_length, 1781);
    EXPECT_EQ(s.channels[4].pan, 192) << "no Q: the default pan of an even slot";
    EXPECT_EQ(s.channels[4].filter, 0);
    // The instrument gets an echo line of the song's echo length in every
    // playback that mixes the channel: here, once tracks 1..4 list it.
    EXPECT_TRUE(s.channels[4].has_instrument_line);
    EXPECT_EQ(s.echo_length, 14175);
    // Works on a copy of the song, so the track entries added for this check do not disturb the
    // tables tested below.
    auto listed = std::make_unique<TestEngine>();
    listed->song = s;
    // Channels count only up to the first empty track, so tracks 1 to 3 need an entry too before
    // channel 4 is mixed.
    for (int j = 1; j <= 4; ++j) listed->song.tracks[j][0] = 0;
    ASSERT_EQ(start(*listed), 0);
    EXPECT_EQ(listed->play.channels[4].echo_buffer.size(), 14175u);
    // The renderer gets M = 5: the ring modulator's first samples.
    const std::vector<int32_t> first(s.channels[4].inst_samples.begin(), s.channels[4].inst_samples.begin() + 12);
    EXPECT_EQ(first, (std::vector<int32_t>{0, 0, 0, 0, -40, -50, -60, -140, -160, -180, -301, -331}));

    EXPECT_EQ(s.channels[3].pan, 0) << "\"0.1\" reads as 0";
    EXPECT_EQ(info.instruments[3].wave, WAVE_NOISE);

    const InstrumentInfo &i2 = info.instruments[2];
    EXPECT_TRUE(i2.defined);
    EXPECT_EQ(i2.line, 4);
    EXPECT_EQ(i2.wave, WAVE_SINE);
    // Fractions are cut off, not rounded: 0.10 becomes 0 and -40.50 becomes -40.
    EXPECT_EQ((std::vector<int>{i2.A, i2.D, i2.S, i2.R, i2.M, i2.P}), (std::vector<int>{30, 360, 120, 1000, 0, -40}));
    EXPECT_EQ(s.channels[2].pan, 192);
    EXPECT_EQ(s.channels[2].filter, 0);
    EXPECT_EQ(s.channels[2].inst_length, 30 + 360 + 120 + 1000 + 1);

    // The line before it, for i18, names saha, so the wave kept here is the saw.
    EXPECT_EQ(info.instruments[19].wave, WAVE_SAW) << "\"Saha\" keeps the previous line's wave";
    // Rendered as a saw, with its own fields.
    auto saw = make_engine();
    // The buffer has to be sized before rendering: 50 + 20 + 0 + 3000 + 1 = 3071. P is missing
    // from the line and counts as 0.
    saw->song.channels[19].inst_samples.assign(3071, 0);
    instrument_render(saw->song, 19, WAVE_SAW, 50, 20, 0, 3000, 1500, 0);
    EXPECT_EQ(s.channels[19].inst_samples, saw->song.channels[19].inst_samples);

    EXPECT_EQ(info.instruments[5].A, 20);
    EXPECT_EQ(info.instruments[5].D, 100) << "spaces are deleted";
    EXPECT_EQ(info.instruments[5].P, -150);

    EXPECT_EQ(s.channels[6].pan, 255) << "100 % is 255 with the factor one step above 2.55";
    // 70 * 2.55 = 178.5, cut to 178; pan and filter use the same scale.
    EXPECT_EQ(s.channels[6].filter, 178);
    EXPECT_EQ(s.channels[7].pan, 127);
    EXPECT_EQ(s.channels[7].filter, 255);
    EXPECT_EQ(s.channels[8].pan, 178);
    EXPECT_EQ(s.channels[8].filter, 0);
    // Two commas count as one separator, so the fields after them move up by one: 70 lands in P,
    // and no pan value is left.
    EXPECT_EQ(info.instruments[9].P, 70) << "an empty field moves the pan value to P";
    // The default pan of an odd slot; even slots get 192.
    EXPECT_EQ(s.channels[9].pan, 64);

    // A and R both 0 render D + S + 2 samples; the last one is never played.
    EXPECT_EQ(s.channels[10].inst_length, 11);
    EXPECT_EQ(s.channels[10].inst_samples.size(), 12u);
    // A negative percentage is scaled like any other, so -100 becomes -255.
    EXPECT_EQ(s.channels[10].pan, -255) << "pan is not limited";
}

TEST(LoaderStorage, RedefinitionOverwritesFromTheFirstValue) {
    auto l = load(
        "bpm:140\n"
        "p1:a4,a4,a4,a4\n"
        "p1:c1\n"
        "t1:p1,p2,p3\n"
        "t1:p4\n"
        "i1:sini,1,1,1,1,0,0,10,20\n"
        "i1:saha,5,5,5,5,0\n");
    const SynthSong &s = l->song();
    // The second line writes only c1 and its end mark. The third and fourth a4 stay behind the
    // mark, where this pattern does not reach them.
    EXPECT_EQ(cells(s, 1, 5), (std::vector<int32_t>{32, END_MARK, 440, 440, END_MARK}));
    // Likewise p4 and its end mark replace the first two entries, while the old 3 and the old end
    // mark remain.
    EXPECT_EQ(entries(s, 1, 4), (std::vector<int32_t>{4, END_MARK, 3, END_MARK}));
    // The length does follow the new line: 5 + 5 + 5 + 5 + 1 = 21.
    EXPECT_EQ(s.channels[1].inst_length, 21);
    // From the first line: 10 * 2.55 = 25.5 gives 25, and 20 * 2.55 = 51.
    EXPECT_EQ(s.channels[1].pan, 25) << "pan and filter left off stay as the first line set them";
    EXPECT_EQ(s.channels[1].filter, 51);
    EXPECT_EQ(l->report.info.instruments[1].wave, WAVE_SAW);
    EXPECT_EQ(l->report.info.instruments[1].line, 7);
}

TEST(LoaderStorage, CommentsBlankLinesAndBareHeads) {
    auto l = load(
        "#p5:a4\n"
        "\n"
        "bpm:140\n"
        " # a comment after spaces\n"
        "p6\n"
        "t1:p6\n"
        "t2:p6\n"
        "t3:p6\n"
        "t2\n"
        "x:whatever\n"
        ":::\n");
    const SynthSong &s = l->song();
    // An undefined pattern holds zeros and no end mark at its start, which sets it apart from an
    // empty one like pattern 6 below.
    EXPECT_EQ(pattern(s, 5)[0], 0) << "a comment defines nothing";
    EXPECT_EQ(l->report.info.pattern_line[5], 0);
    EXPECT_EQ(pattern(s, 6)[0], END_MARK) << "a bare pattern head stores its end mark";
    EXPECT_EQ(s.tracks[2][0], END_MARK) << "a bare track head empties the track";
    // Track 3 still has its entry, but counting stops at the first empty track.
    EXPECT_EQ(channel_count(s), 1) << "an empty track 2 ends the channel list";
}

TEST(LoaderStorage, ReadsThe1000FirstLines) {
    // 1200 lines, each followed by a blank line: the tempo, 999 patterns,
    // then 200 tempo lines that must not be read.
    std::string text = "bpm:140\n\n";
    // The tempo and these 999 patterns make exactly 1000 lines that are not blank. Blank lines do
    // not use up that allowance.
    for (int p = 1; p <= 999; ++p) {
        text += 'p';
        text += std::to_string(p);
        text += ":a4\n\n";
    }
    for (int i = 0; i < 200; ++i) text += "bpm:120\n\n";
    auto l = load(text);
    // One of the later tempo lines would have made this 5512.
    EXPECT_EQ(l->song().samples_per_step, 4725);
    EXPECT_EQ(l->report.info.pattern_line[999], 1999);
    EXPECT_EQ(pattern(l->song(), 999)[0], 440);
    EXPECT_TRUE(has_entry(l->report, 2001, SEVERITY_WARNING, "only the first 1000 lines")) << describe(l->report);
    EXPECT_TRUE(has_entry(l->report, 1, SEVERITY_WARNING, "nothing plays")) << describe(l->report);
    // The 200 lines left unread give a single warning, not one each; the other warning is for the
    // missing tracks.
    EXPECT_EQ(l->report.warnings, 2) << describe(l->report);
}

TEST(LoaderStorage, AMillionLinesLoad) {
    std::string text = "bpm:140\n";
    // 8 bytes for the tempo line and 6 for each of the million others come to 6,000,008, so the
    // string grows without being copied again.
    text.reserve(6'000'100);
    for (int i = 0; i < 1'000'000; ++i) text += "p1:a4\n";
    auto l = load(text);
    EXPECT_EQ(l->result, 0);
    EXPECT_EQ(l->report.info.pattern_line[1], 1000);
    EXPECT_TRUE(has_entry(l->report, 1001, SEVERITY_WARNING, "only the first 1000 lines"));
}

// ---- texts outside the format -------------------------------------------------

// Tempo, one instrument, a pattern and a track: a clean song of 4 lines
// that the cases below add to.
const std::string BASE = "bpm:140\ni1:sini,1,1,1,1,0\np1:a4\nt1:p1\n";

// Joins n copies with commas and puts none at the end, since a trailing comma would itself be
// input to the loader. With n = 0 the result is empty.
std::string repeat(const std::string &word, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + word;
    return out;
}

// One text with the one entry it must report. Other entries may come along; only the number of
// errors is fixed.
struct BadText {
    const char *what;
    std::string text;
    // Counted from 1 in the text as given, or 0 when the entry is about the whole song.
    int line;
    Severity severity;
    const char *message;  // part of the message
    int errors;           // song_load's result
};

const Severity E = SEVERITY_ERROR, W = SEVERITY_WARNING;

const BadText BAD_TEXTS[] = {
    // Refused, dropped or repaired: errors.
    {"pattern above 999", BASE + "p1200:a4", 5, E, "pattern 1200 is outside 0..999; line ignored", 1},
    {"negative pattern", BASE + "p-1:a4", 5, E, "pattern -1 is outside 0..999", 1},
    {"instrument channel 30", BASE + "i30:sini,1,1,1,1,0", 5, E, "channel 30 is outside 1..29; instrument line ignored",
     1},
    {"track channel -3", BASE + "t-3:p1", 5, E, "channel -3 is outside 1..29; track line ignored", 1},
    {"instrument without fields", BASE + "i2", 5, E, "instrument line for channel 2 has no fields", 1},
    {"instrument with a wave only", BASE + "i2:saha", 5, E, "ends after the wave name", 1},
    {"instrument without M", BASE + "i2:saha,1,2,3,4", 5, E, "ends after R (it needs a wave name", 1},
    {"negative decay", BASE + "i2:saha,1,-2,3,4,0", 5, E, "negative decay length (D -2); line ignored", 1},
    {"negative attack", BASE + "i2:saha,-1,2,3,4,0", 5, E, "negative attack length", 1},
    {"instrument over the cap", BASE + "i2:saha,1000000,48576,0,0,0", 5, E,
     "1048577 samples long (A + D + S + R + 1), over the limit of 1048576; shorten A, D, S or R", 1},
    {"instrument lengths beyond 32 bits", BASE + "i2:saha,2147483647,2147483647,2147483647,9,0", 5, E,
     "over the limit of 1048576", 1},
    {"vol without its value", BASE + "p2:a4,vol", 5, E,
     "\"vol\" at the end of pattern 2 has no value after it; it is dropped", 1},
    {"sld without its value", BASE + "p2:sld", 5, E, "\"sld\" at the end of pattern 2", 1},
    {"100 cells", BASE + "p2:" + repeat("a4", 100), 5, E, "pattern 2 holds more than 99 values", 1},
    {"vol that no longer fits", BASE + "p2:" + repeat("0", 98) + ",vol,5", 5, E,
     "the rest of the line from \"vol\" on is dropped", 1},
    {"100 track entries", BASE + "t2:" + repeat("p1", 100), 5, E, "track 2 holds more than 99 entries",
     2 /* and channel 2 has no instrument */},
    {"track entry above 999", BASE.substr(0, BASE.size() - 6) + "t1:p1,p1000,p1", 4, E,
     "pattern 1000 in track 1 is outside 0..999; entry ignored", 1},
    {"track entry that would be an end mark", BASE.substr(0, BASE.size() - 6) + "t1:p-2,p1", 4, E,
     "pattern -2 in track 1 is outside", 1},
    {"no tempo", "i1:sini,1,1,1,1,0\np1:a4\nt1:p1", 0, E, "the song has no tempo line", 1},
    {"tempo 2", "bpm:2\n" + BASE.substr(8), 1, E, "tempo 2 is outside 3..661502; no tempo is set", 2},
    {"tempo 0 from a word", "bpm:fast\n" + BASE.substr(8), 1, E, "tempo 0 is outside 3..661502", 2},
    {"negative tempo", BASE + "bpm:-140", 5, E, "tempo -140 is outside 3..661502; the tempo stays at 140", 1},
    {"tempo beyond 32 bits", BASE + "bpm:99999999999", 5, E,
     "tempo 2147483647 is outside 3..661502; the tempo stays at 140", 1},
    {"tempo of less than a sample per step", BASE + "bpm:661503", 5, E, "tempo 661503 is outside", 1},
    {"tempo without a value", "bpm\n" + BASE, 1, E, "tempo line has no value", 0 + 1},
    {"tempo after the instruments", "i1:sini,1,1,1,1,0\nbpm:140\np1:a4\nt1:p1", 2, E,
     "this tempo line comes after instrument lines: 1 echo buffer was resized to it", 1},
    {"track without an instrument", BASE + "t2:p1", 5, E,
     "channel 2 has a track but no instrument line (\"i2:...\"); it plays silence", 1},
    {"unknown wave on the first instrument line", "bpm:140\ni1:sinus,1,1,1,1,0\np1:a4\nt1:p1", 2, E,
     "unknown wave \"sinus\" on the first instrument line; using kantti (square)", 1},

    // Legal, but probably not meant: warnings.
    {"unknown wave later", BASE + "i2:Sini,1,1,1,1,0", 5, W,
     "unknown wave \"Sini\"; the wave of the instrument line before, sini (sine), is kept", 0},
    {"tab before a wave name", BASE + "i2:\tsaha,1,1,1,1,0", 5, W, "unknown wave \"\\tsaha\"", 0},
    {"word that is no note", BASE + "p2:a4,x9", 5, W,
     "\"x9\" in pattern 2 is no note or command and plays as a rest: the cells are the notes c1..b6 (capitals are "
     "sharps: \"C4\"), 0, and the commands",
     0},
    {"several such words, the last of them", BASE + "p2:440,E4,a4,\ta4", 5, W,
     "\"\\ta4\" in pattern 2 is no note or command and plays as a rest: a tab before \"a4\" makes it another word "
     "(only spaces are deleted): delete it",
     0},
    {"value of vol that is no number", BASE + "p2:vol,a4", 5, W,
     "the value \"a4\" after \"vol\" in pattern 2 is no number; it reads as 0", 0},
    {"pattern used but never defined", "bpm:140\ni1:sini,1,1,1,1,0\nt1:p4\np10:a4,vol,50,0", 3, W,
     "pattern 4 is used by track 1 but no line defines it; it runs on through the patterns stored "
     "after it and plays pattern 10 to its end: 603 steps in all",
     0},
    {"pattern used but nothing after it", "bpm:140\ni1:sini,1,1,1,1,0\nt1:p998", 3, W,
     "to the end of the store, where the channel stops", 0},
    {"empty pattern", BASE + "p3", 5, W, "pattern 3 is empty; a track passes over it", 0},
    {"fields after F", BASE + "i2:saha,1,1,1,1,0,0,50,50,9,9", 5, W, "2 fields after F (the filter) ignored", 0},
    {"empty field in an instrument", BASE + "i2:saha,1,1,1,1,0,,50", 5, W,
     "an empty field (two commas in a row) is no field", 0},
    {"two commas in a pattern", BASE + "p2:a4,,a4", 5, W, "two commas in a row in pattern 2", 0},
    {"pan outside 0..100", BASE + "i2:saha,1,1,1,1,0,0,150", 5, W, "pan 150 is outside 0..100", 0},
    {"filter outside 0..100", BASE + "i2:saha,1,1,1,1,0,0,50,-1", 5, W, "filter -1 is outside 0..100", 0},
    {"track after a gap", BASE + "i3:sini,1,1,1,1,0\nt3:p1", 6, W,
     "track 3 never plays: track 2 is missing, so the channels end at 1", 0},
    {"track after an emptied one", BASE + "i3:sini,1,1,1,1,0\nt3:p1\nt2", 6, W, "track 3 never plays: track 2 is empty",
     0},
    {"title head", BASE + "title:My Song", 5, W, "head \"title\" is read as a track line for slot 0, which never plays",
     0},
    {"info head", BASE + "instrument:sini,1,1,1,1,0", 5, W,
     "head \"instrument\" is read as an instrument line for slot 0", 0},
    {"piano head", BASE + "piano:a4", 5, W, "head \"piano\" is read as the line of pattern 0", 0},
    {"head with more after its number", BASE + "p12x:a4", 5, W,
     "head \"p12x\" is read as the line of pattern 12; the characters after the number are ignored", 0},
    {"head missing its colon", BASE + "p2a4,c4", 5, W, "head \"p2a4,c4\" is read as the line of pattern 2", 0},
    {"track slot 0", BASE + "t0:p1", 5, W, "track line for slot 0 never plays", 0},
    {"capital tempo head", BASE + "BPM:120", 5, W,
     "head \"BPM\" is not a tempo line (the head must be exactly \"bpm\"); line ignored", 0},
    {"tempo head with more", BASE + "bpm2:120", 5, W, "head \"bpm2\" is not a tempo line", 0},
    {"leading loop", BASE + "i2:sini,1,1,1,1,0\nt2:loop,p1", 6, W,
     "track 2 begins with \"loop\"; channel 2 plays nothing", 0},
    {"entries after loop", BASE.substr(0, BASE.size() - 6) + "t1:p1,loop,p1", 4, W,
     "entries after \"loop\" in track 1 never play", 0},
    {"entry that is only a number", BASE.substr(0, BASE.size() - 6) + "t1:19,p1", 4, W,
     "entry \"19\" in track 1 reads as pattern 9: the first character of an entry is skipped (write e.g. "
     "\"p19\")",
     0},
    {"loop in capitals", BASE.substr(0, BASE.size() - 6) + "t1:p1,Loop", 4, W,
     "entry \"Loop\" in track 1 has no pattern number and reads as pattern 0", 0},
    {"same tempo again after the instruments", BASE + "bpm:140", 5, W,
     "tempo line after instrument lines; put the tempo line before the instruments", 0},
    {"lone carriage return", "bpm:140\ri1:sini,1,1,1,1,0\np1:a4\nt1:p1", 1, W,
     "a carriage return without a line feed joins this line to the next", 1 /* no instrument */},
    {"long word is shortened", BASE + "p2:abcdefghijklmnopqrstuvwxyz", 5, W,
     "\"abcdefghijklmnopqrstuvwx...\" in pattern 2", 0},
};

TEST(LoaderDiagnostics, TextsOutsideTheFormat) {
    for (const BadText &c : BAD_TEXTS) {
        auto l = load(c.text);
        // EXPECT lets the loop go on, so one run shows every case that fails, each with its full
        // report.
        EXPECT_TRUE(has_entry(l->report, c.line, c.severity, c.message))
            << c.what << ": expected line " << c.line << " " << (c.severity == E ? "error" : "warning") << " \""
            << c.message << "\"; got\n"
            << describe(l->report);
        // Checked against the table's own number, which catches extra errors that has_entry would
        // pass over.
        EXPECT_EQ(l->result, c.errors) << c.what << "\n" << describe(l->report);
        // The returned number and the report's counter must agree.
        EXPECT_EQ(l->result, l->report.errors) << c.what;
    }
}

TEST(LoaderDiagnostics, MessagesAreLowerCaseWithoutAFinalPeriod) {
    for (const BadText &c : BAD_TEXTS) {
        auto l = load(c.text);
        int errors = 0, warnings = 0;
        for (const Diagnostic &d : l->report.entries) {
            // ASSERT, because reading the last character of an empty string below would be
            // undefined.
            ASSERT_FALSE(d.message.empty()) << c.what;
            // The cast is needed: isupper is undefined for negative values, and a plain char can
            // be negative.
            EXPECT_FALSE(std::isupper(static_cast<unsigned char>(d.message[0]))) << d.message;
            EXPECT_NE(d.message.back(), '.') << d.message;
            (d.severity == SEVERITY_ERROR ? errors : warnings) += 1;
        }
        // The counters in the report must match a recount of its entries.
        EXPECT_EQ(errors, l->report.errors) << c.what;
        EXPECT_EQ(warnings, l->report.warnings) << c.what;
    }
}

TEST(LoaderDiagnostics, CleanSongHasNoEntries) {
    // Uses CRLF line ends, a comment, a blank line, a negative slide, pan and filter, and each of
    // the commands, so a warning given wrongly for any of them shows here.
    auto l = load(
        "# demo\r\n\r\nbpm:140\r\ni1:sini,13,12,30,3600,0,-50\r\ni2:saha,2,1,1,1,0,0,50,30\r\n"
        "p0:a2,0,0\r\np1:echo1,c3,vol,50,e3,sld,100,g3,sld,0,stop,echo0\r\nt1:p1,p0,loop\r\nt2:p0\r\n");
    EXPECT_EQ(l->result, 0);
    EXPECT_TRUE(l->report.entries.empty()) << describe(l->report);
}

TEST(LoaderDiagnostics, LinesAreCountedInTheOriginalText) {
    // Blank lines, lines of spaces and CRLF line ends all count.
    auto l = load("\r\n   \r\nbpm:140\r\n\r\n\n  p1200 : a4\r\n");
    EXPECT_TRUE(has_entry(l->report, 6, SEVERITY_ERROR, "pattern 1200")) << describe(l->report);
}

TEST(LoaderDiagnostics, RefusedLinesChangeNothing) {
    // Four bad lines on top of BASE: a negative A, a length of 1048576 + 1 that is one over the
    // cap, a vol without its value and a pattern number out of range.
    auto l = load(BASE + "i1:saha,-1,1,1,1,0,0,100,100\ni1:saha,1048576,0,0,0,0\np1:vol\nt1:p1200\n");
    const SynthSong &s = l->song();
    EXPECT_EQ(l->report.info.instruments[1].line, 2) << "the instrument of line 2 stays";
    EXPECT_EQ(l->report.info.instruments[1].wave, WAVE_SINE);
    // 1 + 1 + 1 + 1 + 1 = 5, from the first i1 line; the pan of 100 on the refused line has not
    // been taken over either.
    EXPECT_EQ(s.channels[1].inst_length, 5);
    EXPECT_EQ(s.channels[1].pan, 64);
    // A pattern line is not refused as a whole like an instrument line: its bad part is dropped
    // and the rest stored, so here the a4 from BASE is gone.
    EXPECT_EQ(pattern(s, 1)[0], END_MARK) << "the dropped vol leaves an empty pattern";
    EXPECT_EQ(entries(s, 1, 1), std::vector<int32_t>{END_MARK}) << "the refused entry is not stored";
}

// ---- limits and repairs -------------------------------------------------------

TEST(LoaderLimits, InstrumentAtTheCapLoads) {
    // A and R at 0: the buffer has one entry more than the cap, never played.
    auto l = load("bpm:140\ni1:saha,0,1048575,0,0,0\n");
    EXPECT_EQ(l->result, 0) << describe(l->report);
    EXPECT_EQ(l->song().channels[1].inst_length, MAX_INSTRUMENT_SAMPLES);
    EXPECT_EQ(l->song().channels[1].inst_samples.size(), static_cast<size_t>(MAX_INSTRUMENT_SAMPLES) + 1);
}

TEST(LoaderLimits, LateTempoGivesEveryInstrumentAFullEchoBuffer) {
    auto l = load(
        "bpm:120\ni1:sini,1,1,1,1,0\ni2:saha,1,1,1,1,0\nbpm:140\ni3:sini,1,1,1,1,0\n"
        "p1:a4\nt1:p1\nt2:p1\nt3:p1\n");
    // Three times 4725, the step at tempo 140; tempo 120 would leave 16536.
    EXPECT_EQ(l->song().echo_length, 14175);
    // A playback gives every instrument an echo line of the final tempo's length.
    ASSERT_EQ(start(*l->e), 0);
    for (int j = 1; j <= 3; ++j) {
        EXPECT_TRUE(l->song().channels[j].has_instrument_line) << j;
        EXPECT_EQ(l->e->play.channels[j].echo_buffer.size(), 14175u) << j;
    }
    // Two, because only i1 and i2 stand above the second tempo line; i3 comes after it.
    EXPECT_TRUE(has_entry(l->report, 4, SEVERITY_ERROR, "2 echo buffers were resized")) << describe(l->report);
    // The late tempo counts as one error however many instruments stand before it.
    EXPECT_EQ(l->result, 1);
    // Channels without an instrument keep no echo line and play silence.
    EXPECT_FALSE(l->song().channels[4].has_instrument_line);
    EXPECT_TRUE(l->e->play.channels[4].echo_buffer.empty());
}

TEST(LoaderLimits, WithoutATempoRenderIsRefused) {
    auto l = load("i1:sini,1,1,1,1,0\np1:a4\nt1:p1\n");
    EXPECT_EQ(l->song().echo_length, 0);
    // With no tempo there is no step length to play by, so the playback does not start.
    EXPECT_EQ(start(*l->e), -1);
    // Filled with 3 so that a write of silence would show.
    StereoFrame f{3, 3};
    EXPECT_EQ(synth_render(l->e->play, &f, 1), -1);
    EXPECT_EQ(f.left, 3) << "a refused render writes nothing";
}

TEST(LoaderLimits, TwoEnginesLoadIndependently) {
    // No state is kept between loads: the second engine's first unknown
    // wave has no previous wave to keep.
    auto a = load("bpm:140\ni1:kohina,1,1,1,1,0\n");
    auto b = load("bpm:140\ni1:x,1,1,1,1,0\n");
    // Square is what an unknown wave falls back to when no instrument line comes before it in the
    // same text.
    EXPECT_EQ(b->report.info.instruments[1].wave, WAVE_SQUARE);
    EXPECT_EQ(b->result, 1);
}

// ---- bytes and files --------------------------------------------------------------

TEST(SongBytes, NulEndsTheText) {
    auto e = make_engine();
    // The NUL stands in the middle of the text, right after p1:a4, with two more lines behind it.
    const char data[] = "bpm:140\n\np1:a4\x00\np2:a4\nbpm:120";
    std::vector<char> buffer(std::begin(data), std::end(data));
    SongReport r;
    // sizeof data - 1 leaves out the terminator the compiler adds, so the NUL within the text is
    // the only one passed.
    EXPECT_EQ(song_load_bytes(e->song, buffer.data(), sizeof data - 1, &r), 0);
    EXPECT_EQ(std::memcmp(buffer.data(), data, sizeof data), 0) << "the loader works on its own copy";
    // The song keeps nothing of the caller's buffer.
    std::fill(buffer.begin(), buffer.end(), 'x');
    // Swapping with an empty vector frees the memory, so a pointer kept into it would now dangle;
    // clear() would keep the allocation.
    std::vector<char>().swap(buffer);
    const SynthSong &s = e->song;
    // The bpm:120 behind the NUL was not read, or this would be 5512.
    EXPECT_EQ(s.samples_per_step, 4725);
    EXPECT_EQ(s.patterns[100], 440);
    EXPECT_EQ(s.patterns[200], 0) << "the text ends at the NUL";
    EXPECT_TRUE(has_entry(r, 3, SEVERITY_WARNING, "NUL byte on this line")) << describe(r);
    ASSERT_EQ(start(*e), 0);
    // Starts from 1 in both channels, so silence has to be written to pass. 5000 frames reach past
    // the first step at 4725.
    std::vector<StereoFrame> frames(5000, StereoFrame{1, 1});
    EXPECT_EQ(synth_render(e->play, frames.data(), static_cast<int>(frames.size())), 0);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(), [](StereoFrame f) { return f.left == 0 && f.right == 0; }))
        << "no track: silence";
}

TEST(SongBytes, EmptyAndMissingData) {
    auto e = make_engine();
    SynthSong &s = e->song;
    SongReport r;
    // Empty text is still a song that was read: it returns 1 for its missing tempo.
    EXPECT_EQ(song_load_bytes(s, "", 0, &r), 1);
    EXPECT_TRUE(has_entry(r, 0, SEVERITY_ERROR, "no tempo line"));
    // A null pointer with a size is refused with -1, unlike the null text below, which loads as an
    // empty song.
    EXPECT_EQ(song_load_bytes(s, nullptr, 5, &r), -1);
    EXPECT_EQ(song_load(s, nullptr, &r), 1);
    // A size no buffer can have is refused before a byte is read.
    const char tiny[] = "bpm:140";
    // The buffer is 8 bytes long, so reading even a little of the claimed size would run past its
    // end.
    EXPECT_EQ(song_load_bytes(s, tiny, SIZE_MAX, &r), -1);
    EXPECT_TRUE(has_entry(r, 0, SEVERITY_ERROR, "not enough memory")) << describe(r);
    EXPECT_EQ(s.echo_length, 0);
}

// Gives the file tests a directory under the test output; files from an earlier run are
// overwritten, not removed.
struct SongFiles : ::testing::Test {
    std::filesystem::path dir = std::filesystem::path(TEST_OUTPUT_DIR) / "loader_files";
    // Does nothing when the directory is already there, so the tests can run in any order.
    void SetUp() override { std::filesystem::create_directories(dir); }
    std::string write(const std::string &name, const std::string &content) {
        const std::filesystem::path p = dir / name;
        // The stream is a temporary, closed at the end of the statement, so the content is on file
        // before the path is returned. Binary mode keeps the bytes and the size as given.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
};

TEST_F(SongFiles, LoadsAFile) {
    auto e = make_engine();
    SongReport r;
    const std::string path = write("small.txt", BASE);
    EXPECT_EQ(song_load_file(e->song, path.c_str(), &r), 0) << describe(r);
    EXPECT_EQ(e->song.samples_per_step, 4725);
    EXPECT_EQ(e->song.tracks[1][0], 1);
    // The working copy of the file is gone; the song plays as the same text
    // loaded from a string does, and sounds after the first step.
    auto l = load(BASE);
    // A step comes every samples_per_step + 1 = 4726 frames, so this is three steps' worth.
    const int frames = 3 * 4726;
    const auto played = render_frames(*e, frames);
    const auto expected = render_frames(*l->e, frames);
    EXPECT_EQ(std::memcmp(played.data(), expected.data(), played.size() * sizeof(StereoFrame)), 0);
    EXPECT_TRUE(std::any_of(played.begin() + 4725, played.end(), [](StereoFrame f) { return f.left != 0; }));
}

TEST_F(SongFiles, ReadsAPipeToItsEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Written before anything reads the pipe, which works because the 38 bytes of BASE fit in its
    // buffer; a text larger than that would block here.
    ASSERT_EQ(::write(fds[1], BASE.data(), BASE.size()), static_cast<ssize_t>(BASE.size()));
    // Closing the write end is what gives the reader its end of file; left open, the load would
    // wait forever.
    close(fds[1]);
    // Opens the pipe by a path, since song_load_file takes no descriptor. A pipe has no size to
    // ask for beforehand, so it has to be read to its end.
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    auto e = make_engine();
    SongReport r;
    EXPECT_EQ(song_load_file(e->song, path.c_str(), &r), 0) << describe(r);
    close(fds[0]);
    EXPECT_EQ(e->song.tracks[1][0], 1);
    EXPECT_EQ(e->song.channels[1].inst_length, 5);
}

TEST_F(SongFiles, FileAtTheSizeLimitLoads) {
    // Padding of spaces vanishes in compaction.
    std::string text = BASE;
    // Exactly the limit; the next test adds one byte and is refused.
    text.resize(MAX_SONG_FILE_BYTES, ' ');
    auto e = make_engine();
    SongReport r;
    EXPECT_EQ(song_load_file(e->song, write("limit.txt", text).c_str(), &r), 0) << describe(r);
    EXPECT_EQ(e->song.tracks[1][0], 1);
}

TEST_F(SongFiles, RefusedWithoutChangingTheEngine) {
    std::string big = BASE;
    big.resize(MAX_SONG_FILE_BYTES + 1, ' ');
    struct Case {
        std::string path;
        const char *message;
    };
    // /dev/zero never ends, so it is refused only because reading stops past the limit; a loader
    // that read to the end first would not return.
    const Case cases[] = {
        {(dir / "missing.txt").string(), "missing.txt\": No such file or directory"},
        {dir.string(), "is a directory, not a song file"},
        {write("big.txt", big), "is larger than 4194304 bytes"},
        {"/dev/zero", "\"/dev/zero\" is larger than 4194304 bytes"},
    };
    for (const Case &c : cases) {
        auto e = make_engine();
        const std::string first = "bpm:120\np3:a4\nt1:p3\n";
        // An earlier song at tempo 120, unlike any of the files, so a load that changed something
        // would show in the step length or in track 1.
        ASSERT_EQ(song_load(e->song, first.c_str()), 1);  // no instrument for channel 1
        // Taken before the refused load, so that the whole song can be compared and not only the
        // two fields checked by name.
        const auto before = std::make_unique<SynthSong>(e->song);
        SongReport r;
        EXPECT_EQ(song_load_file(e->song, c.path.c_str(), &r), -1) << c.path;
        EXPECT_TRUE(has_entry(r, 0, SEVERITY_ERROR, c.message)) << c.path << "\n" << describe(r);
        // The refusal is the only error: nothing of the content was read as a song.
        EXPECT_EQ(r.errors, 1);
        EXPECT_EQ(e->song.samples_per_step, 5512) << c.path;
        EXPECT_EQ(e->song.tracks[1][0], 3) << c.path;
        EXPECT_EQ(song_difference(*before, e->song), "") << c.path << ": the earlier song stays";
    }
    SongReport r;
    auto e = make_engine();
    EXPECT_EQ(song_load_file(e->song, nullptr, &r), -1);
    EXPECT_TRUE(has_entry(r, 0, SEVERITY_ERROR, "no song file named"));
}

// ---- a whole song -------------------------------------------------------------------

const char *const SMALL_SONG =
    "# two channels, a loop and an echo\n"
    "bpm:600\n"
    "i1:sini,10,20,30,40,0,0,50\n"
    "i2:kantti,5,0,100,10,0,0,100,30\n"
    "p1:a4,0,vol,50,c3,echo1,0\n"
    "p2:stop,e4\n"
    "t1:p1,p2,loop\n"
    "t2:p2\n";

// The same song put into the tables by hand.
std::unique_ptr<TestEngine> small_song_by_hand() {
    auto e = make_engine();
    SynthSong &s = e->song;
    // 264600 / 240 = 1102.5, cut to 1102; the echo is then 3306.
    s.samples_per_step = 264600 / 240;  // (600 * 10) / 25 = 240
    s.echo_length = 3 * s.samples_per_step;
    auto instrument = [&](int j, int wave, int A, int D, int S, int R) {
        ChannelSetup &c = s.channels[j];
        c.has_instrument_line = true;
        c.inst_length = A + D + S + R + 1;
        // The buffer has to exist at its full length before instrument_render fills it.
        c.inst_samples.assign(static_cast<size_t>(c.inst_length), 0);
        instrument_render(s, j, wave, A, D, S, R, 0, 0);
    };
    instrument(1, WAVE_SINE, 10, 20, 30, 40);
    // The text gives pan 50, and 50 * 2.55 = 127.5 is cut to 127. In the same way 100 becomes 255
    // and the filter's 30 becomes 76 below.
    s.channels[1].pan = 127;
    instrument(2, WAVE_SQUARE, 5, 0, 100, 10);
    s.channels[2].pan = 255;
    s.channels[2].filter = 76;
    // The notes as whole frequencies: a4 is 440, c3 is 130 and, in pattern 2, e4 is 329.
    const int32_t p1[] = {440, 0, CMD_VOLUME, 50, 130, CMD_ECHO_ON, 0, END_MARK};
    const int32_t p2[] = {CMD_STOP, 329, END_MARK};
    // Pattern 1 begins at cell 100 and pattern 2 at cell 200 of the store.
    std::copy(std::begin(p1), std::end(p1), s.patterns + 100);
    std::copy(std::begin(p2), std::end(p2), s.patterns + 200);
    const int32_t t1[] = {1, 2, LOOP_MARK, END_MARK};
    std::copy(std::begin(t1), std::end(t1), s.tracks[1]);
    s.tracks[2][0] = 2;
    s.tracks[2][1] = END_MARK;
    return e;
}

TEST(WholeSong, LoadsAndPlaysAsPutTogetherByHand) {
    auto l = load(SMALL_SONG);
    ASSERT_EQ(l->result, 0) << describe(l->report);
    auto hand = small_song_by_hand();
    const int frames = 20 * 1103;  // 20 steps: the loop comes round three times
    const auto loaded = render_frames(*l->e, frames);
    const auto expected = render_frames(*hand, frames);
    // Stops here on a difference, since the checks below would only repeat it. They are still
    // needed: two equal runs of silence would pass this one.
    ASSERT_EQ(std::memcmp(loaded.data(), expected.data(), loaded.size() * sizeof(StereoFrame)), 0);

    // Steps fall on frames 1102, 2205, ...: nothing sounds before the first.
    for (int i = 0; i < 1102; ++i) ASSERT_EQ(loaded[static_cast<size_t>(i)].left, 0) << i;
    // The highest absolute value on the left in frames from up to, but not including, to; right
    // does the same for the other side.
    auto loud = [&](int from, int to) {
        int peak = 0;
        for (int i = from; i < to; ++i) peak = std::max(peak, std::abs(loaded[static_cast<size_t>(i)].left));
        return peak;
    };
    EXPECT_GT(loud(1102, 1102 + 200), 100) << "a4 on channel 1, step 1";
    // Step 2 is the rest in pattern 1: a4 has ended (101 table samples at
    // 440 / 262 per frame) and channel 2 was stopped at step 1.
    EXPECT_EQ(loud(2205 + 100, 3308), 0);
    // Channel 2 plays e4 on step 2, square at full right: it sounds on the right only.
    auto right = [&](int from, int to) {
        int peak = 0;
        for (int i = from; i < to; ++i) peak = std::max(peak, std::abs(loaded[static_cast<size_t>(i)].right));
        return peak;
    };
    // The same frames are checked on both sides: sound here and silence on the left below together
    // show the pan, where silence alone could mean a note that never started.
    EXPECT_GT(right(2205, 2205 + 60), 100);
    EXPECT_EQ(loud(2205 + 1, 2205 + 60), 0) << "pan 100 % leaves the left silent";
}

}  // namespace
