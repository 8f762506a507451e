// SPDX-License-Identifier: MIT
// The fast mixer (synth_render) against the plain per-frame loop
// (synth_render_reference), the fast mixer with a mix mask
// (synth_render_masked) against the split one with the same mask, and the
// load phase's instrument renderer against a plain transcription of its
// algorithm: every frame, every rendered sample and the whole playback
// state afterwards must be the same, bit for bit, on the built-in song, the
// stress song, small songs made to hit each shortcut and each boundary of
// the fast paths, and random states.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// ---- twin engines ------------------------------------------------------------

// A song loaded from its text, and its playback started.
std::unique_ptr<TestEngine> load_song(const std::string &song) {
    auto e = make_engine();
    song_load(e->song, song.c_str());
    EXPECT_EQ(start(*e), 0);
    return e;
}

std::string differs(const char *what, int j, long long a, long long b) {
    std::ostringstream out;
    out << what;
    if (j >= 0) out << " of channel " << j;
    out << ": fast " << a << ", reference " << b;
    return out.str();
}

// Every field of a playback.
::testing::AssertionResult same_state(const SynthPlayback &f, const SynthPlayback &r) {
    if (f.song != r.song) return ::testing::AssertionFailure() << "the playbacks play different songs";
    const struct {
        const char *what;
        long long a, b;
    } globals[] = {
        {"step_countdown", f.step_countdown, r.step_countdown},
        {"echo_pos", f.echo_pos, r.echo_pos},
        {"sample_counter", static_cast<long long>(f.sample_counter), static_cast<long long>(r.sample_counter)},
        {"samples_per_step", f.samples_per_step, r.samples_per_step},
    };
    for (const auto &g : globals)
        if (g.a != g.b) return ::testing::AssertionFailure() << differs(g.what, -1, g.a, g.b);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &a = f.channels[j], &b = r.channels[j];
        const GainMotion &ga = f.gains[j], &gb = r.gains[j];
        const struct {
            const char *what;
            long long a, b;
        } fields[] = {
            {"phase", a.phase, b.phase},
            {"increment", a.increment, b.increment},
            {"slide", a.slide, b.slide},
            {"filter_prev", a.filter_prev, b.filter_prev},
            {"volume", a.volume, b.volume},
            {"echo_on", a.echo_on, b.echo_on},
            {"track_pos", a.track_pos, b.track_pos},
            {"pattern_pos", a.pattern_pos, b.pattern_pos},
            {"release_gain", ga.release_gain, gb.release_gain},
            {"release_step", ga.release_step, gb.release_step},
            {"ramp_from", ga.ramp_from, gb.ramp_from},
            {"ramp_to", ga.ramp_to, gb.ramp_to},
            {"ramp_steps", ga.ramp_steps, gb.ramp_steps},
            {"ramp_done", ga.ramp_done, gb.ramp_done},
            {"volume_fine", ga.volume_fine, gb.volume_fine},
            {"volume_delta", ga.volume_delta, gb.volume_delta},
            {"glide_from", ga.glide_from, gb.glide_from},
            {"glide_to", ga.glide_to, gb.glide_to},
            {"glide_cents", ga.glide_cents, gb.glide_cents},
            {"glide_steps", ga.glide_steps, gb.glide_steps},
            {"glide_done", ga.glide_done, gb.glide_done},
            {"glide_fine", ga.glide_fine, gb.glide_fine},
            {"glide_delta", ga.glide_delta, gb.glide_delta},
            {"vibrato", ga.vibrato == gb.vibrato ? 0 : 1, 0},
            {"vibrato_rate", ga.vibrato_rate, gb.vibrato_rate},
            {"vibrato_phase", ga.vibrato_phase, gb.vibrato_phase},
            {"vibrato_step", ga.vibrato_step, gb.vibrato_step},
            {"arpeggio[0]", ga.arpeggio[0], gb.arpeggio[0]},
            {"arpeggio[1]", ga.arpeggio[1], gb.arpeggio[1]},
            {"arpeggio[2]", ga.arpeggio[2], gb.arpeggio[2]},
            {"arpeggio_frame", ga.arpeggio_frame, gb.arpeggio_frame},
            {"step_frames", ga.step_frames, gb.step_frames},
            {"filter_own", ga.filter_own, gb.filter_own},
            {"filter", ga.filter, gb.filter},
            {"filter_from", ga.filter_from, gb.filter_from},
            {"filter_to", ga.filter_to, gb.filter_to},
            {"filter_steps", ga.filter_steps, gb.filter_steps},
            {"filter_done", ga.filter_done, gb.filter_done},
            {"filter_fine", ga.filter_fine, gb.filter_fine},
            {"filter_delta", ga.filter_delta, gb.filter_delta},
            {"tail_phase", ga.tail_phase, gb.tail_phase},
            {"tail_increment", ga.tail_increment, gb.tail_increment},
            {"tail_gain", ga.tail_gain, gb.tail_gain},
            {"tail_step", ga.tail_step, gb.tail_step},
            {"fade_gain", ga.fade_gain, gb.fade_gain},
            {"fade_step", ga.fade_step, gb.fade_step},
        };
        for (const auto &g : fields)
            if (g.a != g.b) return ::testing::AssertionFailure() << differs(g.what, j, g.a, g.b);
        if (a.echo_buffer != b.echo_buffer) {
            size_t i = 0;
            while (i < a.echo_buffer.size() && i < b.echo_buffer.size() && a.echo_buffer[i] == b.echo_buffer[i]) ++i;
            return ::testing::AssertionFailure() << "echo_buffer of channel " << j << " differs at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// The fast mixer's echo counts (ChannelSlot::echo_zero_frames and
// echo_settled_frames) claim that the last that many positions written
// before echo_pos hold only 0 (only 0 and -1); every claim is checked
// against the line.
::testing::AssertionResult echo_counts_hold(const SynthPlayback &p) {
    if (p.song == nullptr) return ::testing::AssertionSuccess();
    const int64_t length = p.song->echo_length;
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &c = p.channels[j];
        const struct {
            const char *what;
            int32_t count;
            bool (*holds)(int32_t);
        } claims[] = {
            {"echo_zero_frames", c.echo_zero_frames, [](int32_t v) { return v == 0; }},
            {"echo_settled_frames", c.echo_settled_frames, [](int32_t v) { return v == 0 || v == -1; }},
        };
        for (const auto &k : claims) {
            if (k.count < 0 || k.count > length)
                return ::testing::AssertionFailure() << k.what << " of channel " << j << " is " << k.count;
            if (k.count > 0 && static_cast<int64_t>(c.echo_buffer.size()) < length)
                return ::testing::AssertionFailure() << k.what << " of channel " << j << " without a line";
            for (int64_t back = 1; back <= k.count; ++back) {
                const int64_t at = ((p.echo_pos - back) % length + length) % length;
                const int32_t v = c.echo_buffer[static_cast<size_t>(at)];
                if (!k.holds(v))
                    return ::testing::AssertionFailure()
                        << k.what << " of channel " << j << " is " << k.count << ", but position " << at << " (" << back
                        << " back) holds " << v;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

void save_stream(const std::string &name, const char *kind, const std::vector<StereoFrame> &v) {
    std::filesystem::create_directories(TEST_OUTPUT_DIR);
    std::ofstream out(std::string(TEST_OUTPUT_DIR) + "/" + name + "." + kind + ".raw", std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(StereoFrame)));
}

bool same_frames(const std::vector<StereoFrame> &a, const std::vector<StereoFrame> &b, size_t &at) {
    for (at = 0; at < a.size(); ++at)
        if (a[at].left != b[at].left || a[at].right != b[at].right) return false;
    return true;
}

// Called before each block on the song that both playbacks play.
using BlockHook = std::function<void(SynthSong &, int block)>;

// Renders the same blocks with both mixers from copies of the engine's
// playback and compares the frames of every block and the playbacks after
// every check_every-th block and at the end. With masks, block k is mixed
// with masks[k % masks.size()] (synth_render_masked against
// synth_render_split). On a difference, writes both streams of that block
// to TEST_OUTPUT_DIR.
void expect_twins(const std::string &name, TestEngine &e, const std::vector<int> &blocks,
                  const BlockHook &hook = nullptr, int check_every = 1, const std::vector<uint32_t> &masks = {}) {
    SCOPED_TRACE(name);
    auto fast = std::make_unique<SynthPlayback>(e.play);
    auto plain = std::make_unique<SynthPlayback>(e.play);
    long long frame = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const int count = blocks[k];
        if (hook) hook(e.song, static_cast<int>(k));
        const size_t room = count > 0 ? static_cast<size_t>(count) : 1;
        std::vector<StereoFrame> a(room, StereoFrame{77, -77}), b(room, StereoFrame{77, -77});
        const uint32_t mask = masks.empty() ? ALL_CHANNELS : masks[k % masks.size()];
        int ra = 0, rb = 0;
        if (masks.empty()) {
            ra = synth_render(*fast, a.data(), count);
            rb = synth_render_reference(*plain, b.data(), count);
        } else {
            ra = synth_render_masked(*fast, a.data(), count, mask);
            rb = synth_render_split(*plain, b.data(), count, mask, nullptr);
        }
        ASSERT_EQ(ra, rb) << "result of block " << k;
        size_t at = 0;
        if (!same_frames(a, b, at)) {
            save_stream(name, "fast", a);
            save_stream(name, "reference", b);
            FAIL() << "block " << k << " (" << count << " frames from frame " << frame << ", mask 0x" << std::hex
                   << mask << std::dec << ") differs at its frame " << at << ": fast {" << a[at].left << ", "
                   << a[at].right << "}, reference {" << b[at].left << ", " << b[at].right << "}; both streams are in "
                   << TEST_OUTPUT_DIR;
        }
        ASSERT_TRUE(echo_counts_hold(*fast)) << "after block " << k;
        if ((k + 1) % static_cast<size_t>(check_every) == 0 || k + 1 == blocks.size()) {
            ASSERT_TRUE(same_state(*fast, *plain)) << "after block " << k;
        }
        frame += count > 0 ? count : 0;
    }
}

std::vector<int> repeat(int block, int times) { return std::vector<int>(static_cast<size_t>(times), block); }

// ---- songs placed in the tables by hand ---------------------------------------

// The song is put together first; playing() then starts its playback,
// whose fields a scenario may set before the twins copy it.
struct Hand {
    std::unique_ptr<TestEngine> e = make_engine();

    void tempo(int32_t samples_per_step, int32_t echo_length = -1) {
        e->song.samples_per_step = samples_per_step;
        e->song.echo_length = echo_length < 0 ? 3 * samples_per_step : echo_length;
    }
    ChannelSetup &instrument(int channel, std::vector<int32_t> samples) {
        ChannelSetup &c = e->song.channels[channel];
        c.inst_length = static_cast<int32_t>(samples.size());
        c.inst_samples = std::move(samples);
        c.has_instrument_line = true;
        return c;
    }
    void pattern(int n, const std::vector<int32_t> &cells) {
        int32_t *p = e->song.patterns + n * PATTERN_CELLS;
        for (size_t i = 0; i < cells.size(); ++i) p[i] = cells[i];
        p[cells.size()] = END_MARK;
    }
    void track(int channel, const std::vector<int32_t> &entries) {
        for (size_t i = 0; i < entries.size(); ++i) e->song.tracks[channel][i] = entries[i];
        e->song.tracks[channel][entries.size()] = END_MARK;
    }
    SynthSong &song() { return e->song; }
    // The playback, started on first use. A song without a tempo is left
    // unstarted: both mixers must refuse it.
    SynthPlayback &playing() {
        if (e->play.song == nullptr && synth_can_render(e->song) && start(*e) != 0)
            throw std::runtime_error("playback_start refused the hand-made song");
        return e->play;
    }
};

// A note of n samples rising from `from` by `step` (wrapping).
std::vector<int32_t> ramp(size_t n, int32_t from, int32_t step) {
    std::vector<int32_t> v(n);
    uint32_t x = static_cast<uint32_t>(from);
    for (int32_t &e : v) {
        e = static_cast<int32_t>(x);
        x += static_cast<uint32_t>(step);
    }
    return v;
}

const int32_t C1 = 32, A2 = 110, D3 = 146, A4 = 440, B6 = 1976;
const int32_t ONE = 262;  // the note whose increment is exactly 1.0
const int32_t ECHO_ON = CMD_ECHO_ON, ECHO_OFF = CMD_ECHO_OFF, STOP = CMD_STOP, VOL = CMD_VOLUME, SLD = CMD_SLIDE;

struct Scenario {
    const char *name;
    std::function<void(Hand &)> setup;
    std::vector<int> blocks;
    BlockHook hook = nullptr;
    int check_every = 1;  // blocks between state comparisons
};

std::vector<int> odd_blocks() { return {1, 7, 4095, 4097, 1, 2, 513, 511, 4096, 3, 1000, 7}; }

// A looping melody with every command, for channel j of a small song.
void busy_channel(Hand &h, int j, int pattern, int32_t note, std::vector<int32_t> samples) {
    h.instrument(j, std::move(samples));
    h.pattern(pattern, {ECHO_ON,  note, 0,   VOL, 60,  note + 7, SLD,     40,       0, STOP,
                        ECHO_OFF, note, SLD, -40, VOL, 100,      ECHO_ON, note * 2, 0, 0});
    h.track(j, {pattern, LOOP_MARK});
}

const Scenario SCENARIOS[] = {
    {"step on the last frame of each block",
     [](Hand &h) {
         h.tempo(4095);
         busy_channel(h, 1, 1, A4, ramp(60000, -30000, 7));
     },
     repeat(4096, 8)},
    {"step on the first frame of a block",
     [](Hand &h) {
         h.tempo(4096);
         busy_channel(h, 1, 1, A2, ramp(60000, 30000, -3));
     },
     repeat(4096, 8)},
    {"a step on every frame",
     [](Hand &h) {
         h.tempo(0, 5);
         busy_channel(h, 1, 1, A2, ramp(500, 1000, 3));
     },
     odd_blocks()},
    {"echo line shorter than a step, wrapping inside stretches",
     [](Hand &h) {
         h.tempo(100, 7);
         busy_channel(h, 1, 1, D3, ramp(5000, -9000, 5));
         busy_channel(h, 2, 2, A4, ramp(3000, 9000, -5));
         h.song().channels[2].filter = 90;
     },
     odd_blocks()},
    {"blocks of odd sizes with steps inside",
     [](Hand &h) {
         h.tempo(1000);
         for (int j = 1; j <= 5; ++j) busy_channel(h, j, j, A2 * j, ramp(20000, 1000 * j, -j));
     },
     odd_blocks()},
    {"voice ending in the middle of a stretch",
     [](Hand &h) {
         h.tempo(1000);
         h.instrument(1, ramp(100, 20000, -300));
         h.pattern(1, {ECHO_ON, A4, 0, B6, 0, ONE});
         h.track(1, {1, LOOP_MARK});
     },
     {4096, 4096, 100, 37, 4096}},
    {"negative slide ending a voice",
     [](Hand &h) {
         h.tempo(1000);
         h.instrument(1, std::vector<int32_t>(100000, 1000));
         h.pattern(1, {SLD, -100000, ONE, 0, SLD, -3, A4, 0});
         h.track(1, {1, LOOP_MARK});
     },
     repeat(4096, 4)},
    {"slide turning the pitch round inside a piece",
     [](Hand &h) {
         h.tempo(20000);
         h.instrument(1, ramp(200000, -50000, 1));
         h.pattern(1, {SLD, -10, C1, ECHO_ON, SLD, 12, C1});
         h.track(1, {1});
     },
     repeat(4096, 40)},
    {"commands in the middle of blocks",
     [](Hand &h) {
         h.tempo(300);
         h.instrument(1, ramp(30000, 5000, 3));
         h.pattern(1, {ECHO_ON, A2,  VOL,     50, SLD, 30,  STOP, ECHO_OFF, D3,      VOL, 300,
                       SLD,     -30, ECHO_ON, A4, 0,   VOL, -20,  ECHO_OFF, ECHO_ON, STOP});
         h.track(1, {1, LOOP_MARK});
     },
     {4096, 1000, 4096, 17, 4096}},
    {"filter on some channels, lanes partly filled",
     [](Hand &h) {
         h.tempo(2000);
         for (int j = 1; j <= 29; ++j) {
             busy_channel(h, j, j, 65 + 20 * j, ramp(30000, 700 * j - 10000, j % 7 - 3));
             h.song().channels[j].filter = (j % 3 == 0) ? 0 : 10 * j;
             h.song().channels[j].pan = 9 * j;
         }
     },
     repeat(4096, 6)},
    {"filter switched on and off between calls",
     [](Hand &h) {
         h.tempo(700);
         for (int j = 1; j <= 10; ++j) busy_channel(h, j, j, 98 + 30 * j, ramp(20000, 9000, -j));
     },
     repeat(3000, 8),
     [](SynthSong &s, int block) {
         for (int j = 1; j <= 10; ++j) s.channels[j].filter = (block + j) % 3 == 0 ? 0 : 40 + j;
     }},
    {"echo tails settling at 0 and -1",
     [](Hand &h) {
         h.tempo(100);
         for (int j = 1; j <= 4; ++j) {
             h.instrument(j, ramp(400, -8000 * j, 37));
             h.pattern(j, {ECHO_ON, A4 + j, 0, A2});
             h.track(j, {j});
         }
         h.song().channels[4].filter = 200;
     },
     repeat(512, 200), nullptr, 10},
    {"lines that only begin settled or zero",
     [](Hand &h) {
         h.tempo(500);
         for (int j = 1; j <= 4; ++j) {
             h.instrument(j, {1, 2, 3});
             h.pattern(j, {0});
             h.track(j, {j});
         }
         // Mostly -1 or 0, with rare other values: the first samples of a
         // piece look settled (or zero) while the piece is not.
         for (int j = 1; j <= 4; ++j) {
             std::vector<int32_t> &e = h.playing().channels[j].echo_buffer;
             for (size_t i = 0; i < e.size(); ++i) e[i] = i % 97 == 50 ? (j % 2 ? 5 : -6) : (j <= 2 ? -1 : 0);
             if (j == 4) e[e.size() - 1] = 3;
         }
     },
     {100, 511, 4096, 4096, 1, 4095}},
    {"channels asleep, then woken by a note",
     [](Hand &h) {
         h.tempo(3000);
         h.instrument(1, ramp(3000, -20000, 13));
         h.instrument(2, ramp(9000, 20000, -5));
         h.instrument(3, ramp(9000, 1, 1));
         h.song().channels[3].filter = 100;
         h.pattern(1, {ECHO_ON, A4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, A2});
         h.pattern(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, D3});
         h.pattern(3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ECHO_ON, A4});
         h.track(1, {1});
         h.track(2, {2});
         h.track(3, {3});
     },
     repeat(4096, 14)},
    {"no instrument, short echo line, phase outside the buffer",
     [](Hand &h) {
         h.tempo(500);
         h.instrument(1, ramp(500, 3, 3));
         h.pattern(1, {A4, ECHO_ON, A2});
         h.track(1, {1, LOOP_MARK});
         h.track(2, {1, LOOP_MARK});  // no instrument, no echo line
         h.instrument(3, ramp(500, 3, 3));
         h.track(3, {1, LOOP_MARK});
         h.instrument(4, ramp(50, 3, 3));
         h.track(4, {2});
         h.pattern(2, {0});
         SynthPlayback &p = h.playing();
         p.channels[3].echo_buffer.resize(10);
         p.channels[4].phase = (int64_t{50} << PHASE_FRAC_BITS) + 5;
     },
     repeat(2000, 4)},
    {"echo lines known zero or settled, then woken at piece boundaries",
     [](Hand &h) {
         // Echo 300 frames, pieces of at most 101: the lines turn zero,
         // settled (tails of -1) and moving again on and off piece edges,
         // with the voice sounding on a known line with echo off, and the
         // filter on channel 4.
         h.tempo(100);
         std::vector<int32_t> cells = {ECHO_ON, A4};
         for (int k = 0; k < 14; ++k) cells.push_back(0);
         cells.insert(cells.end(), {ECHO_OFF, A2});
         for (int k = 0; k < 12; ++k) cells.push_back(0);
         cells.insert(cells.end(), {ECHO_ON, D3, 0, 0, STOP});
         for (int k = 0; k < 16; ++k) cells.push_back(0);
         cells.insert(cells.end(), {ECHO_OFF, B6, 0, 0, 0, 0, 0, 0, 0, 0, 0, ECHO_ON, C1});
         for (int j = 1; j <= 5; ++j) {
             h.instrument(j, j % 2 ? ramp(350, -9000 * j, 61) : ramp(350, 200 * j, 40));
             h.pattern(j, cells);
             h.track(j, {j, LOOP_MARK});
             h.song().channels[j].pan = 50 * j;
         }
         h.song().channels[4].filter = 77;
         h.song().channels[5].filter = 250;
         for (int32_t &e : h.playing().channels[3].echo_buffer) e = -1;  // settled from the start
     },
     {4096, 100, 101, 1, 299, 300, 4096, 4096, 37, 4096, 4096, 4096, 4096, 4096}},
    {"many settled lines, with every kind of pair they add",
     [](Hand &h) {
         // 29 silent channels on lines of 0 and -1: once known settled
         // they are added in groups, by the pairs a -1 gives with these
         // volumes and pans (both -1 for 9 of them, one side only or larger
         // values for 14, none for 6), so groups of 1, 6 and 8 lines form.
         // Channel 11 wakes with a note halfway and sounds into its line.
         h.tempo(500);
         const int32_t volumes[] = {255, 1, 0, 255, 255, 1 << 24, -300, 255, 100, 255, 255};
         const int32_t pans[] = {64, 0, 64, 255, 1000, 77, 128, INT32_MIN, 192, 3, 40};
         for (int j = 1; j <= 29; ++j) {
             h.instrument(j, ramp(4000, 3000 - 700 * j, j));
             h.song().channels[j].pan = pans[(j - 1) % 11];
             h.pattern(j, {0});
             h.track(j, {j});
         }
         h.pattern(30, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ECHO_ON, A4});
         h.track(11, {30});
         SynthPlayback &p = h.playing();
         for (int j = 1; j <= 29; ++j) {
             p.channels[j].volume = volumes[(j - 1) % 11];
             std::vector<int32_t> &e = p.channels[j].echo_buffer;
             for (size_t i = 0; i < e.size(); ++i) e[i] = (i * 7 + static_cast<size_t>(j)) % (j + 2) == 0 ? -1 : 0;
         }
     },
     {4096, 1, 511, 4096, 4096, 37, 4096, 4096}},
    {"channels asleep for long, woken with the echo off",
     [](Hand &h) {
         // A line that never had its echo on is known zero after one
         // pass; notes then play without touching it, until echo comes on.
         h.tempo(1500);
         std::vector<int32_t> cells;
         for (int k = 0; k < 8; ++k) cells.push_back(0);
         cells.insert(cells.end(), {A4, 0, D3, SLD, 30, 0, ECHO_ON, A2, 0, ECHO_OFF, SLD, 0, 0, 0, 0, 0,
                                    0,  0, 0,  0,   0,  0, 0,       0,  0, 0,        0,   0, 0, 0, B6});
         for (int j = 1; j <= 3; ++j) {
             h.instrument(j, ramp(40000, 3000 - 2000 * j, j));
             h.pattern(j, cells);
             h.track(j, {j, LOOP_MARK});
         }
         h.song().channels[2].filter = 128;
     },
     repeat(4096, 40), nullptr, 4},
    {"filter memories at rest below zero",
     [](Hand &h) {
         // Echo never on: the lines stay 0. After the notes the filter
         // memories fall to small negative values that a filter of 0
         // holds for ever (-1, and lower for amounts above 128), and
         // each adds the same pair to every frame, also past the clamp.
         h.tempo(400);
         for (int j = 1; j <= 6; ++j) {
             h.instrument(j, ramp(300, -20000 - 3000 * j, 5));
             h.song().channels[j].filter = j == 6 ? -40 : 30 + 44 * j;
             h.song().channels[j].pan = j == 5 ? 255 : 40 * j;
             h.pattern(j, {A4 - 11 * j, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, A2 + j, 0, 0, 0, 0, 0, 0, 0});
             h.track(j, {j, LOOP_MARK});
         }
         SynthPlayback &p = h.playing();
         p.channels[2].volume = 1 << 24;  // a pair large enough to reach the clamp
         p.channels[3].filter_prev = -7;
     },
     repeat(4096, 12), nullptr, 3},
    {"echo line shortened between calls",
     [](Hand &h) {
         h.tempo(300);
         for (int j = 1; j <= 3; ++j) {
             h.instrument(j, ramp(2000, j % 2 ? -5000 : 5000, 3 * j));
             h.pattern(j, {ECHO_ON, A2 * j, 0, STOP, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
             h.track(j, {j, LOOP_MARK});
         }
     },
     repeat(1000, 30),
     [](SynthSong &s, int block) {
         if (block == 12) s.echo_length = 3 * 300 - 211;
     }},
    {"countdown set below zero by hand",
     [](Hand &h) {
         h.tempo(100);
         busy_channel(h, 1, 1, A4, ramp(9000, 100, 1));
         SynthPlayback &p = h.playing();
         p.step_countdown = -5;
         p.channels[1].phase = 0;
         p.channels[1].increment = 1 << 19;
     },
     repeat(4096, 3)},
};

// Values at and around the limits of the fast paths and of 32 and 64 bits.
struct Extreme {
    const char *name;
    int32_t volume, pan, filter;
    int32_t sample;  // the first instrument sample; each next one is 3 more (wrapping)
    int32_t echo;    // every echo sample at the start
    int64_t increment, slide;
    uint8_t echo_on;
    int64_t phase = 0;  // of channels 1 and 2; channel 3 starts 2^35 further on
};

const Extreme EXTREMES[] = {
    {"largest volume and samples", INT32_MAX, 64, 0, INT32_MAX, 0, 1 << 20, 0, 1},
    {"negative volume, pan beyond 255", -300, 1000, 0, -77777, INT32_MIN, 1 << 19, 0, 1},
    {"most negative pan and filter", 255, INT32_MIN, -7, 123456, 99, 3 << 18, 1, 1},
    {"largest filter", 255, 128, INT32_MAX, -123456, -1, 1 << 20, -1, 0},
    {"filter of 256", 256, 0, 256, 32767, 5, 1 << 20, 0, 1},
    {"increment just below the steady limit", 255, 64, 0, 1000, 0, (int64_t{1} << 51) - 1, 0, 1},
    {"increment at the steady limit", 255, 64, 0, 1000, 0, int64_t{1} << 51, 0, 1},
    {"largest increment", 255, 64, 0, 1000, 0, INT64_MAX, 0, 1},
    {"most negative increment", 255, 64, 0, 1000, 0, INT64_MIN, 0, 1},
    {"backwards from the middle", 255, 64, 30, 1000, 0, -(1 << 18), 0, 1},
    {"slide just below its limit", 255, 64, 0, 1000, 0, 0, (int64_t{1} << 40) - 1, 1},
    {"slide at its limit", 255, 64, 0, 1000, 0, 0, int64_t{1} << 40, 1},
    {"most negative slide", 255, 64, 0, 1000, 0, 1 << 20, INT64_MIN, 1},
    {"slide that wraps the increment", 255, 64, 50, 1000, 0, INT64_MAX - 100, 7, 1},
    {"tiny slide, long voice", 255, 200, 0, -999, 0, 1, 1, 1},
    // Falls below 0 after 11 frames, though the slide has turned it back
    // into the buffer by the end of the piece: it must end all the same.
    {"backwards, then turned round by the slide", 255, 64, 0, 1000, 0, -(1 << 20), 10486, 1, int64_t{10} << 20},
    {"slide of 2^50", 255, 64, 0, 1000, 0, 1 << 20, int64_t{1} << 50, 1},
    // Sixteen entries a frame: a piece's phases span more than 2^32.
    {"fast voice", 255, 64, 0, 1000, 0, 1 << 24, 0, 1},
    {"fast voice, sliding", 255, 64, 20, 1000, 0, 1 << 23, 5000, 0},
    {"slide of 2^61", 255, 64, 0, 1000, 0, 1 << 20, int64_t{1} << 61, 1},
    {"slide of -2^61 from the far end", 255, 64, 0, 1000, 0, 1 << 20, -(int64_t{1} << 61), 1, int64_t{60000} << 20},
    // The phase after the first piece's last frame is exactly the end of
    // the 65536 entries, so the voice ends there: 512 frames of one entry,
    // or with a slide of 4096 (2^20 / 256) 512 + 511 entries.
    {"voice ending on a piece's last frame", 255, 64, 90, 1000, 7, 1 << 20, 0, 1, int64_t{65536 - 512} << 20},
    {"sliding voice ending on a piece's last frame", 255, 64, 90, 1000, 7, 1 << 20, 4096, 1,
     int64_t{65536 - 1023} << 20},
};

void setup_extreme(Hand &h, const Extreme &x) {
    h.tempo(3000);
    for (int j = 1; j <= 3; ++j) {
        ChannelSetup &c = h.instrument(j, ramp(1 << 16, x.sample, 3));
        c.pan = x.pan;
        c.filter = j == 2 ? 0 : x.filter;  // one channel without the filter
        h.pattern(j, {0});                 // rests: the hand-set voice plays on
        h.track(j, {j, LOOP_MARK});
    }
    SynthPlayback &p = h.playing();
    for (int j = 1; j <= 3; ++j) {
        ChannelSlot &c = p.channels[j];
        c.echo_buffer.assign(c.echo_buffer.size(), x.echo);
        c.volume = x.volume;
        c.echo_on = x.echo_on;
        c.phase = x.phase + (j == 3 ? int64_t{1} << 35 : 0);
        c.increment = x.increment;
        c.slide = x.slide;
    }
}

// ---- the plain instrument renderer ----------------------------------------------

// The renderer's algorithm written out plainly, one sample at a time, as
// the reference for the load phase's shortcuts.
namespace plain {

constexpr double INT32_LOW = -2147483648.0;
constexpr double INT32_HIGH = 2147483648.0;

bool in_int32(double v) { return v > INT32_LOW - 1.0 && v < INT32_HIGH; }

int32_t wrap_index(double v, int32_t m) {
    if (in_int32(v)) {
        const int32_t r = static_cast<int32_t>(v) % m;
        return r < 0 ? r + m : r;
    }
    double r = std::fmod(std::trunc(v), static_cast<double>(m));
    if (r < 0.0) r += static_cast<double>(m);
    return static_cast<int32_t>(r);
}

int32_t saturate(double v) {
    if (v >= INT32_HIGH) return INT32_MAX;
    if (v <= INT32_LOW) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The modulator's table is the one synth_init built.
double lut_sin(const SynthSong &s, double x) {
    const double k = x * 162.97466172610083;
    if (in_int32(k)) return s.sine_lut[static_cast<uint32_t>(static_cast<int32_t>(k)) & 1023u];
    return s.sine_lut[wrap_index(k, SINE_LUT_SIZE)];
}

double render(SynthSong &s, int channel, int wave, int A, int D, int S, int R, int M, int P) {
    ChannelSetup &c = s.channels[channel];
    const double *table = s.wave_tables[wave].data();
    const int32_t modulus = wave == WAVE_NOISE ? s.sample_rate : s.table_length;
    const int64_t attack = A == 0 ? 1 : A, release = R == 0 ? 1 : R;
    const double L = static_cast<double>(s.table_length);
    const double ring_inc = M != 0 ? (static_cast<double>(M) * 0.06283185307179587) / L : 0.0;
    const double slide_inc = (static_cast<double>(P) * 0.001) / L;
    const double attack_step = 32767.0 / static_cast<double>(attack);
    double amp = 0.0, pos = 0.0, step = 1.0, ring_phase = 0.0;
    size_t n = 0;
    auto emit = [&] {
        double sample = table[wrap_index(pos, modulus)] * amp;
        if (M != 0) sample = sample * lut_sin(s, ring_phase);
        c.inst_samples[n++] = saturate(sample);
        ring_phase += ring_inc;
        pos += step;
        step += slide_inc;
    };
    const size_t room = c.inst_samples.size();
    for (int64_t i = 0; i < attack && n < room; ++i) emit(), amp += attack_step;
    for (int64_t i = 0; i < D && n < room; ++i) emit(), amp -= attack_step;
    for (int64_t i = 0; i < S && n < room; ++i) emit();
    const double release_step = amp / static_cast<double>(release);
    for (int64_t i = 0; i < release && n < room; ++i) emit(), amp -= release_step;
    return amp;
}

}  // namespace plain

struct Instrument {
    int wave, A, D, S, R, M, P;
};

// Renders with both renderers into fresh engines, in a buffer of the
// loader's size (or `entries` when given), and compares everything.
void expect_same_instrument(const Instrument &i, int64_t entries = -1) {
    const int64_t length = int64_t{i.A} + i.D + i.S + i.R + 1 + (i.A == 0 && i.R == 0 ? 1 : 0);
    const size_t size = static_cast<size_t>(entries >= 0 ? entries : length);
    auto a = make_engine(), b = make_engine();
    a->song.channels[1].inst_samples.assign(size, 0);
    b->song.channels[1].inst_samples.assign(size, 0);
    const double fast_amp = instrument_render(a->song, 1, i.wave, i.A, i.D, i.S, i.R, i.M, i.P);
    const double plain_amp = plain::render(b->song, 1, i.wave, i.A, i.D, i.S, i.R, i.M, i.P);
    const std::string what = "wave " + std::to_string(i.wave) + " A " + std::to_string(i.A) + " D " +
        std::to_string(i.D) + " S " + std::to_string(i.S) + " R " + std::to_string(i.R) + " M " + std::to_string(i.M) +
        " P " + std::to_string(i.P) + " in " + std::to_string(size) + " entries";
    const auto &x = a->song.channels[1].inst_samples, &y = b->song.channels[1].inst_samples;
    size_t at = 0;
    while (at < x.size() && x[at] == y[at]) ++at;
    EXPECT_EQ(at, x.size()) << what << ": first different sample";
    EXPECT_EQ(std::memcmp(&fast_amp, &plain_amp, sizeof fast_amp), 0)
        << what << ": final amplitude " << fast_amp << " against " << plain_amp;
    // The plain renderer only reads the modulator's table: the renderer
    // must leave it as synth_init built it, too.
    EXPECT_NE(a->song.sine_lut[256], 0.0) << what << ": the modulator's table is built";
    EXPECT_EQ(std::memcmp(a->song.sine_lut, b->song.sine_lut, sizeof a->song.sine_lut), 0) << what;
}

// ---- tests ----------------------------------------------------------------------

TEST(MixerEquivalence, BuiltInSongForItsWholePlayTime) {
    const std::string song = read_text(SOURCE_DIR "/lib/text/builtin_song.txt");
    ASSERT_FALSE(song.empty());
    auto l = load_song(song);
    ASSERT_GT(channel_count(l->song), 0);
    // 1992 blocks are the player's play time; the slow builds play the
    // first 300 (28 s, past the first notes' ends and echo tails).
    expect_twins("builtin", *l, repeat(BLOCK_FRAMES, SHORT_RUNS ? 300 : 1992), nullptr, 64);
}

TEST(MixerEquivalence, StressSongInOddBlocks) {
    auto l = load_song(read_text(SOURCE_DIR "/bench/stress_song.txt"));
    ASSERT_EQ(channel_count(l->song), 29);
    std::vector<int> blocks;
    const int sizes[] = {4096, 1, 7, 4095, 4097, 333, 4096, 2048};
    for (int round = 0; round < (SHORT_RUNS ? 4 : 16); ++round)
        for (int n : sizes) blocks.push_back(n);
    expect_twins("stress", *l, blocks, nullptr, 8);
}

TEST(MixerEquivalence, SpecialCasesAndBoundaries) {
    for (const Scenario &c : SCENARIOS) {
        Hand h;
        c.setup(h);
        h.playing();
        expect_twins(c.name, *h.e, c.blocks, c.hook, c.check_every);
    }
}

TEST(MixerEquivalence, ExtremeValuesThatWrap) {
    for (const Extreme &x : EXTREMES) {
        Hand h;
        setup_extreme(h, x);
        expect_twins(x.name, *h.e, {4096, 1, 4095, 4097, 5000});
    }
}

TEST(MixerEquivalence, CountsOfZeroAndBelowAndRefusal) {
    Hand h;
    h.tempo(100);
    busy_channel(h, 1, 1, A4, ramp(3000, 100, 1));
    h.playing();
    expect_twins("counts", *h.e, {0, -1, 50, 0, INT_MIN, 300, -4096, 1});

    Hand none;  // no tempo loaded: the start and the render are refused, nothing touched
    EXPECT_EQ(start(*none.e), -1);
    expect_twins("no tempo", *none.e, {10, 0, -3});
    EXPECT_EQ(none.e->play.step_countdown, -1);
    StereoFrame f{5, 6};
    EXPECT_EQ(synth_render(none.e->play, &f, 1), -1);
    EXPECT_EQ(f.left, 5);
    EXPECT_EQ(none.e->play.sample_counter, 0u);
}

// 1 to 29 channels with the filter on: the channels that need it in a
// piece go into full vectors of lanes, a vector partly filled, or one by
// one; notes end and tails die at different times, so the number that
// need it, and with it the grouping, changes from piece to piece.
TEST(MixerEquivalence, FilteredChannelCountsFrom1To29) {
    for (int count = 1; count <= 29; ++count) {
        Hand h;
        h.tempo(600);
        for (int j = 1; j <= count; ++j) {
            // Short notes on every third channel: their tails and filter
            // memories settle, so they leave the lanes for a while.
            h.instrument(j, ramp(j % 3 == 0 ? 700 : 30000, 500 * j - 9000, j % 5 - 2));
            h.song().channels[j].filter = 12 + 8 * j;
            h.song().channels[j].pan = 9 * j;
            h.pattern(j,
                      {j % 2 ? ECHO_ON : ECHO_OFF,
                       A2 + 9 * j,
                       0,
                       0,
                       STOP,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       A4 - 7 * j,
                       SLD,
                       j - 15,
                       0,
                       0,
                       STOP,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0,
                       0});
            h.track(j, {j, LOOP_MARK});
        }
        h.playing();
        const std::vector<int> blocks = SHORT_RUNS
            ? std::vector<int>{4096, 513, 4096, 4096, 4096}
            : std::vector<int>{4096, 1, 513, 4096, 4096, 4095, 4096, 4096, 1000, 4096, 4096};
        expect_twins("filtered channels: " + std::to_string(count), *h.e, blocks);
        if (HasFatalFailure()) return;
    }
}

// A channel whose filter runs alone: over pieces of 256 frames and more
// its chain is split into eight stretches worked out side by side from
// guessed memories, then checked and, where a guess was wrong, worked out
// again. Amounts from the smallest to the largest (where the stretches
// are not used), ordinary and wrapping samples, steps that cut pieces of
// every length: stretches are a multiple of 8 frames, so pieces that are
// no multiple of 64 leave frames after the last stretch, and pieces just
// over 256 frames (301) give stretches shorter than some head starts.
TEST(MixerEquivalence, OneFilteredChannelInStretches) {
    const int32_t amounts[] = {1, 2, 37, 100, 128, 129, 170, 200, 230, 255, -3, 256};
    const struct { int32_t from, step; } ramps[] = {{-30000, 7}, {INT32_MAX - 5000, 977}, {1, 0}};
    for (const int32_t amount : amounts) {
        for (const auto &r : ramps) {
            for (const int32_t tempo : {700, 260, 1500, 300, 383, 449}) {
                Hand h;
                h.tempo(tempo);
                h.instrument(1, ramp(9000, r.from, r.step));
                h.song().channels[1].filter = amount;
                h.pattern(1, {ECHO_ON, A2, 0, D3, SLD, 25, 0, STOP, 0, ECHO_OFF, A4, SLD, 0, 0, 0, 0, 0, 0});
                h.track(1, {1, LOOP_MARK});
                h.playing().channels[1].filter_prev = amount == 1 ? INT32_MIN : 12345;
                expect_twins("amount " + std::to_string(amount) + ", ramp from " + std::to_string(r.from) + ", step " +
                                 std::to_string(tempo),
                             *h.e, {4096, 511, 4096, 257, 4096, 4096, 1, 4096});
                if (HasFatalFailure()) return;
            }
        }
    }
}

// The echo counts describe the lines as the last fast render left them:
// frames rendered by the plain mixer in between (which writes the lines
// without them) must make the fast one forget them.
TEST(MixerEquivalence, EchoCountsForgottenAfterThePlainMixer) {
    Hand h;
    h.tempo(500);
    h.instrument(1, ramp(3000, 9000, -7));
    h.instrument(2, ramp(3000, -9000, 7));
    // Silence for longer than a pass of the line, then echo notes.
    std::vector<int32_t> cells(12, 0);
    cells.insert(cells.end(), {ECHO_ON, A4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ECHO_OFF, A2, 0, 0});
    for (int j = 1; j <= 2; ++j) {
        h.pattern(j, cells);
        h.track(j, {j, LOOP_MARK});
    }
    h.song().channels[2].filter = 60;
    SynthPlayback &start_state = h.playing();
    auto mixed = std::make_unique<SynthPlayback>(start_state);
    auto plain = std::make_unique<SynthPlayback>(start_state);
    std::vector<StereoFrame> a(BLOCK_FRAMES), b(BLOCK_FRAMES);
    for (int k = 0; k < 60; ++k) {
        const int n = 700 + 97 * k % 3000;
        // Fast, plain (on its own and through the split mixer), fast again.
        const int kind = k % 4;
        if (kind == 1) {
            ASSERT_EQ(synth_render_reference(*mixed, a.data(), n), 0);
        } else if (kind == 3) {
            ASSERT_EQ(synth_render_split(*mixed, a.data(), n, ALL_CHANNELS & ~2u, nullptr), 0);
        } else {
            ASSERT_EQ(synth_render(*mixed, a.data(), n), 0);
        }
        ASSERT_EQ(kind == 3 ? synth_render_split(*plain, b.data(), n, ALL_CHANNELS & ~2u, nullptr)
                            : synth_render_reference(*plain, b.data(), n),
                  0);
        size_t at = 0;
        ASSERT_TRUE(same_frames(a, b, at)) << "block " << k << " differs at its frame " << at;
        ASSERT_TRUE(same_state(*mixed, *plain)) << "after block " << k;
        ASSERT_TRUE(echo_counts_hold(*mixed)) << "after block " << k;
    }
}

// Random songs and states: tempo, echo length, instruments, cells, gains,
// filter, echo contents, phases and slides, rendered in random blocks;
// `masked` draws a mix mask for each block too, after everything else.
void random_rounds(uint32_t seed, int rounds, bool masked) {
    std::mt19937 rng(seed);
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    auto value32 = [&] {
        switch (pick(0, 5)) {
        case 0: return static_cast<int32_t>(pick(INT32_MIN, INT32_MAX));
        case 1: return static_cast<int32_t>(pick(-2, 1));
        default: return static_cast<int32_t>(pick(-40000, 40000));
        }
    };
    const int32_t cells[] = {0, A2, D3, A4, B6, C1, ONE, ECHO_ON, ECHO_OFF, STOP, VOL, SLD};
    for (int round = 0; round < rounds; ++round) {
        Hand h;
        const int32_t step = static_cast<int32_t>(pick(0, 2500));
        h.tempo(step, static_cast<int32_t>(pick(1, 3 * step + 10)));
        const int channels = static_cast<int>(pick(1, 29));
        // The playback's fields are drawn with the song's, in one order,
        // and put in place once the playback has started.
        ChannelSlot drawn[CHANNEL_SLOTS];
        for (int j = 1; j <= channels; ++j) {
            std::vector<int32_t> samples(static_cast<size_t>(pick(1, 5000)));
            for (int32_t &v : samples) v = pick(0, 3) ? static_cast<int32_t>(pick(-32767, 32767)) : value32();
            ChannelSetup &c = h.instrument(j, samples);
            ChannelSlot &v = drawn[j];
            v.echo_buffer.assign(static_cast<size_t>(h.song().echo_length), 0);
            const int kind = static_cast<int>(pick(0, 3));  // zero, settled, moving, wild
            for (int32_t &e : v.echo_buffer)
                e = kind == 0   ? 0
                    : kind == 1 ? -static_cast<int32_t>(pick(0, 1))
                    : kind == 2 ? static_cast<int32_t>(pick(-9000, 9000))
                                : value32();
            v.volume = pick(0, 3) ? static_cast<int32_t>(pick(0, 300)) : value32();
            c.pan = pick(0, 3) ? static_cast<int32_t>(pick(0, 255)) : value32();
            c.filter = pick(0, 1) ? 0 : pick(0, 3) ? static_cast<int32_t>(pick(1, 255)) : value32();
            v.filter_prev = pick(0, 1) ? 0 : value32();
            v.echo_on = static_cast<uint8_t>(pick(0, 1));
            if (pick(0, 1)) {
                v.phase = pick(0, (int64_t{c.inst_length} << PHASE_FRAC_BITS) - 1);
                v.increment = pick(0, 3) ? pick(-(1 << 22), 1 << 22) : pick(INT64_MIN, INT64_MAX);
                v.slide = pick(0, 1) ? 0 : pick(0, 3) ? pick(-2000, 2000) : pick(INT64_MIN, INT64_MAX);
            }
            std::vector<int32_t> p;
            const int length = static_cast<int>(pick(1, 30));
            for (int k = 0; k < length; ++k) {
                const int32_t cell = cells[pick(0, static_cast<int64_t>(std::size(cells)) - 1)];
                p.push_back(cell);
                if (cell == VOL || cell == SLD) p.push_back(static_cast<int32_t>(pick(-300, 300)));
            }
            h.pattern(j, p);
            h.track(j, pick(0, 1) ? std::vector<int32_t>{j, LOOP_MARK} : std::vector<int32_t>{j});
        }
        SynthPlayback &play = h.playing();
        for (int j = 1; j <= channels; ++j) play.channels[j] = std::move(drawn[j]);
        std::vector<int> blocks;
        for (int k = static_cast<int>(pick(1, 6)); k > 0; --k)
            blocks.push_back(static_cast<int>(pick(0, 2) ? pick(1, 5000) : pick(-2, 20)));
        std::vector<uint32_t> masks;
        for (size_t k = 0; masked && k < blocks.size(); ++k) {
            const uint32_t one = uint32_t{1} << pick(1, channels);
            const uint32_t kinds[] = {static_cast<uint32_t>(pick(0, UINT32_MAX)), ALL_CHANNELS, 0, ~one, one};
            masks.push_back(kinds[pick(0, 4)]);
        }
        expect_twins("random " + std::to_string(round), *h.e, blocks, nullptr, 1, masks);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
}

TEST(MixerEquivalence, RandomStates) { random_rounds(20240521, SHORT_RUNS ? 25 : 120, false); }

// ---- format 2 songs ----------------------------------------------------------------

// A random format 2 song as text, so the loader's reading of every
// addition is in the round too: note-offs, note volumes, volume slides,
// tempo changes, echo and slide modifiers, stops, the two-cell "vol" and
// loop points, on up to 12 channels, some filtered.
std::string random_format2_song(std::mt19937 &rng) {
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    const char *waves[] = {"kantti", "sini", "saha", "kohina"};
    const char *notes[] = {"c1", "a2", "d3", "a4", "C5", "b6"};
    std::ostringstream t;
    t << "format:2\nbpm:" << pick(60, 900) << "\n";
    const int channels = static_cast<int>(pick(1, 12));
    for (int j = 1; j <= channels; ++j) {
        t << "i" << j << ":" << waves[pick(0, 3)] << "," << pick(0, 400) << "," << pick(0, 300) << "," << pick(0, 3000)
          << "," << pick(0, 2000) << "," << (pick(0, 2) ? 0 : pick(-200, 200)) << ","
          << (pick(0, 3) ? 0 : pick(-300, 300)) << "," << pick(0, 100) << "," << (pick(0, 1) ? 0 : pick(1, 99));
        if (pick(0, 2) == 0) t << ",duty" << pick(1, 99);
        if (pick(0, 2) == 0) t << ",vol" << pick(0, 200);
        if (pick(0, 2) == 0) t << ",declick" << pick(1, 600);
        if (pick(0, 2) == 0) t << ",smooth";
        t << "\n";
    }
    for (int j = 1; j <= channels; ++j) {
        t << "p" << j << ":";
        const int length = static_cast<int>(pick(1, 24));
        for (int k = 0; k < length; ++k) {
            if (k > 0) t << ",";
            const std::string note = notes[pick(0, 5)];
            switch (pick(0, 24)) {
            case 0: t << "0"; break;
            case 13: t << note << ".glide" << pick(1, 6); break;
            case 14: t << note << ".leg"; break;
            case 15: t << note << ".vib" << pick(1, 1200) << "/" << pick(1, 256); break;
            case 16: t << (pick(0, 1) ? ".vib0" : ".arp0"); break;
            case 17: t << note << ".arp" << pick(0, 24) << "/" << pick(0, 24); break;
            case 18: t << ".flt" << pick(-20, 120); break;
            case 19: t << ".flt" << pick(0, 100) << "/" << pick(1, 6); break;
            case 20: t << note << ".flt" << pick(0, 100) << "/" << pick(0, 100) << "/" << pick(1, 4); break;
            case 21: t << note << ".glide" << pick(1, 3) << ".vib" << pick(1, 100) << "/" << pick(1, 40); break;
            case 22: t << note << ".arp" << pick(0, 12) << ".vib" << pick(1, 60) << "/" << pick(1, 30); break;
            case 1: t << "off"; break;
            case 2: t << note << ".vol" << pick(0, 150); break;
            case 3: t << ".vol" << pick(0, 120) << "/" << pick(1, 6); break;
            case 4: t << note << ".vol" << pick(0, 100) << "/" << pick(0, 120) << "/" << pick(1, 5); break;
            case 5: t << "0.bpm" << pick(30, 2000); break;
            case 6: t << note << ".echo" << pick(0, 1); break;
            case 7: t << note << ".sld" << pick(-400, 400); break;
            case 8: t << "0.stop"; break;
            case 9: t << "off.vol" << pick(0, 100) << "/" << pick(1, 3); break;
            case 10: t << "vol," << pick(0, 200); break;
            case 11: t << note << ".bpm" << pick(30, 2000) << ".vol" << pick(0, 100); break;
            case 12: t << ".vol" << pick(-40000, 40000) << "/" << pick(1, 4); break;  // beyond 16-bit volumes
            default: t << note; break;
            }
        }
        t << "\n";
    }
    for (int j = 1; j <= channels; ++j) {
        const int entries = static_cast<int>(pick(1, 3));
        t << "t" << j << ":";
        for (int k = 0; k < entries; ++k) t << "p" << j << ",";
        t << (pick(0, 2) ? "loop" + std::to_string(pick(1, entries)) : std::string("p") + std::to_string(j)) << "\n";
    }
    return t.str();
}

void random_format2_rounds(uint32_t seed, int rounds, bool masked) {
    std::mt19937 rng(seed);
    uint32_t parts_seen = 0;  // every part of a cell is among the songs
    auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    for (int round = 0; round < rounds; ++round) {
        const std::string text = random_format2_song(rng);
        SCOPED_TRACE(text);
        auto e = load_song(text);
        ASSERT_EQ(e->song.format, FORMAT_2);
        for (const StepEvent &event : e->song.events) parts_seen |= event.parts;
        std::vector<int> blocks;
        for (int k = static_cast<int>(pick(2, 8)); k > 0; --k)
            blocks.push_back(static_cast<int>(pick(0, 3) ? pick(1, 9000) : pick(1, 20)));
        std::vector<uint32_t> masks;
        for (size_t k = 0; masked && k < blocks.size(); ++k)
            masks.push_back(pick(0, 1) ? ALL_CHANNELS : static_cast<uint32_t>(pick(0, UINT32_MAX)));
        expect_twins("format 2 random " + std::to_string(round), *e, blocks, nullptr, 1, masks);
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) return;
    }
    EXPECT_EQ(parts_seen, uint32_t{EVENT_FILTER_SWEEP} * 2 - 1) << "the songs use every part a cell can have";
}

TEST(MixerEquivalence, RandomFormat2Songs) { random_format2_rounds(20261229, SHORT_RUNS ? 30 : 150, false); }
TEST(MixerEquivalence, RandomFormat2SongsMasked) { random_format2_rounds(1229, SHORT_RUNS ? 15 : 60, true); }

// A seek lands on exactly the state rendering leaves, tempo changes,
// fades and slides included.
TEST(MixerEquivalence, SeeksInRandomFormat2Songs) {
    std::mt19937 rng(4242);
    for (int round = 0; round < (SHORT_RUNS ? 10 : 40); ++round) {
        const std::string text = random_format2_song(rng);
        SCOPED_TRACE(text);
        auto e = load_song(text);
        const uint64_t frame = std::uniform_int_distribution<uint64_t>(0, 400000)(rng);
        SynthPlayback sought = e->play;
        SynthPlayback rendered = e->play;
        ASSERT_EQ(synth_seek(sought, frame), 0);
        std::vector<StereoFrame> scratch(frame + 1);
        ASSERT_EQ(synth_render_reference(rendered, scratch.data(), static_cast<int>(frame)), 0);
        ASSERT_TRUE(same_state(sought, rendered));
    }
}

// ---- mix masks ------------------------------------------------------------------

uint32_t bit(int j) { return uint32_t{1} << j; }

// A row of masks, one per block in turn.
struct MaskCase {
    const char *name;
    std::vector<uint32_t> masks;
};

// The table for a song, with `muted` muted and `solo` alone in the rows
// that name one channel.
std::vector<MaskCase> mask_cases(int muted, int solo) {
    return {
        {"every channel", {ALL_CHANNELS}},
        {"one muted", {~bit(muted)}},
        {"one solo", {bit(solo)}},
        {"all muted", {0}},
        {"even channels", {0x55555555u}},
        {"odd channels", {0xAAAAAAAAu}},
        {"only bits outside the channels", {bit(0) | bit(30) | bit(31)}},
        {"changed every block",
         {~bit(muted), bit(solo), ALL_CHANNELS, 0, 0xAAAAAAAAu, bit(solo) | bit(muted), ~bit(solo), 0x55555555u}},
    };
}

// Blocks of odd lengths, so that the masks change inside pieces, steps and
// passes of the echo line, and once on the frame before a step.
std::vector<int> mask_blocks(int rounds) {
    std::vector<int> blocks;
    const int sizes[] = {4096, 1, 7, 4095, 4097, 333, 2048, 513, 3};
    for (int round = 0; round < rounds; ++round)
        for (int n : sizes) blocks.push_back(n);
    return blocks;
}

// Every row of the table on a song, from `from` on (reached by the fast
// mixer before both copies are taken).
void expect_masked_twins(const std::string &song_name, TestEngine &e, uint64_t from, int muted, int solo, int rounds) {
    ASSERT_EQ(synth_seek(e.play, from), 0);
    for (const MaskCase &c : mask_cases(muted, solo)) {
        expect_twins(song_name + ", " + c.name, e, mask_blocks(rounds), nullptr, 1, c.masks);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The built-in song from 1:10, where most of its channels play: channel 4
// (the square lead) muted, channel 21 (the pluck) alone.
TEST(MixerEquivalence, MasksOnTheBuiltInSong) {
    auto l = load_song(read_text(SOURCE_DIR "/lib/text/builtin_song.txt"));
    expect_masked_twins("builtin", *l, uint64_t{70} * PLAYER_SAMPLE_RATE, 4, 21, SHORT_RUNS ? 2 : 12);
}

// Every channel of the stress song filtered and sounding: the filter lanes
// and the channels alone, with some of them left out.
TEST(MixerEquivalence, MasksOnTheStressSong) {
    auto l = load_song(read_text(SOURCE_DIR "/bench/stress_song.txt"));
    expect_masked_twins("stress", *l, 0, 1, 29, SHORT_RUNS ? 1 : 4);
}

// The hand-made songs, each shortcut and boundary of the fast paths, and
// random states, with the masks changing from block to block.
TEST(MixerEquivalence, MasksOnSpecialCasesAndRandomStates) {
    const std::vector<uint32_t> masks = {0xAAAAAAAAu, ~bit(2), bit(1), 0x55555555u, 0, ~bit(1), bit(3)};
    for (const Scenario &c : SCENARIOS) {
        Hand h;
        c.setup(h);
        h.playing();
        expect_twins(c.name, *h.e, c.blocks, c.hook, c.check_every, masks);
        if (HasFatalFailure()) return;
    }
    for (const Extreme &x : EXTREMES) {
        Hand h;
        setup_extreme(h, x);
        expect_twins(x.name, *h.e, {4096, 1, 4095, 4097, 5000}, nullptr, 1, masks);
        if (HasFatalFailure()) return;
    }
    random_rounds(20240522, SHORT_RUNS ? 25 : 120, true);
}

TEST(LoadPhase, InstrumentsMatchThePlainRenderer) {
    // The built-in song's instruments (i19's "Saha" keeps the saw).
    const Instrument builtin[] = {
        {1, 13, 12, 30, 3600, 0, -50},
        {1, 30, 360, 120, 1000, 0, -40},
        {3, 30, 260, 100, 90, 10000, 0},
        {0, 20, 60, 200, 1500, 5, 0},
        {2, 20, 100, 130, 1300, 1, -150},
        {2, 200, 400, 1000, 1500, 0, 0},
        {0, 200, 400, 1000, 500, 0, 0},
        {2, 200, 400, 1000, 1500, 0, 0},
        {0, 200, 300, 800, 1700, 0, 0},
        {2, 70, 260, 200, 90, 10000, 1000},
        {0, 50, 25, 0, 3000, 400, 0},
        {2, 200, 400, 1000, 1500, 200, 0},
        {0, 200, 300, 800, 1700, 200, 0},
        {2, 20000, 40000, 280000, 20000, -50, 1},
        {3, 2000, 4000, 15000, 15000, -150, 100},
        {2, 50, 20, 0, 3000, 1100, 0},
        {2, 50, 20, 0, 3000, 11200, 0},
        {2, 50, 20, 0, 3000, 1800, 0},
        {2, 50, 20, 0, 3000, 1500, 0},
        {2, 150, 20, 10000, 30000, 500, 0},
        {0, 100, 20, 1000, 2000, 100, -5},
        {2, 150, 20, 10000, 20000, 0, 0},
        {2, 150, 20, 10000, 30000, 50, 0},
        {0, 150, 20, 10000, 40000, 0, 0},
        {2, 150, 20, 10000, 4000, 0, 0},
    };
    for (const Instrument &i : builtin) expect_same_instrument(i);

    // Each shortcut's edges: no ring or slide, sustains shorter and longer
    // than the table, A and R of 0, tables read backwards and beyond 2^31,
    // samples that saturate, modulator angles beyond 32 bits.
    const Instrument edges[] = {
        {0, 4, 0, 0, 1, 0, 0},
        {1, 10, 20, 0, 10, 0, 0},
        {0, 0, 2, 0, 1, 0, 0},
        {0, 0, 1, 1, 0, 0, 0},
        {2, 5, 5, 168, 5, 0, 0},
        {2, 5, 5, 169, 5, 0, 0},
        {3, 5, 5, 44101, 5, 3, 0},
        {1, 100, 0, 5000, 1, 0, 1},
        {0, 1, 300000, 0, 1, 0, 0},
        {2, 1, 200000, 10, 100, 0, -1000000},
        {3, 1, 100000, 0, 1, 0, -1000000},
        {1, 100, 0, 250000, 1, 0, 1000000},
        {1, 100, 0, 10000, 1, INT_MAX, 0},
        {1, 100, 0, 10000, 1, INT_MIN, INT_MIN},
        {0, 3, 100000, 3000, 7, -7, 3},
        {2, 1, 1, 100000, 1, 0, -2},
    };
    for (const Instrument &i : edges) expect_same_instrument(i);

    // Buffers that end early, or have no room at all (then nothing is
    // written, and the modulator's table stays as synth_init built it).
    expect_same_instrument({1, 100, 100, 1000, 100, 30, 5}, 150);
    expect_same_instrument({2, 100, 100, 1000, 100, 30, 0}, 1150);
    expect_same_instrument({2, 100, 100, 1000, 100, 30, 0}, 0);

    std::mt19937 rng(77);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int k = 0; k < (SHORT_RUNS ? 20 : 400); ++k) {
        const Instrument i{pick(0, 3),
                           pick(0, 2000),
                           pick(0, 4000),
                           pick(0, 5000),
                           pick(0, 3000),
                           pick(0, 2) ? 0 : pick(-2000, 2000),
                           pick(0, 2) ? 0 : pick(-3000, 3000)};
        expect_same_instrument(i);
        if (HasNonfatalFailure()) return;
    }
}

}  // namespace
