// SPDX-License-Identifier: MIT
// Format 2 cells that move a note: glide, legato, vibrato, arpeggio and
// filter sweeps, each measured on the sound of a tiny song (pitch from the
// sine's zero crossings, level from its peaks), and the instrument options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_util.hpp"

namespace {

// The frames, with a fraction, where the wave crosses 0 upwards.
std::vector<double> upward_crossings(const std::vector<int32_t> &v, size_t from, size_t to) {
    std::vector<double> at;
    for (size_t i = from + 1; i < to && i < v.size(); ++i)
        if (v[i - 1] < 0 && v[i] >= 0)
            at.push_back(static_cast<double>(i - 1) + static_cast<double>(-v[i - 1]) / (v[i] - v[i - 1]));
    return at;
}

// The pitch heard between two frames, in cents above a note of `hz`: the
// period of the crossings inside, fitted by least squares (the sine table
// is read without interpolation, so each crossing is a little off, and a
// fit of all of them is steadier than the first and last). The table holds one
// period in 168 samples, read one per frame at 262 Hz: a note of f Hz
// sounds at f * (44100 / 168) / 262.
double heard_cents(const std::vector<int32_t> &v, size_t from, size_t to, double hz) {
    const std::vector<double> at = upward_crossings(v, from, to);
    if (at.size() < 2) return -100000.0;
    const double n = static_cast<double>(at.size());
    double sum_k = 0, sum_t = 0, sum_kk = 0, sum_kt = 0;
    for (size_t k = 0; k < at.size(); ++k) {
        const double kk = static_cast<double>(k);
        sum_k += kk, sum_t += at[k], sum_kk += kk * kk, sum_kt += kk * at[k];
    }
    const double period = (n * sum_kt - sum_k * sum_t) / (n * sum_kk - sum_k * sum_k);
    const double heard = 44100.0 / period;
    return 1200.0 * std::log2(heard / (hz * (44100.0 / 168.0) / 262.0));
}

int32_t loudest(const std::vector<int32_t> &v, size_t from, size_t to) {
    int32_t most = 0;
    for (size_t i = from; i < to && i < v.size(); ++i) most = std::max(most, std::abs(v[i]));
    return most;
}

// 120 bpm: 5512 frames to step 0, then 5513 per step.
constexpr size_t STEP = 5513;
constexpr size_t step_frame(size_t k) { return 5512 + k * STEP; }
constexpr const char *SINE = "i1:sini,10,0,400000,10,0,0,100\n";

// ---- glide and legato -------------------------------------------------------------

struct GlideCase {
    const char *from;
    double from_hz;
    const char *to;
    double to_hz;
    int steps;
};

// The pitch moves in a straight line in cents from step 1 to the step
// `steps` later, and stays there. It lands on the line at each step; in
// between the increment moves in a straight line, which strays from the
// line in cents by at most 1200 log2(((1 + r) / 2) / sqrt(r)) for a ratio
// r per step (6.5 cents for a quarter of an octave per step, 0.4 for two
// semitones); measuring over a window adds up to 3.
TEST(Format2Motion, GlideIsAStraightLineInCents) {
    const GlideCase cases[] = {
        {"c4", 261, "c5", 523, 4}, {"a4", 440, "e4", 329, 2}, {"c3", 130, "C3", 138, 1},
        {"g5", 784, "g3", 196, 8}, {"c4", 261, "d4", 293, 1},
    };
    for (const GlideCase &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to + " over " + std::to_string(c.steps));
        std::string cells = std::string(c.from) + "," + c.to + ".glide" + std::to_string(c.steps);
        for (int k = 0; k < c.steps + 2; ++k) cells += ",0";
        StartedSong l = start_song(std::string("format:2\nbpm:120\n") + SINE + "p1:" + cells + "\nt1:p1\n");
        ASSERT_EQ(l.report.errors, 0) << describe(l.report);
        const size_t end = step_frame(static_cast<size_t>(c.steps) + 2);
        const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(end));
        const double span = 1200.0 * std::log2(c.to_hz / c.from_hz);
        const double r = std::exp2(std::abs(span) / 1200.0 / c.steps);
        const double straying = 1200.0 * std::log2(((1.0 + r) / 2.0) / std::sqrt(r)) + 3.0;
        EXPECT_NEAR(heard_cents(v, step_frame(0) + 200, step_frame(1), c.from_hz), 0.0, 1.0) << "before the glide";
        // Ten periods of the lower note at least: the sine table is read
        // without interpolation, so single crossings are a little off.
        const size_t window = std::max(STEP / 8, static_cast<size_t>(10 * 44100 / std::min(c.from_hz, c.to_hz)));
        for (size_t at = step_frame(1); at + window <= step_frame(static_cast<size_t>(c.steps) + 1); at += window) {
            const double middle = static_cast<double>(at + window / 2 - step_frame(1));
            const double along = std::min(1.0, middle / static_cast<double>(static_cast<size_t>(c.steps) * STEP));
            EXPECT_NEAR(heard_cents(v, at, at + window, c.from_hz), span * along, straying)
                << "frame " << at - step_frame(1) << " of the glide";
        }
        EXPECT_NEAR(heard_cents(v, step_frame(static_cast<size_t>(c.steps) + 1), end, c.to_hz), 0.0, 1.0)
            << "the note it glides to";
        EXPECT_EQ(l.e->play.channels[1].slide, 0) << "no slide runs on after the glide";
        EXPECT_EQ(l.e->play.gains[1].glide_steps, 0);
    }
}

