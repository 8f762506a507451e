// SPDX-License-Identifier: MIT
// What must come out the same on every target: the tables built at start-up
// from the engine's own sine and the C library's fmod (exact in every C
// library), and the integer and floating-point
// primitives the engine leans on. On ARM `char` is unsigned, `long` is 32
// bits, 64-bit division is a library call and every double operation is
// done in software; a difference in any of them would change the sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// 64-bit FNV-1a over each double's IEEE bits, least significant byte first,
// so the hash does not depend on the host's byte order.
uint64_t hash_doubles(const double *data, size_t count) {
    uint64_t h = 0xcbf29ce484222325u;  // FNV offset basis
    for (size_t i = 0; i < count; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &data[i], sizeof bits);
        for (int byte = 0; byte < 8; ++byte) {
            h ^= (bits >> (8 * byte)) & 0xFFu;
            h *= 0x100000001b3u;  // FNV prime
        }
    }
    return h;
}

// Writes a table as exact hexadecimal floats for comparison by hand.
void write_table(const std::string &name, const double *data, size_t count) {
    std::filesystem::create_directories(TEST_OUTPUT_DIR);
    const std::string path = std::string(TEST_OUTPUT_DIR) + "/" + name + ".txt";
    if (FILE *f = std::fopen(path.c_str(), "w")) {
        for (size_t i = 0; i < count; ++i) std::fprintf(f, "%zu %a\n", i, data[i]);
        std::fclose(f);
    }
}

// Every target must reproduce these bit for bit. The sines are correctly
// rounded: the modulator's table differs from glibc's sin only at entry 27,
// sin(54 pi / 1024), which glibc rounds to the wrong neighbour (its exact
// value lies 0.4986 units in the last place from the nearest double). The
// saw's hash shows fmod.
TEST(Portability, StartUpTablesHashTheSameEverywhere) {
    auto e = make_engine(44100);
    const SynthSong *s = &e->song;
    // synth_init fills the whole sine table: positive over the first half
    // turn, negative over the second.
    for (int i = 1; i < SINE_LUT_SIZE / 2; ++i) EXPECT_GT(s->sine_lut[i], 0.0) << i;
    for (int i = SINE_LUT_SIZE / 2 + 1; i < SINE_LUT_SIZE; ++i) EXPECT_LT(s->sine_lut[i], 0.0) << i;
    struct Case {
        const char *name;
        const double *data;
        size_t size;
        uint64_t hash;
    };
    const Case cases[] = {
        {"square", s->wave_tables[WAVE_SQUARE].data(), s->wave_tables[WAVE_SQUARE].size(), 0xc1656d69b1703da5u},
        {"sine", s->wave_tables[WAVE_SINE].data(), s->wave_tables[WAVE_SINE].size(), 0xa1caf0a1bf7cb29eu},
        {"saw", s->wave_tables[WAVE_SAW].data(), s->wave_tables[WAVE_SAW].size(), 0xa8b5de8a64fd430fu},
        {"noise", s->wave_tables[WAVE_NOISE].data(), s->wave_tables[WAVE_NOISE].size(), 0x9f74a6c7a3dc44a6u},
        {"sine_lut", s->sine_lut, SINE_LUT_SIZE, 0x61b29da3aebc1299u},
    };
    const size_t sizes[] = {168, 168, 168, 44100, SINE_LUT_SIZE};
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        ASSERT_EQ(c.size, sizes[k]) << c.name;
        const uint64_t h = hash_doubles(c.data, c.size);
        EXPECT_EQ(h, c.hash) << c.name << ": hash 0x" << std::hex << h << "; table written to " << TEST_OUTPUT_DIR
                             << "/table_" << c.name << ".txt";
        if (h != c.hash) write_table(std::string("table_") + c.name, c.data, c.size);
    }
}

