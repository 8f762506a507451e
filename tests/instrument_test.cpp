// SPDX-License-Identifier: MIT
// The instrument renderer: sample values of small instruments, ring
// modulation, pitch slide, and extreme instruments that must stay in range.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

struct Instrument {
    int wave, A, D, S, R, M, P;
};

// Renders into channel 1 with the buffer size the loader gives it.
std::vector<int32_t> render(SynthSong &s, const Instrument &i, double *final_amp = nullptr) {
    ChannelSetup &c = s.channels[1];
    const int64_t length = int64_t{i.A} + i.D + i.S + i.R + 1;
    c.inst_samples.assign(static_cast<size_t>(length + (i.A == 0 && i.R == 0 ? 1 : 0)), 0);
    c.inst_length = static_cast<int32_t>(length);
    const double amp = instrument_render(s, 1, i.wave, i.A, i.D, i.S, i.R, i.M, i.P);
    if (final_amp) *final_amp = amp;
    return c.inst_samples;
}

std::vector<int32_t> head(const std::vector<int32_t> &v, size_t n) {
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size()))};
}

TEST(InstrumentRender, KnownSamples) {
    const std::vector<int32_t> sine10 = {0,     122,   489,   1100,  1953, 3045, 4374, 5936, 7726, 9740,
                                         11971, 11792, 11373, 10717, 9830, 8716, 7383, 5837, 4085, 2137};
    std::vector<int32_t> sine_decay = sine10;
    for (int32_t v : {0, -2316, -4803, -7450, -10247}) sine_decay.push_back(v);
    std::vector<int32_t> sine_release = sine10;
    sine_release.push_back(0);

    struct Case {
        const char *what;
        Instrument inst;
        std::vector<int32_t> first;  // the first samples
        size_t entries;              // buffer entries
    };
    const Case cases[] = {
        {"square attack", {WAVE_SQUARE, 4, 0, 0, 1, 0, 0}, {0, -8191, -16383, -24575, -32767, 0}, 6},
        {"sine attack and release", {WAVE_SINE, 10, 0, 0, 10, 0, 0}, sine_release, 21},
        {"decay through zero", {WAVE_SINE, 10, 20, 0, 10, 0, 0}, sine_decay, 41},
        {"falling sine (i1)", {WAVE_SINE, 13, 12, 30, 3600, 0, -50}, {0, 94, 188, 565, 1128}, 3656},
        {"ring-modulated square (i4)",
         {WAVE_SQUARE, 20, 60, 200, 1500, 5, 0},
         {0, 0, 0, 0, -40, -50, -60, -140, -160, -180, -301, -331},
         1781},
        {"backwards modulator",
         {WAVE_SQUARE, 20, 60, 200, 1500, -5, 0},
         {0, 0, 0, 0, 40, 50, 60, 140, 160, 180, 301, 331},
         1781},
        // A = 0 counts as 1: one silent sample, then the decay from full scale.
        {"no attack", {WAVE_SQUARE, 0, 2, 0, 1, 0, 0}, {0, -32767, 0, 32767}, 4},
        // A and R both 0: one sample more than inst_length, never played.
        {"no attack, no release", {WAVE_SQUARE, 0, 1, 1, 0, 0, 0}, {0, -32767, 0, 0}, 4},
    };
    for (const Case &c : cases) {
        auto e = make_engine();
        double amp = 1.0;
        const auto out = render(e->song, c.inst, &amp);
        EXPECT_EQ(out.size(), c.entries) << c.what;
        EXPECT_EQ(head(out, c.first.size()), c.first) << c.what;
        EXPECT_NEAR(amp, 0.0, 1e-8) << c.what << ": the release ends at 0";
        if (c.inst.A > 0 && c.inst.R > 0) {
            EXPECT_EQ(out.back(), 0) << c.what << ": trailing zero";
        }
    }
}