// Legato: the new pitch at once, without the note's attack again; a note
// struck anew starts from silence.
TEST(Format2Motion, LegatoChangesPitchWithoutRestarting) {
    for (const bool legato : {true, false}) {
        SCOPED_TRACE(legato ? "legato" : "struck");
        StartedSong l = start_song(std::string("format:2\nbpm:120\ni1:sini,2000,0,400000,10,0,0,100\np1:c4,") +
                                   (legato ? "g4.leg" : "g4") + ",0\nt1:p1\n");
        ASSERT_EQ(l.report.errors, 0) << describe(l.report);
        const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(step_frame(2)));
        EXPECT_NEAR(heard_cents(v, step_frame(1) + 300, step_frame(2), 392), 0.0, 1.0);
        const int32_t before = loudest(v, step_frame(1) - 200, step_frame(1));
        const int32_t after = loudest(v, step_frame(1), step_frame(1) + 200);
        if (legato)
            EXPECT_GE(after, before * 95 / 100) << "the level goes on";
        else
            EXPECT_LT(after, before / 4) << "a new attack";
    }
}

// ---- vibrato ---------------------------------------------------------------------

// .vibD/R: the pitch swings D cents either side of the note, up first, R
// times in 16 steps, from the note's step on. Measured over windows of
// twelve periods, each against the mean of D sin over the same window.
TEST(Format2Motion, VibratoSwingsByItsDepthInCents) {
    const struct {
        int depth;
        int rate;  // cycles per 16 steps
    } cases[] = {{50, 16}, {20, 8}, {100, 8}, {8, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " cents, " + std::to_string(c.rate) + " per 16 steps");
        StartedSong l = start_song(std::string("format:2\nbpm:120\n") + SINE + "p1:a4.vib" + std::to_string(c.depth) +
                                   "/" + std::to_string(c.rate) + ",0,0,0,0\nt1:p1\n");
        ASSERT_EQ(l.report.errors, 0) << describe(l.report);
        const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(step_frame(4)));
        const double cycle = 16.0 * STEP / c.rate;  // frames
        const size_t window = 12 * 100;             // a4 sounds at 440.8 Hz
        double high = -1e9, low = 1e9, most = 0;
        for (size_t at = step_frame(0); at + window < step_frame(4); at += window / 3) {
            const double a0 = 2 * std::numbers::pi * static_cast<double>(at - step_frame(0)) / cycle;
            const double a1 = 2 * std::numbers::pi * static_cast<double>(at + window - step_frame(0)) / cycle;
            const double expected = c.depth * (std::cos(a0) - std::cos(a1)) / (a1 - a0);
            const double heard = heard_cents(v, at, at + window, 440);
            ASSERT_NEAR(heard, expected, 3.0 + c.depth * 0.03) << "frame " << at - step_frame(0);
            most = std::max(most, expected);
            high = std::max(high, heard);
            low = std::min(low, heard);
        }
        EXPECT_GT(most, c.depth * 0.8) << "the windows see most of the swing";
        EXPECT_GT(high, most * 0.9) << "swings up by its depth";
        EXPECT_LT(low, -most * 0.9) << "and down";
    }
}

