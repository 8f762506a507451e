// SPDX-License-Identifier: MIT
// Smooth playback (the format 2 instrument option "smooth"): what a
// listener hears of a saw at every note from c3 to b6, the energy off its
// harmonic series, measured on the mixer's taps with FFTW; and what the
// levels hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#ifdef HAVE_FFTW
#include <fftw3.h>
#endif

#include "test_util.hpp"

namespace {

constexpr int STEP_FRAMES = 22051;    // bpm:30 (samples_per_step 22050, and the step's own frame)
constexpr int SETTLE = 4096;          // frames after the note's start left out: its attack
constexpr int WINDOW = 16384;         // frames measured
constexpr int LOBE = 8;               // bins either side of a harmonic counted as it (the window's lobe is 4)
constexpr double BASE_PITCH = 262.5;  // Hz played by an advance of one entry a frame (44100 / 168)

// Every note from c3 to b6 in a step of its own, a saw held through it.
std::string saw_notes(const char *option) {
    std::string cells;
    static const char *names[] = {"c", "C", "d", "D", "e", "f", "F", "g", "G", "a", "A", "b"};
    for (int octave = 3; octave <= 6; ++octave)
        for (const char *name : names) cells += (cells.empty() ? "" : ",") + std::string(name) + std::to_string(octave);
    return std::string("format:2\nbpm:30\ni1:saha,1,0,200000,1,0,0,100,0") + option + "\np1:" + cells + "\nt1:p1\n";
}

#ifdef HAVE_FFTW
// The share of the energy of `v` that lies off the harmonics of f0 (and
// off 0 Hz), in dB, through a 4-term Blackman-Harris window (side lobes
// below -92 dB).
double off_harmonic_db(const std::vector<double> &v, double f0) {
    const int n = static_cast<int>(v.size());
    std::vector<double> in(v.size());
    std::vector<fftw_complex> out(v.size() / 2 + 1);
    for (int i = 0; i < n; ++i) {
        const double t = 2.0 * std::numbers::pi * i / n;
        in[static_cast<size_t>(i)] = v[static_cast<size_t>(i)] *
            (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t));
    }
    fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    const double bin_hz = 44100.0 / n;
    double all = 0.0, off = 0.0;
    for (size_t b = 0; b < out.size(); ++b) {
        const double power = out[b][0] * out[b][0] + out[b][1] * out[b][1];
        const double hz = static_cast<double>(b) * bin_hz;
        const double nearest = std::round(hz / f0) * f0;
        all += power;
        if (std::fabs(hz - nearest) > LOBE * bin_hz) off += power;
    }
    return 10.0 * std::log10(off / all);
}

// Each note's share off its harmonics, from the channel's right side.
std::vector<double> off_harmonic_by_note(const char *option) {
    StartedSong l = start_song(saw_notes(option));
    EXPECT_EQ(l.report.errors, 0) << describe(l.report);
    const int notes = 48;
    const std::vector<int32_t> right = channel_right(*l.e, 1, (notes + 1) * STEP_FRAMES);
    std::vector<double> db;
    for (int k = 0; k < notes; ++k) {
        const int32_t f = l.e->song.notes.entry[24 + k].value;  // c3 is the note table's entry 24
        const double f0 =
            static_cast<double>((int64_t{f} << PHASE_FRAC_BITS) / 262) / (1 << PHASE_FRAC_BITS) * BASE_PITCH;
        const size_t from = static_cast<size_t>(k + 1) * STEP_FRAMES + SETTLE;  // cell k plays from step k + 1
        db.push_back(off_harmonic_db(std::vector<double>(right.begin() + static_cast<long>(from),
                                                         right.begin() + static_cast<long>(from + WINDOW)),
                                     f0));
    }
    return db;
}

// The table read as it is puts images and aliases between the harmonics
// (-24.5 dB at c3, worse higher up); smooth playback keeps everything off
// them below -40 dB at every note.
TEST(Smooth, SawStaysOnItsHarmonicsFromC3ToB6) {
    const std::vector<double> plain = off_harmonic_by_note(""), smooth = off_harmonic_by_note(",smooth");
    ASSERT_EQ(smooth.size(), 48u);
    EXPECT_GT(plain.front(), -30.0) << "c3 read as it is";
    EXPECT_GT(plain.back(), -20.0) << "b6 read as it is";
    double worst = -1000.0;
    for (size_t k = 0; k < smooth.size(); ++k) {
        EXPECT_LT(smooth[k], -40.0) << "note " << k << " above c3 (plain: " << plain[k] << " dB)";
        worst = std::max(worst, smooth[k]);
    }
    RecordProperty("worst_off_harmonic_db", std::to_string(worst));
    if (std::getenv("SMOOTH_PRINT") != nullptr)
        for (size_t k = 0; k < smooth.size(); ++k) printf("%zu %.1f %.1f\n", k, plain[k], smooth[k]);
}
#endif

// A smooth instrument's levels hold the instrument itself below c4: a
// constant passes as it is, and level 0 has the instrument's own entries
// at its even positions within rounding.
TEST(Smooth, LevelsKeepTheInstrument) {
    StartedSong l = start_song("format:2\nbpm:120\ni1:sini,0,0,20000,0,0,0,50,0,smooth\np1:c3\nt1:p1\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    const ChannelSetup &c = l.e->song.channels[1];
    int32_t most = 0;
    for (int32_t i = 100; i < 19000; ++i)
        most = std::max(most,
                        std::abs(c.smooth_samples[static_cast<size_t>(c.smooth_start[0] + 2 * i)] -
                                 c.inst_samples[static_cast<size_t>(i)]));
    EXPECT_LE(most, 2) << "a 262 Hz sine is far inside every level's band";
    auto plain = start_song("format:2\nbpm:120\ni1:sini,0,0,20000,0,0,0,50,0\np1:c3\nt1:p1\n");
    EXPECT_TRUE(plain.e->song.channels[1].smooth_samples.empty());
}

}  // namespace