TEST(InstrumentRender, FallingSineEndsInSilence) {
    auto e = make_engine();
    double amp = 1.0;
    const auto out = render(e->song, {WAVE_SINE, 13, 12, 30, 3600, 0, -50}, &amp);
    ASSERT_EQ(out.size(), 3656u);
    EXPECT_NEAR(amp, 0.0, 1e-9);
    EXPECT_NE(out[3000], 0);
    EXPECT_EQ(out[3655], 0);
}

TEST(InstrumentRender, NoiseIsReadAcrossTheWholeSecond) {
    auto e = make_engine();
    const auto out = render(e->song, {WAVE_NOISE, 1, 0, 400, 1, 0, 0});
    const auto &noise = e->song.wave_tables[WAVE_NOISE];
    for (size_t n : {1u, 167u, 168u, 300u, 400u}) EXPECT_EQ(out[n], static_cast<int32_t>(noise[n] * 32767.0)) << n;
}

TEST(FastSin, TableLookupWrapsNegativeAngles) {
    auto e = make_engine();
    const SynthSong &s = e->song;
    // synth_init builds the table; fast_sin only reads it.
    EXPECT_EQ(s.sine_lut[256], 1.0) << "built before the first fast_sin";
    EXPECT_EQ(fast_sin(s, 0.0), 0.0);
    EXPECT_EQ(fast_sin(s, 1.5708), 1.0) << "entry 256 is sin(pi / 2)";
    // -1.63 entries truncates to -1, whose low ten bits are entry 1023.
    EXPECT_EQ(fast_sin(s, -0.01), s.sine_lut[1023]);
    EXPECT_LT(s.sine_lut[1023], 0.0);
    EXPECT_EQ(fast_sin(s, -0.001), 0.0) << "-0.16 truncates to 0";
    // Far beyond the 32-bit range the index is still the low ten bits.
    EXPECT_EQ(fast_sin(s, 1e12), s.sine_lut[static_cast<int64_t>(1e12 * 162.97466172610083) & 1023]);
}

// Instruments far outside musical use: samples saturate, read positions and
// modulator angles beyond 32 bits wrap into the tables; nothing is read or
// written outside a buffer (the sanitizer build checks that).
TEST(InstrumentRender, ExtremeInstrumentsStayInRange) {
    const Instrument cases[] = {
        {WAVE_SQUARE, 1, 300000, 0, 1, 0, 0},         // decay to about -9.8e9: saturates
        {WAVE_SAW, 1, 200000, 10, 100, 0, -1000000},  // read step turns strongly negative
        {WAVE_NOISE, 1, 100000, 0, 1, 0, -1000000},   // negative positions in the noise
        {WAVE_SINE, 100, 0, 1000000, 1, 0, 1000000},  // positions far beyond 2^31
        {WAVE_SINE, 100, 0, 10000, 1, INT_MAX, 0},    // modulator angle beyond 2^31 entries
        {WAVE_SINE, 100, 0, 10000, 1, INT_MIN, INT_MIN},
    };
    for (const Instrument &i : cases) {
        auto e = make_engine();
        const auto out = render(e->song, i);
        ASSERT_FALSE(out.empty());
    }
    auto e = make_engine();
    const auto out = render(e->song, cases[0]);
    EXPECT_EQ(out[200000], INT32_MAX) << "square low half times a large negative amplitude";
}

TEST(InstrumentRender, NeverWritesPastTheBufferItIsGiven) {
    auto e = make_engine();
    SynthSong &s = e->song;
    ChannelSetup &c = s.channels[2];
    c.inst_samples.assign(10, 7);
    instrument_render(s, 2, WAVE_SINE, 100, 100, 100, 100, 0, 0);
    EXPECT_EQ(c.inst_samples.size(), 10u);
    c.inst_samples.clear();
    instrument_render(s, 2, WAVE_SINE, 100, 100, 100, 100, 0, 0);
    instrument_render(s, 99, WAVE_SINE, 1, 1, 1, 1, 0, 0);  // no such channel
    instrument_render(s, 2, 7, 1, 1, 1, 1, 0, 0);           // no such wave
}

}  // namespace
