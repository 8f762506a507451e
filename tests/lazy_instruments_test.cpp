// SPDX-License-Identifier: MIT
// Instruments rendered in slices and as the playing comes to need them:
// the same bits as the song loaded and rendered at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/play/lazy_instruments.hpp"
#include "lib/text/builtin_song.hpp"
#include "tests/test_util.hpp"

namespace {

// Checks that instruments rendered piece by piece hold the same bits as those rendered in one go.
// The first tests drive instrument_render_begin and instrument_render_more by hand, over the
// envelopes in SLICE_CASES and over buffers of the wrong size. The later ones load a song twice,
// once whole and once with RENDER_LATER, and let a LazyInstruments catch up as the second plays.
// There the order matters: load, lazy_begin with that load's report, then lazy_ready_before ahead
// of the rendering or seek that needs the samples.
struct Case {
    const char *name;
    InstrumentLine line;
};

// Every path of the renderer: each wave, ring modulation, pitch slide,
// both, A or R of 0, a sustain longer than the table, none.
const Case SLICE_CASES[] = {
    {"square", {WAVE_SQUARE, 20, 60, 200, 1500, 5, 0}},
    {"sine, slide down", {WAVE_SINE, 13, 12, 30, 3600, 0, -50}},
    {"saw, long sustain, ring", {WAVE_SAW, 200, 400, 1000, 1500, 200, 0}},
    {"saw, ring and slide", {WAVE_SAW, 150, 20, 10000, 30000, 500, 7}},
    {"noise, ring", {WAVE_NOISE, 30, 260, 100, 90, 10000, 0}},
    {"A and R of 0", {WAVE_SINE, 0, 10, 500, 0, 0, 0}},
    {"A of 0, slide", {WAVE_SAW, 0, 0, 0, 300, 0, 100}},
    {"long sine sustain", {WAVE_SINE, 5, 5, 2000, 5, 0, 0}},
};

// Hands out the channel's own buffer, not a copy, so a test can size it before a rendering and
// shrink it in the middle of one.
std::vector<int32_t> &samples_of(SynthSong &s, int j) { return s.channels[j].inst_samples; }

void size_buffer(SynthSong &s, int j, const InstrumentLine &i) {
    // Summed in 64 bits so that long fields cannot overflow an int. The square case needs 20 + 60
    // + 200 + 1500 + 1 = 1781 samples; with A and R both 0 one more is added, as in 0 + 10 + 500 +
    // 0 + 1 + 1 = 512.
    const int64_t length = int64_t{i.A} + i.D + i.S + i.R + 1 + (i.A == 0 && i.R == 0 ? 1 : 0);
    // Sets the whole buffer to 0, so samples left by an earlier rendering cannot hide a slice that
    // wrote too little.
    samples_of(s, j).assign(static_cast<size_t>(length), 0);
}

TEST(InstrumentSlices, AnySliceSizeWritesTheSameBitsAsOneRendering) {
    auto e = make_engine();
    SynthSong &s = e->song;
    for (const Case &c : SLICE_CASES) {
        const InstrumentLine &i = c.line;
        size_buffer(s, 1, i);
        const double whole_amp = instrument_render(s, 1, i.wave, i.A, i.D, i.S, i.R, i.M, i.P);
        // A copy, because the same buffer is cleared and rendered again for each slice size.
        const std::vector<int32_t> whole = samples_of(s, 1);
        // From one sample a call up to more than the longest table here, 150 + 20 + 10000 + 30000
        // + 1 = 40171.
        for (int64_t slice : {int64_t{1}, int64_t{7}, int64_t{168}, int64_t{1000}, int64_t{99999}}) {
            SCOPED_TRACE(std::string(c.name) + ", slices of " + std::to_string(slice));
            size_buffer(s, 1, i);
            InstrumentRendering r;
            instrument_render_begin(r, s, 1, i);
            // Counts the calls that returned false; the one that finishes is the + 1 further down.
            int calls = 0;
            while (!instrument_render_more(s, r, slice)) ++calls;
            EXPECT_EQ(samples_of(s, 1), whole);
            // Compares the bits of the two doubles, since == would take 0.0 and -0.0 for equal.
            EXPECT_EQ(std::memcmp(&r.amp, &whole_amp, sizeof r.amp), 0) << r.amp << " against " << whole_amp;
            // Fails if a call wrote more than its slice: 1781 samples in slices of 7 need at least
            // 255 calls, as 254 * 7 = 1778 is below 1780.
            EXPECT_GE(int64_t{calls + 1} * slice, static_cast<int64_t>(whole.size()) - 1);
        }
    }
}

TEST(InstrumentSlices, ARenderingStaysInItsBuffer) {
    auto e = make_engine();
    SynthSong &s = e->song;
    // The envelope asks for 4 * 100 + 1 = 401 samples, more than any buffer this test gives it.
    const InstrumentLine i{WAVE_SAW, 100, 100, 100, 100, 3, 2};
    samples_of(s, 2).assign(150, 0);  // shorter than the envelope
    InstrumentRendering r;
    instrument_render_begin(r, s, 2, i);
    while (!instrument_render_more(s, r, 40)) {
    }
    // Slices of 40 reach 40, 80 and 120; the fourth is cut at the end of the buffer.
    EXPECT_EQ(r.written, 150);
    samples_of(s, 3).assign(400, 0);
    instrument_render_begin(r, s, 3, i);
    // Brings the rendering to sample 100, which lies past the end of the buffer once it shrinks to
    // 50.
    instrument_render_more(s, r, 100);
    samples_of(s, 3).assign(50, 0);  // shrunk under it: the rendering stops
    EXPECT_TRUE(instrument_render_more(s, r, 100));
    // The refused slice leaves the count where the slice before it ended.
    EXPECT_EQ(r.written, 100);
    instrument_render_begin(r, s, 99, i);  // no such channel: finished, nothing written
    EXPECT_TRUE(instrument_render_more(s, r, 100));
    EXPECT_EQ(r.written, 0);
}

struct SongCase {
    const char *name;
    std::string text;
};

std::vector<SongCase> songs() {
    std::vector<SongCase> list{{"built-in", builtin_song}};
    for (const char *f : {"arpeggio", "bass", "drums", "first", "loop", "slide", "volume", "smooth"})
        list.push_back({f, read_text(std::string(SOURCE_DIR) + "/examples/songs/" + f + ".txt")});
    list.push_back({"stress", read_text(std::string(SOURCE_DIR) + "/bench/stress_song.txt")});
    return list;
}

// A front end's loop: before each block, every instrument needed in it;
// after it, a slice of idle work looking a few seconds ahead.
std::vector<StereoFrame> play_lazily(SynthSong &s, LazyInstruments &l, uint64_t frames, int64_t slice) {
    SynthPlayback p;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros work only in functions that return
    // void.
    EXPECT_EQ(playback_start(p, s), 0);
    std::vector<StereoFrame> out(static_cast<size_t>(frames));
    constexpr int BLOCK = 1024;
    for (uint64_t at = 0; at < frames; at += BLOCK) {
        // The last block is cut short when frames is no multiple of 1024, so the output is never
        // written past its end.
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK, frames - at));
        // Must come before synth_render: the block plays up to frame at + n, and an instrument
        // still waiting would be missing from it.
        lazy_ready_before(l, s, at + static_cast<uint64_t>(n));
        synth_render(p, out.data() + at, n);
        lazy_work(l, s, at + 3 * PLAYER_SAMPLE_RATE, slice);
    }
    return out;
}