// ---- arpeggio --------------------------------------------------------------------

// .arp4/7: the note, a major third and a fifth above, twice round in each
// step, each a sixth of it; .arp0 ends it, and so does a new note.
TEST(Format2Motion, ArpeggioPlaysItsNotesInTurn) {
    StartedSong l =
        start_song(std::string("format:2\nbpm:120\n") + SINE + "p1:c4.arp4/7,0,.arp0,e4.arp3/12,c4\nt1:p1\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(step_frame(5)));
    const size_t part = STEP / 6;
    const struct {
        size_t step;
        double hz;
        double cents[6];
    } steps[] = {
        {0, 261, {0, 400, 700, 0, 400, 700}},   {1, 261, {0, 400, 700, 0, 400, 700}}, {2, 261, {0, 0, 0, 0, 0, 0}},
        {3, 329, {0, 300, 1200, 0, 300, 1200}}, {4, 261, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto &s : steps)
        for (size_t k = 0; k < 6; ++k) {
            const size_t from = step_frame(s.step) + k * part + part / 8;
            EXPECT_NEAR(heard_cents(v, from, from + part * 3 / 4, s.hz), s.cents[k], 3.0)
                << "step " << s.step << ", part " << k;
        }
}

// ---- filter sweep ------------------------------------------------------------------

// .flt0/90/4 on a saw: the filter amount lands on 0, 57, 114, 171 and 229
// at the steps, and each step is quieter than the one before.
TEST(Format2Motion, FilterSweepsToItsTarget) {
    StartedSong l = start_song("format:2\nbpm:120\ni1:saha,10,0,400000,10,0,0,100\np1:c5.flt0/90/4,0,0,0,0,0\nt1:p1\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(step_frame(0)) + 1);
    int32_t last_level = 1 << 30;
    for (int k = 0; k <= 5; ++k) {
        SCOPED_TRACE("step " + std::to_string(k));
        EXPECT_EQ(l.e->play.gains[1].filter, std::min(k, 4) * 229 / 4);
        const std::vector<int32_t> step = channel_right(*l.e, 1, static_cast<int>(STEP));
        const int32_t level = loudest(step, STEP - 400, STEP);
        if (k <= 4) {
            EXPECT_LT(level, last_level);
        } else {
            EXPECT_NEAR(level, last_level, last_level / 50) << "held at the target";
        }
        last_level = level;
    }
}

// ---- instrument options ------------------------------------------------------------

// dutyN: the square is high for N % of each period; without the option
// (or with duty50) it is the song's square, half and half.
TEST(Format2Motion, PulseWidthIsTheSharePeriodHigh) {
    const struct {
        const char *option;
        double high;  // share of the frames above 0
    } cases[] = {{"", 0.5}, {",duty50", 0.5}, {",duty25", 0.25}, {",duty10", 0.1}, {",duty90", 0.9}};
    std::vector<int32_t> plain;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        StartedSong l = start_song(std::string("format:2\nbpm:120\ni1:kantti,0,0,400000,10,0,0,100") + c.option +
                                   "\np1:c4,0\nt1:p1\n");
        ASSERT_EQ(l.report.errors, 0) << describe(l.report);
        const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(step_frame(1)));
        int high = 0, low = 0;
        for (size_t i = step_frame(0) + 10; i < step_frame(1); ++i) (v[i] > 0 ? high : low) += v[i] != 0 ? 1 : 0;
        EXPECT_NEAR(static_cast<double>(high) / (high + low), c.high, 0.01);
        if (c.option[0] == '\0') plain = v;
        if (std::string(c.option) == ",duty50") {
            EXPECT_EQ(v, plain) << "duty50 is the plain square";
        }
    }
}

// volN: the channel starts at N % instead of full; a cell's volume still
// sets it.
TEST(Format2Motion, DefaultVolumeStartsTheChannel) {
    StartedSong full = start_song(std::string("format:2\nbpm:120\n") + SINE + "p1:a4,0,a4.vol100\nt1:p1\n");
    StartedSong half =
        start_song("format:2\nbpm:120\ni1:sini,10,0,400000,10,0,0,100,vol50\np1:a4,0,a4.vol100\nt1:p1\n");
    ASSERT_EQ(half.report.errors, 0) << describe(half.report);
    const std::vector<int32_t> a = channel_right(*full.e, 1, static_cast<int>(step_frame(3)));
    const std::vector<int32_t> b = channel_right(*half.e, 1, static_cast<int>(step_frame(3)));
    const int32_t loud = loudest(a, step_frame(0) + 100, step_frame(1));
    EXPECT_NEAR(loudest(b, step_frame(0) + 100, step_frame(1)), loud * 127 / 255, 2);
    EXPECT_EQ(loudest(b, step_frame(2) + 100, step_frame(3)), loudest(a, step_frame(2) + 100, step_frame(3)));
}

// declickN: a note cut by a new one, or by a stop, fades out over N
// samples beside the new note fading in, so no sample steps further than
// the wave's own steps and the crossfade's share of the level, peak / N
// for each of the two; without the option the cut jumps.
int32_t largest_step(const std::vector<int32_t> &v, size_t from, size_t to) {
    int32_t most = 0;
    for (size_t i = from + 1; i < to && i < v.size(); ++i) most = std::max(most, std::abs(v[i] - v[i - 1]));
    return most;
}

TEST(Format2Motion, DeclickRampsACutNote) {
    for (const char *cut : {"e4", ".stop"}) {
        for (const bool ramp : {true, false}) {
            SCOPED_TRACE(std::string(cut) + (ramp ? " with declick200" : " without"));
            StartedSong l = start_song(std::string("format:2\nbpm:120\ni1:sini,0,0,400000,10,0,0,100") +
                                       (ramp ? ",declick200" : "") + "\np1:a4," + cut + ",0\nt1:p1\n");
            ASSERT_EQ(l.report.errors, 0) << describe(l.report);
            const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(step_frame(2)));
            const int32_t own = largest_step(v, step_frame(1) - 200, step_frame(1));
            const int32_t peak = loudest(v, step_frame(1) - 200, step_frame(1));
            const int32_t at_cut = largest_step(v, step_frame(1) - 1, step_frame(1) + 400);
            if (ramp) {
                EXPECT_LE(at_cut, own + 2 * peak / 200 + 1);
                EXPECT_EQ(l.e->play.gains[1].tail_phase, SILENT) << "the tail is over";
            } else {
                EXPECT_GT(at_cut, 4 * own) << "a cut in one sample";
            }
        }
    }
}