// volatile keeps the compiler from folding these at build time, so the
// target's own division routines and shifts are what is checked.
TEST(Portability, SixtyFourBitDivisionTruncatesTowardsZero) {
    struct Case {
        int64_t a, b, quotient, remainder;
    };
    const Case cases[] = {
        {146LL << 20, 262, 584320, 146LL * (1 << 20) - 584320LL * 262},  // a note's increment
        {-(146LL << 20), 262, -584320, -(146LL * (1 << 20) - 584320LL * 262)},
        {1976LL << 20, 262, 7908344, (1976LL << 20) - 7908344LL * 262},  // the highest note
        {-164LL << 20, 100000, -1719, (-164LL << 20) + 171900000},       // a falling slide
        {-(1LL << 31) << 20, 100000, -22517998136LL, (-(1LL << 31) << 20) + 2251799813600000LL},
        {-7, 3, -2, -1},
        {7, -3, -2, 1},
        {(1LL << 62) + 12345, 262, 17601855032165649LL, 211},
    };
    for (const Case &c : cases) {
        volatile int64_t a = c.a, b = c.b;
        EXPECT_EQ(a / b, c.quotient) << c.a << " / " << c.b;
        EXPECT_EQ(a % b, c.remainder) << c.a << " % " << c.b;
    }
}

TEST(Portability, UnsignedSixtyFourBitRemainderOfTheFrameCounter) {
    struct Case {
        uint64_t counter, echo_length, echo_pos;
    };
    const Case cases[] = {
        {8159232, 14175, 8607},  // the player's last frame, the built-in tempo's echo
        {(1ULL << 40) + 5, 14175, 12306},
        {~0ULL, 14175, 1590},
        {14174, 14175, 14174},
    };
    for (const Case &c : cases) {
        volatile uint64_t n = c.counter, m = c.echo_length;
        EXPECT_EQ(n % m, c.echo_pos) << c.counter;
    }
}

TEST(Portability, RightShiftsOfNegativeValuesRoundDown) {
    volatile int64_t phase = -171966465;  // just below -164 * 2^20
    volatile int32_t echo = -3;
    volatile int64_t minus_one = -1;
    EXPECT_EQ(phase >> 20, -165);
    EXPECT_EQ((phase + 1) >> 20, -164);
    EXPECT_EQ(minus_one >> 63, -1);
    EXPECT_EQ(echo >> 1, -2);
    EXPECT_EQ(echo >> 2, -1);
    volatile uint32_t cell = 1976;
    EXPECT_EQ(static_cast<int32_t>(cell << 20), 2071986176);
}

// Software floating point must round as the host's hardware does.
TEST(Portability, DoubleArithmeticRoundsToNearest) {
    volatile double one = 1.0, three = 3.0, tenth = 0.1, fifth = 0.2, peak = 32767.0;
    volatile double thirteen = 13.0, rate = 0.06283185307179587, length = 168.0;
    EXPECT_EQ(one / three, 0x1.5555555555555p-2);
    EXPECT_EQ(tenth + fifth, 0x1.3333333333334p-2);
    EXPECT_EQ(peak / thirteen, 0x1.3b113b13b13b1p+11);
    EXPECT_EQ((17.0 * rate) / length, 0x1.a0ad4a3627012p-8);
    double sum = 0.0;
    for (int i = 0; i < 1000; ++i) sum += 0.001 * one;
    EXPECT_EQ(sum, 0x1.0000000000003p+0);
    volatile double a = 5.5, two = 2.0, huge = 1e17;
    EXPECT_EQ(std::fmod(a, two), 1.5);
    EXPECT_EQ(std::fmod(-a, two), -1.5);
    EXPECT_EQ(std::fmod(huge, length), 40.0);  // exact, however large the argument
    volatile int64_t big = (1LL << 53) + 1;
    EXPECT_EQ(static_cast<double>(big), 0x1p+53);  // ties to even
}

TEST(Portability, DoubleToIntegerConversionTruncates) {
    struct Case {
        double v;
        int64_t truncated;
    };
    const Case cases[] = {
        {-2.9, -2},
        {2.9, 2},
        {-0.5, 0},
        {2147483647.9, 2147483647},
        {-2147483648.9, -2147483648LL},
        {-1e15 - 0.5, -1000000000000000LL},
    };
    for (const Case &c : cases) {
        volatile double v = c.v;
        EXPECT_EQ(static_cast<int64_t>(v), c.truncated) << c.v;
        if (c.truncated >= INT32_MIN && c.truncated <= INT32_MAX) {
            EXPECT_EQ(static_cast<int32_t>(v), c.truncated) << c.v;
        }
    }
}