TEST(LazyInstruments, PlaysEverySongBitForBitAsLoadedAtOnce) {
    const uint64_t frames = SHORT_RUNS ? 20 * PLAYER_SAMPLE_RATE : PLAY_FRAMES;
    for (const SongCase &c : songs()) {
        SCOPED_TRACE(c.name);
        // Stops on a song file that gave no text, which would otherwise compare silence with
        // silence.
        ASSERT_FALSE(c.text.empty());
        auto eager = make_engine();
        auto lazy = make_engine();
        SongReport eager_report, lazy_report;
        song_load_bytes(eager->song, c.text.data(), c.text.size(), &eager_report);
        song_load_bytes(lazy->song, c.text.data(), c.text.size(), &lazy_report, RENDER_LATER);
        EXPECT_EQ(lazy_report.errors, eager_report.errors);
        LazyInstruments l;
        ASSERT_EQ(lazy_begin(l, lazy->song, lazy_report), 0);
        // Rendered once from the eager song and used as the reference for both slice sizes.
        const std::vector<StereoFrame> want = render_frames(*eager, static_cast<int>(frames));
        for (int64_t slice : {int64_t{2048}, int64_t{50000}}) {
            SCOPED_TRACE("idle slices of " + std::to_string(slice) + " samples");
            // A fresh engine for each slice size, since the pass before has already rendered its
            // instruments.
            auto again = make_engine();
            SongReport r;
            song_load_bytes(again->song, c.text.data(), c.text.size(), &r, RENDER_LATER);
            LazyInstruments m;
            ASSERT_EQ(lazy_begin(m, again->song, r), 0);
            const std::vector<StereoFrame> got = play_lazily(again->song, m, frames, slice);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof got[0]), 0);
            // Renders what the playing never needed; song_difference below compares all
            // instruments, so none may still wait.
            lazy_finish(m, again->song);
            EXPECT_EQ(lazy_waiting(m), 0);
            EXPECT_EQ(song_difference(again->song, eager->song), "");
        }
    }
}