// Options come after the numbers of a format 2 line; a wrong one is named
// with what to write. Without the line, a letter field is read as before.
TEST(Format2Motion, InstrumentOptionsAreNamed) {
    const struct {
        const char *text;
        bool error;
        const char *part;
    } cases[] = {
        {"format:2\nbpm:120\ni1:kantti,0,0,100,10,0,duty0\n", true, "1..99 % of the period"},
        {"format:2\nbpm:120\ni1:sini,0,0,100,10,0,duty25\n", false, "shapes only the square"},
        {"format:2\nbpm:120\ni1:kantti,0,0,100,10,0,vol2000\n", true, "0..1000 %"},
        {"format:2\nbpm:120\ni1:kantti,0,0,100,10,0,wide\n", true, "the options are dutyN"},
        {"format:2\nbpm:120\ni1:kantti,0,0,100,10,0,declick0\n", true, "the de-click ramp is 1..4410 samples"},
        {"format:2\nbpm:120\ni1:kantti,0,0,100,10,0,duty25,50\n", true, "comes after an option"},
        {"format:2\nbpm:120\ni1:saha,0,0,100,10,0,smooth2\n", true, "takes no number; write \"smooth\""},
        {"format:2\nbpm:120\ni1:saha,0,0,100,10,0,smoth\n", true, "smooth (band-limited"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SongReport r;
        auto e = make_engine();
        song_load(e->song, c.text, &r);
        bool found = false;
        for (const Diagnostic &d : r.entries)
            found = found ||
                ((d.severity == SEVERITY_ERROR) == c.error && d.line == 3 &&
                 d.message.find(c.part) != std::string::npos);
        EXPECT_TRUE(found) << describe(r);
    }
    auto e = make_engine();
    song_load(e->song, "bpm:120\ni1:kantti,0,0,100,10,0,0,50,0,duty25\n");
    EXPECT_EQ(e->song.channels[1].duty, 0) << "no options without the format line";
}

}  // namespace
