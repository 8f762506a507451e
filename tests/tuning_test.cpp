// SPDX-License-Identifier: MIT
// How true the notes are, measured: each note c1..b6 is played on a sine
// and its frequency counted from the rendered frames, then held against
// equal temperament at a4 = 440 Hz. The README's tuning figures are these.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/model/vocabulary.hpp"
#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

constexpr int SKIP_FRAMES = 2000;          // past the attack
constexpr int MEASURE_FRAMES = 2 * 44100;  // 2 s: 64 periods of c1

// The frequency of a note's sine, from the first and last rising zero
// crossings of its right side, each placed between its two frames.
double measured_hz(const char *note) {
    auto e = make_engine();
    SongReport r;
    const std::string text = std::string("bpm:140\ni1:sini,1,0,1000000,1,0,0,100\np1:") + note + ",0\nt1:p1\n";
    EXPECT_EQ(song_load(e->song, text.c_str(), &r), 0) << describe(r);
    const std::vector<StereoFrame> f = render_frames(*e, 4725 + SKIP_FRAMES + MEASURE_FRAMES);
    double first = -1, last = -1;
    int periods = -1;
    for (size_t i = 4725 + SKIP_FRAMES; i < f.size(); ++i) {
        const double a = f[i - 1].right, b = f[i].right;
        if (!(a < 0 && b >= 0)) continue;
        const double at = static_cast<double>(i - 1) + (-a) / (b - a);
        if (first < 0) first = at;
        last = at;
        ++periods;
    }
    return periods > 0 ? periods * 44100.0 / (last - first) : 0.0;
}

// Equal temperament: a4, note 45 counted from c1, is 440 Hz.
double true_hz(int index) { return 440.0 * std::pow(2.0, (index - 45) / 12.0); }

double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

// The note furthest from true pitch in each octave.
struct Worst {
    double cents = 0;
    std::string note;
};

TEST(Tuning, TheNotesMeasureAsTheReadmeSays) {
    Worst worst[OCTAVES + 1];
    double a4 = 0, c3 = 0, c3_hz = 0, d_sharp1_hz = 0;
    for (int i = 0; i < NOTE_WORDS; ++i) {
        const PatternWord &w = PATTERN_WORDS[static_cast<size_t>(i)];
        const double hz = measured_hz(w.spelling);
        const double off = cents(hz, true_hz(i));
        Worst &o = worst[w.octave];
        if (std::fabs(off) > std::fabs(o.cents)) o = {off, w.spelling};
        if (std::string(w.spelling) == "a4") a4 = hz;
        if (std::string(w.spelling) == "c3") {
            c3 = off;
            c3_hz = hz;
        }
        if (std::string(w.spelling) == "D1") d_sharp1_hz = hz;
    }
    // a4: 440 Hz in the note table, played 262.5 / 262 sharp (the
    // instruments are made at 262.5 Hz, the pitch is divided by 262).
    EXPECT_NEAR(a4, 440.84, 0.005);
    EXPECT_NEAR(cents(a4, 440.0), 3.3, 0.05);
    EXPECT_NEAR(c3, -7.5, 0.05);
    EXPECT_NEAR(c3_hz, 130.25, 0.005);       // true pitch 130.81 Hz
    EXPECT_NEAR(d_sharp1_hz, 38.07, 0.005);  // true pitch 38.89 Hz
    const struct {
        int octave;
        double cents;  // the README's figure for the octave's worst note
        const char *note;
    } readme[] = {{1, -36.8, "D1"}, {2, -14.2, "D2"}, {3, -7.5, "c3"}, {4, 3.7, ""}, {5, 3.7, ""}, {6, 4.1, ""}};
    for (const auto &b : readme) {
        SCOPED_TRACE("octave " + std::to_string(b.octave) + ": " + worst[b.octave].note);
        EXPECT_NEAR(worst[b.octave].cents, b.cents, 0.05);
        if (*b.note != '\0') {
            EXPECT_EQ(worst[b.octave].note, b.note);
        }
    }
}

}  // namespace