// Bytes 0x80..0xFF are ordinary characters of a song text: where one stands,
// a plain letter gives the same tables. A loader that compared or classified
// characters as plain (signed) char would treat them as something else on
// one of the two kinds of target.
TEST(Portability, BytesAboveAsciiReadLikeLetters) {
    const char *const lines[] = {
        "bpm:140\xa0",  // a number ends at any other character
        "\xef\xbb\xbf# no comment: the line does not begin with #",
        "i1:sini,\xe4"
        "10,20,30,40,0",                  // a field without digits reads 0
        "i2:\xc3\xa4saha,10,10,10,10,0",  // an unknown wave keeps the last one
        "i3:saha,50,60,70,80,1\xb5",
        "i4:kantti,5,5,5,5,0,0,5\xb0"
        "0",  // pan 5
        "p1:c3,\xff,d3,vol,\x80"
        "50,a\xe4"
        "2,echo1",
        "p\xb9"
        "2:a4",  // no digits after "p": pattern 0
        "t1:\xe9"
        "1,p1,loop\xa0",  // "loop" must be exact
        "t2:p1",
        "t3:p0",
        "t4:p1",
        "\xe9t5:p1",  // not a track line
    };
    std::string high, plain;
    for (const char *line : lines) {
        high += line;
        high += '\n';
        for (const char *c = line; *c; ++c) plain += static_cast<unsigned char>(*c) >= 0x80 ? 'x' : *c;
        plain += '\n';
    }
    auto a = make_engine(), b = make_engine();
    std::vector<char> text_a(high.begin(), high.end()), text_b(plain.begin(), plain.end());
    text_a.push_back('\0');
    text_b.push_back('\0');
    song_load(a->song, text_a.data());
    song_load(b->song, text_b.data());
    const SynthSong &sa = a->song, &sb = b->song;

    EXPECT_EQ(sa.samples_per_step, 4725);
    EXPECT_EQ(sa.samples_per_step, sb.samples_per_step);
    EXPECT_EQ(sa.echo_length, sb.echo_length);
    EXPECT_EQ(channel_count(sa), 4);
    EXPECT_EQ(channel_count(sb), 4);
    EXPECT_EQ(std::memcmp(sa.tracks, sb.tracks, sizeof sa.tracks), 0);
    EXPECT_EQ(std::memcmp(sa.patterns, sb.patterns, sizeof sa.patterns), 0);
    EXPECT_EQ(sa.channels[4].pan, 12);  // 5 * 255 / 100
    ASSERT_EQ(start(*a), 0);
    ASSERT_EQ(start(*b), 0);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSetup &x = sa.channels[j], &y = sb.channels[j];
        const ChannelSlot &px = a->play.channels[j], &py = b->play.channels[j];
        EXPECT_EQ(x.inst_length, y.inst_length) << "channel " << j;
        EXPECT_TRUE(x.inst_samples == y.inst_samples) << "channel " << j;
        EXPECT_EQ(x.has_instrument_line, y.has_instrument_line) << "channel " << j;
        EXPECT_EQ(px.echo_buffer.size(), py.echo_buffer.size()) << "channel " << j;
        EXPECT_EQ(x.pan, y.pan) << "channel " << j;
        EXPECT_EQ(x.filter, y.filter) << "channel " << j;
        EXPECT_EQ(px.volume, py.volume) << "channel " << j;
    }
}

}  // namespace

namespace {

uint64_t hash_integers(const int32_t *data, size_t count) {
    uint64_t h = 0xCBF29CE484222325u;
    for (size_t i = 0; i < count; ++i)
        for (int byte = 0; byte < 4; ++byte) {
            h ^= (static_cast<uint32_t>(data[i]) >> (8 * byte)) & 0xFFu;
            h *= 0x100000001B3u;
        }
    return h;
}

}  // namespace