TEST(LazyInstruments, RendersOnlyWhatTheFirstSecondsNeed) {
    auto e = make_engine();
    SongReport r;
    ASSERT_EQ(song_load(e->song, builtin_song, nullptr), 0);
    auto lazy = make_engine();
    song_load_bytes(lazy->song, builtin_song, std::strlen(builtin_song), &r, RENDER_LATER);
    LazyInstruments l;
    ASSERT_EQ(lazy_begin(l, lazy->song, r), 0);
    const int all = lazy_waiting(l);
    EXPECT_EQ(all, 25);
    // Nothing sounds before the first step.
    lazy_ready_before(l, lazy->song, static_cast<uint64_t>(lazy->song.samples_per_step));
    EXPECT_EQ(lazy_waiting(l), all);
    // The built-in song's first 6.9 s use three instruments.
    lazy_ready_before(l, lazy->song, uint64_t{69} * PLAYER_SAMPLE_RATE / 10);
    EXPECT_EQ(lazy_waiting(l), all - 3);
    for (int j = 1; j < CHANNEL_SLOTS; ++j) {
        // An instrument counts as rendered when its channel has an instrument line and no longer
        // waits.
        const bool rendered = lazy->song.channels[j].has_instrument_line && !l.waiting[j];
        if (rendered) {
            EXPECT_LT(l.first_sound[j], uint64_t{69} * PLAYER_SAMPLE_RATE / 10) << "channel " << j;
            EXPECT_EQ(lazy->song.channels[j].inst_samples, e->song.channels[j].inst_samples) << "channel " << j;
        }
    }
}

TEST(LazyInstruments, ASeekAfterReadyingIsTheSeekOfTheWholeSong) {
    auto eager = make_engine();
    ASSERT_EQ(song_load(eager->song, builtin_song, nullptr), 0);
    auto lazy = make_engine();
    SongReport r;
    song_load_bytes(lazy->song, builtin_song, std::strlen(builtin_song), &r, RENDER_LATER);
    LazyInstruments l;
    ASSERT_EQ(lazy_begin(l, lazy->song, r), 0);
    const uint64_t target = uint64_t{30} * PLAYER_SAMPLE_RATE;
    // Covers the 4096 frames played after the seek as well as everything before it.
    lazy_ready_before(l, lazy->song, target + 4096);
    // Some instruments must still wait, or the test would only compare two fully rendered songs.
    EXPECT_GT(lazy_waiting(l), 0);
    ASSERT_EQ(start(*eager), 0);
    SynthPlayback p;
    ASSERT_EQ(playback_start(p, lazy->song), 0);
    ASSERT_EQ(synth_seek(eager->play, target), 0);
    ASSERT_EQ(synth_seek(p, target), 0);
    std::vector<StereoFrame> a(4096), b(4096);
    synth_render(eager->play, a.data(), 4096);
    synth_render(p, b.data(), 4096);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]), 0);
}

}  // namespace