// The pitch tables of format 2 (glide, arpeggio, vibrato), built while
// loading from the series of e^x and the engine's own sine, and the sound
// of songs that use them: the same integers on every target.
TEST(Portability, PitchTablesAndTheirSoundAreTheSameEverywhere) {
    auto e = make_engine();
    const char *song =
        "format:2\nbpm:130\ni1:sini,100,0,200000,3000,0,0,40\ni2:kantti,20,0,9000,2000,0,0,60,80,duty25,vol70\n"
        "p1:c4,e5.glide3,0,0,g4.leg.vib35/13,0,0,.vib0,c4.arp3/7,0,a3.arp4/12.vib9/40,0,off\n"
        "p2:c2,0,.flt90/4,0,0,e2.flt10/3,0,0,0,0,0,0,off\nt1:p1\nt2:p2\n";
    SongReport report;
    song_load(e->song, song, &report);
    ASSERT_EQ(report.errors, 0);
    const SynthSong &s = e->song;
    ASSERT_EQ(s.vibrato_tables.size(), 2u);
    struct Case {
        const char *name;
        const int32_t *data;
        size_t size;
        uint64_t hash;
    };
    const Case cases[] = {
        {"cents", s.cents_table.data(), s.cents_table.size(), 0xa358e63d64d42ae7u},
        {"semitones", s.semitone_factors.data(), s.semitone_factors.size(), 0xc4add9c5bcec9303u},
        {"vibrato 35", s.vibrato_tables[0].data(), s.vibrato_tables[0].size(), 0x36ffff416af6f33fu},
        {"vibrato 9", s.vibrato_tables[1].data(), s.vibrato_tables[1].size(), 0xa8adf8d582172323u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hash_integers(c.data, c.size), c.hash)
            << c.name << ": hash 0x" << std::hex << hash_integers(c.data, c.size);
    ASSERT_EQ(start(*e), 0);
    std::vector<StereoFrame> out(4096 * 24);
    ASSERT_EQ(synth_render(e->play, out.data(), static_cast<int>(out.size())), 0);
    std::vector<int32_t> samples;
    for (const StereoFrame &f : out) samples.push_back(f.left), samples.push_back(f.right);
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1000) << "the song sounds";
    const uint64_t h = hash_integers(samples.data(), samples.size());
    EXPECT_EQ(h, 0x916525c31c2aaec1u) << "stream: hash 0x" << std::hex << h;
}

// The levels come from integer filtering with taps made from the engine's
// own sine: the same integers on every target, and the smooth sound too.
TEST(Portability, SmoothLevelsAndTheirSoundAreTheSameEverywhere) {
    StartedSong l = start_song(
        "format:2\nbpm:140\ni1:saha,30,100,3000,2000,0,0,50,0,smooth\n"
        "i2:kantti,5,0,2000,900,150,-3,60,40,duty30,smooth\n"
        "p1:c3,0,e5.glide2,0,g6.vib40/9,0,c1.arp7/24,0,off\np2:a2,0,a4,.flt70/3,0,b6,0,0,off\nt1:p1\nt2:p2\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    const ChannelSetup &a = l.e->song.channels[1], &b = l.e->song.channels[2];
    ASSERT_FALSE(a.smooth_samples.empty());
    EXPECT_EQ(hash_integers(a.smooth_samples.data(), a.smooth_samples.size()), 0x14abbce1b7f02ae8u)
        << std::hex << hash_integers(a.smooth_samples.data(), a.smooth_samples.size());
    EXPECT_EQ(hash_integers(b.smooth_samples.data(), b.smooth_samples.size()), 0x5301b00d714bd5aeu)
        << std::hex << hash_integers(b.smooth_samples.data(), b.smooth_samples.size());
    const std::vector<StereoFrame> out = render_frames(*l.e, 120000);
    std::vector<int32_t> samples;
    for (const StereoFrame &f : out) samples.push_back(f.left), samples.push_back(f.right);
    EXPECT_EQ(hash_integers(samples.data(), samples.size()), 0x3bb1ae7ce803b811u)
        << std::hex << hash_integers(samples.data(), samples.size());
}
