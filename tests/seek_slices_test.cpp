// SPDX-License-Identifier: MIT
// Seeks in slices of bounded work: the state they reach is synth_seek's
// bit for bit whatever the slices, no slice renders more than it was
// given, a moved target or a render in between is followed, and a seek
// dropped half-way leaves a playback that renders on as if played there.
// Also the C interface over them, and the test of two songs that play the
// same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gp2xsynth/gp2xsynth.h"
#include "lib/play/play_record.hpp"
#include "lib/play/same_sound.hpp"
#include "lib/play/seek_slices.hpp"
#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// SONGS is indexed by position further down: entry 1 is the song that settles, entry 2 the one
// that never does. A new song therefore goes at the end.
struct SongCase {
    const char *name;
    const char *text;
};
// A song that plays for minutes, one whose echo settles after a note (so
// whole periods are passed over), and one that loops for ever.
const SongCase SONGS[] = {
    {"built-in", builtin_song},
    {"echo of one note", "bpm:451\ni1:sini,10,60,400,2500,0,0,80,40\np1:echo1,vol,255,c4\nt1:p1\n"},
    {"loops for ever", "bpm:600\ni1:sini,10,60,400,2500,0\np1:a3,0,c4,0\nt1:p1,loop\n"},
};

// synth_init comes before song_load, which fills the song in. The load is checked with EXPECT
// because an ASSERT can't be used in a function that returns a value, so a failed load is reported
// and the caller still gets a song.
std::unique_ptr<SynthSong> load(const char *text) {
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, PLAYER_SAMPLE_RATE);
    EXPECT_EQ(song_load(*s, text, nullptr), 0);
    return s;
}

// Each call makes a playback of its own standing at frame 0, so the seek under test and the
// reference it is compared with share no playback state.
std::unique_ptr<SynthPlayback> started(const SynthSong &s) {
    auto p = std::make_unique<SynthPlayback>();
    EXPECT_EQ(playback_start(*p, s), 0);
    return p;
}

// The playback is taken by value, so a copy is rendered and the caller's stays where it was. The
// tests rely on this: they listen ahead from a playback and afterwards still compare its state at
// the target.
std::vector<StereoFrame> next_frames(SynthPlayback p, int count) {
    std::vector<StereoFrame> out(static_cast<size_t>(count));
    EXPECT_EQ(synth_render(p, out.data(), count), 0);
    return out;
}

// The end of b is passed too, so vectors of different lengths compare as unequal instead of being
// read past the shorter one.
bool same_frames(const std::vector<StereoFrame> &a, const std::vector<StereoFrame> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](StereoFrame x, StereoFrame y) { return x.left == y.left && x.right == y.right; });
}

// Runs a sliced seek to its end; returns the number of slices.
uint64_t run_to_end(SynthPlayback &p, SeekSlices &s, uint64_t budget) {
    // seek_slices_run returns 0 while the target is still ahead and 1 once it is reached. A
    // negative result also ends the loop, after EXPECT_GE has reported it, so a failing seek can't
    // hang the test. The last slice is counted as well.
    uint64_t slices = 0;
    for (int r = 0; r == 0; ++slices) {
        const uint64_t before = p.sample_counter;
        // The budget goes in and out: the run leaves in it the frames it did not use, so budget -
        // left is what this slice rendered.
        uint64_t left = budget;
        r = seek_slices_run(p, s, left);
        EXPECT_GE(r, 0);
        EXPECT_GE(p.sample_counter, before);
        // The two sides may differ because passing over whole periods moves the counter without
        // rendering. With a budget of 1000, a slice can move the position by far more than 1000
        // frames but spends at most 1000.
        EXPECT_LE(budget - left, p.sample_counter - before) << "it rendered no more than it moved";
    }
    return slices;
}

// The reference is reached by one synth_seek for each target, and each budget then starts again
// from frame 0. The state and the frames that follow are both compared, so a difference that is
// not heard straight away still fails.
TEST(SeekSlices, LandWhereSynthSeekLandsWhateverTheSlices) {
    const uint64_t far = SHORT_RUNS ? 3000000 : 12000000;
    // Target 0 needs no frames at all, and 300007 is a multiple of none of the budgets, so its
    // last slice has to stop part-way.
    const uint64_t targets[] = {0, 1, 4095, 300007, far};
    // The largest budget, 4194304 frames, covers the short run's far target of 3000000 in a single
    // slice, while 12000000 needs three when nothing is passed over.
    const uint64_t budgets[] = {128, 1000, 4096 + 7, uint64_t{1} << 22};
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        auto s = load(c.text);
        for (uint64_t target : targets) {
            SCOPED_TRACE(target);
            auto want = started(*s);
            ASSERT_EQ(synth_seek(*want, target), 0);
            // Rendering more than three echo lengths brings what the echo holds at the target into
            // the comparison. It works on a copy, so want still stands at the target for
            // playback_difference.
            const std::vector<StereoFrame> after = next_frames(*want, 3 * s->echo_length + 5);
            for (uint64_t budget : budgets) {
                SCOPED_TRACE(budget);
                auto p = started(*s);
                SeekSlices slices;
                ASSERT_EQ(seek_slices_aim(*p, slices, target), 0);
                run_to_end(*p, slices, budget);
                EXPECT_EQ(playback_difference(*p, *want), "");
                EXPECT_TRUE(same_frames(next_frames(*p, 3 * s->echo_length + 5), after));
            }
        }
    }
}

// A song that never settles advances by exactly its budget per slice; one
// that settles needs slices only up to where its state repeats, however
// far the target lies beyond.
TEST(SeekSlices, NoSliceRendersMoreThanItsBudget) {
    {
        auto s = load(SONGS[2].text);
        auto p = started(*s);
        SeekSlices slices;
        ASSERT_EQ(seek_slices_aim(*p, slices, 100000), 0);
        // Expected runs from 333 to 99900, which is 300 full slices that each use their whole
        // budget and return 0. The budget is set anew every round because the run uses it up.
        for (uint64_t expected = 333; expected < 100000; expected += 333) {
            uint64_t budget = 333;
            ASSERT_EQ(seek_slices_run(*p, slices, budget), 0);
            ASSERT_EQ(p->sample_counter, expected);
            ASSERT_EQ(budget, 0u);
        }
        uint64_t budget = 333;
        EXPECT_EQ(seek_slices_run(*p, slices, budget), 1);
        // After 99900 frames 100 are left, and 100000 % 333 is 100, so the last slice hands back
        // 233 of its 333.
        EXPECT_EQ(budget, 333u - 100000u % 333u);
        EXPECT_EQ(p->sample_counter, 100000u);
    }
    auto s = load(SONGS[1].text);
    const uint64_t budget = 1000;
    auto near = started(*s);
    SeekSlices a;
    ASSERT_EQ(seek_slices_aim(*near, a, 2000000), 0);
    const uint64_t near_slices = run_to_end(*near, a, budget);
    auto far = started(*s);
    SeekSlices b;
    ASSERT_EQ(seek_slices_aim(*far, b, MAX_PLAY_FRAMES), 0);
    const uint64_t far_slices = run_to_end(*far, b, budget);
    // The two targets may leave a different remainder after the last whole period, so the far seek
    // is allowed three echo lengths more, counted in slices, and two slices for rounding.
    EXPECT_LE(far_slices, near_slices + 3 * static_cast<uint64_t>(s->echo_length) / budget + 2);
    // Slices times budget is the most that can have been rendered, so this asks for fewer than
    // 2000 slices although the target is the longest play allowed.
    EXPECT_LT(far_slices * budget, 2000000u) << "the settled song was rendered, not passed over";
}

// A moved target (further, back, into a period check under way), a render
// between slices and a seek dropped half-way.
TEST(SeekSlices, FollowMovedTargetsAndRendersInBetween) {
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        auto s = load(c.text);
        auto p = started(*s);
        SeekSlices slices;
        ASSERT_EQ(seek_slices_aim(*p, slices, 900000), 0);
        // At most 50 * 4096 = 204800 frames are rendered, well short of 900000, so a song without
        // repeats is dropped half-way. One that settles may arrive early; further runs must then
        // still return no error, hence GE and not EQ.
        for (int i = 0; i < 50; ++i) {
            uint64_t budget = 4096;
            ASSERT_GE(seek_slices_run(*p, slices, budget), 0);
        }
        // Dropped here: the playback is where rendering that far leaves one.
        auto rendered = started(*s);
        // The reference seeks to wherever the slices got to, since that differs between a song
        // rendered frame by frame and one whose periods are passed over.
        ASSERT_EQ(synth_seek(*rendered, p->sample_counter), 0);
        EXPECT_EQ(playback_difference(*p, *rendered), "");
        // Rendered in between, then aimed further and back.
        std::vector<StereoFrame> played(777);
        // The seek is not told of this render; it has to cope with a playback that stands 777
        // frames further on than its last slice left it.
        ASSERT_EQ(synth_render(*p, played.data(), 777), 0);
        // A song rendered frame by frame stands near 405577 after the first target's slices, so
        // 1234567 is nearer than the old target but still ahead, while 50000 lies behind and needs
        // an earlier state.
        for (uint64_t target : {uint64_t{2500000}, uint64_t{1234567}, uint64_t{50000}, uint64_t{1800000}}) {
            SCOPED_TRACE(target);
            ASSERT_EQ(seek_slices_aim(*p, slices, target), 0);
            // These slices render at most 200000 frames, so in a song without repeats the distant
            // targets are replaced before they are reached.
            for (int i = 0; i < 100; ++i) {
                uint64_t budget = 2000;
                ASSERT_GE(seek_slices_run(*p, slices, budget), 0);
            }
            if (target == 1234567) {
                ASSERT_EQ(synth_render(*p, played.data(), 5), 0);
            }
        }
        // The last aim, 1800000, is still in force, so the seek is finished without aiming again
        // and must match a direct seek there despite all the detours.
        run_to_end(*p, slices, 2000);
        auto want = started(*s);
        ASSERT_EQ(synth_seek(*want, 1800000), 0);
        EXPECT_EQ(playback_difference(*p, *want), "");
    }
}

// ---- the C interface ------------------------------------------------------

struct Songs {
    // Owns one song handle and frees it at the end of the scope, also when a failed ASSERT leaves
    // the test early.
    gp2xsynth_song *song = nullptr;
    ~Songs() { gp2xsynth_song_free(song); }
};

// The caller owns the returned song; the tests put it straight into a Songs.
gp2xsynth_song *load_c(const std::string &text) {
    gp2xsynth_song *song = nullptr;
    EXPECT_EQ(gp2xsynth_song_load_text(text.data(), text.size(), &song), GP2XSYNTH_OK);
    return song;
}

// Two values are stored for each frame, left and right. Unlike next_frames, this moves the
// playback itself.
std::vector<int16_t> render_c(gp2xsynth_playback *p, size_t frames) {
    std::vector<int16_t> out(2 * frames);
    EXPECT_EQ(gp2xsynth_playback_render(p, out.data(), frames), GP2XSYNTH_OK);
    return out;
}

TEST(SeekSlicesC, PlayTheFramesOfASeekAndRefuseWhatIsOutOfRange) {
    Songs s;
    s.song = load_c(builtin_song);
    gp2xsynth_playback *a = nullptr, *b = nullptr;
    ASSERT_EQ(gp2xsynth_playback_new(s.song, &a), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_playback_new(s.song, &b), GP2XSYNTH_OK);
    // Both playbacks get the same mask before they move, so a mask lost by just one of the two
    // ways of seeking would show in the frames compared below.
    ASSERT_EQ(gp2xsynth_playback_set_mix_mask(b, 0x6), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_playback_set_mix_mask(a, 0x6), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_playback_seek(a, 2000000), GP2XSYNTH_OK);
    gp2xsynth_seek *seek = nullptr;
    ASSERT_EQ(gp2xsynth_seek_new(b, 1000000, &seek), GP2XSYNTH_OK);
    int32_t done = 0;
    size_t rendered = 0;
    ASSERT_EQ(gp2xsynth_seek_run(seek, 4096, &rendered, &done), GP2XSYNTH_OK);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(rendered, 4096u);
    uint64_t at = 0;
    ASSERT_EQ(gp2xsynth_playback_position(b, &at), GP2XSYNTH_OK);
    EXPECT_EQ(at, 4096u);
    // The target moves after 4096 frames are done, and the work already done must count: the
    // number of slices below starts from there.
    ASSERT_EQ(gp2xsynth_seek_retarget(seek, 2000000), GP2XSYNTH_OK);
    int slices = 0;
    for (; done == 0; ++slices) {
        ASSERT_EQ(gp2xsynth_seek_run(seek, 128 + 4096, &rendered, &done), GP2XSYNTH_OK);
        ASSERT_LE(rendered, 128u + 4096u);
    }
    // Adding 4223 rounds the division up. 1995904 frames remain, which is 472 full slices of 4224
    // and one of 2176, so 473. This holds as nothing is passed over in this song.
    EXPECT_EQ(slices, static_cast<int>((2000000 - 4096 + 4223) / 4224));
    ASSERT_EQ(gp2xsynth_seek_run(seek, 1, &rendered, &done), GP2XSYNTH_OK);  // done stays done
    EXPECT_EQ(done, 1);
    EXPECT_EQ(rendered, 0u);
    // The seek is freed before b is rendered: freeing it leaves the playback alive and at its
    // target.
    gp2xsynth_seek_free(seek);
    EXPECT_EQ(render_c(a, 10000), render_c(b, 10000));

    // The calls are made while the table is being filled, from top to bottom; the loop after it
    // only compares the results.
    const struct {
        const char *what;
        gp2xsynth_status status;
        gp2xsynth_status expected;
    } refused[] = {
        {"beyond 24 hours", gp2xsynth_seek_new(a, GP2XSYNTH_MAX_FRAMES + 1, &seek), GP2XSYNTH_ERROR_RANGE},
        {"no playback", gp2xsynth_seek_new(nullptr, 0, &seek), GP2XSYNTH_ERROR_ARGUMENT},
        {"no out", gp2xsynth_seek_new(a, 0, nullptr), GP2XSYNTH_ERROR_ARGUMENT},
        {"run without seek", gp2xsynth_seek_run(nullptr, 1, nullptr, &done), GP2XSYNTH_ERROR_ARGUMENT},
        {"retarget without seek", gp2xsynth_seek_retarget(nullptr, 1), GP2XSYNTH_ERROR_ARGUMENT},
    };
    for (const auto &r : refused) EXPECT_EQ(r.status, r.expected) << r.what;
    // The variable still held the seek freed above, so null here shows that a refused
    // gp2xsynth_seek_new clears its out parameter.
    EXPECT_EQ(seek, nullptr);
    // A valid seek, so that the refusals that follow come from the zero budget, the missing done
    // and the range, not from the handle.
    ASSERT_EQ(gp2xsynth_seek_new(a, 10, &seek), GP2XSYNTH_OK);
    EXPECT_EQ(gp2xsynth_seek_run(seek, 0, nullptr, &done), GP2XSYNTH_ERROR_ARGUMENT);
    EXPECT_EQ(gp2xsynth_seek_run(seek, 1, nullptr, nullptr), GP2XSYNTH_ERROR_ARGUMENT);
    EXPECT_EQ(gp2xsynth_seek_retarget(seek, GP2XSYNTH_MAX_FRAMES + 1), GP2XSYNTH_ERROR_RANGE);
    gp2xsynth_seek_free(seek);
    gp2xsynth_seek_free(nullptr);
    gp2xsynth_playback_free(a);
    gp2xsynth_playback_free(b);
}

TEST(SameSound, TellsEditsThatChangeNothingFromOnesThatDo) {
    const std::string base = "bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,e4,0\nt1:p1,p1\n";
    const struct {
        const char *edit;
        std::string text;
        int32_t same;
    } cases[] = {
        {"a comment and spacing", "# a comment\nbpm: 120\n\ni1:sini, 10,60,400,2500,0\np1:c4,0,e4,0\nt1:p1,p1\n", 1},
        {"a note", "bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,f4,0\nt1:p1,p1\n", 0},
        {"the tempo", "bpm:150\ni1:sini,10,60,400,2500,0\np1:c4,0,e4,0\nt1:p1,p1\n", 0},
        {"the instrument", "bpm:120\ni1:sini,10,60,400,2501,0\np1:c4,0,e4,0\nt1:p1,p1\n", 0},
        {"the track", "bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,e4,0\nt1:p1\n", 0},
    };
    Songs a;
    a.song = load_c(base);
    for (const auto &c : cases) {
        Songs b;
        b.song = load_c(c.text);
        // Starts as neither answer, so a call that returns OK without writing the result fails the
        // comparison.
        int32_t same = -1;
        ASSERT_EQ(gp2xsynth_song_same_sound(a.song, b.song, &same), GP2XSYNTH_OK);
        EXPECT_EQ(same, c.same) << c.edit;
        auto x = load(base.c_str());
        auto y = load(c.text.c_str());
        // The internal comparison is held against song_difference for the same pair, so the
        // yes-or-no answer and the detailed one can't drift apart.
        EXPECT_EQ(same_sound(*x, *y), song_difference(*x, *y).empty()) << c.edit;
    }
    int32_t same = 0;
    EXPECT_EQ(gp2xsynth_song_same_sound(nullptr, a.song, &same), GP2XSYNTH_ERROR_ARGUMENT);
    EXPECT_EQ(gp2xsynth_song_same_sound(a.song, a.song, nullptr), GP2XSYNTH_ERROR_ARGUMENT);
}

}  // namespace

namespace {

// A song handed over as its record plays the same frames as the song, and
// records cut short, changed or describing what no playback takes are
// refused.
TEST(PlayRecord, HandsASongOverToPlayTheSameAndRefusesDamagedBytes) {
    Songs from;
    from.song = load_c(builtin_song);
    size_t length = 0;
    // Called twice: with no buffer it only reports the length, which then sizes the buffer for the
    // second call.
    ASSERT_EQ(gp2xsynth_song_record(from.song, nullptr, 0, &length), GP2XSYNTH_OK);
    std::vector<uint8_t> bytes(length);
    ASSERT_EQ(gp2xsynth_song_record(from.song, bytes.data(), bytes.size(), &length), GP2XSYNTH_OK);
    Songs to;
    ASSERT_EQ(gp2xsynth_song_load_record(bytes.data(), bytes.size(), &to.song), GP2XSYNTH_OK);
    int32_t same = 0;
    ASSERT_EQ(gp2xsynth_song_same_sound(from.song, to.song, &same), GP2XSYNTH_OK);
    EXPECT_EQ(same, 1);
    gp2xsynth_playback *a = nullptr, *b = nullptr;
    ASSERT_EQ(gp2xsynth_playback_new(from.song, &a), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_playback_new(to.song, &b), GP2XSYNTH_OK);
    EXPECT_EQ(render_c(a, 200000), render_c(b, 200000));
    gp2xsynth_playback_free(a);
    gp2xsynth_playback_free(b);

    std::vector<uint8_t> flipped = bytes;
    // One bit in the middle is flipped and the length kept, so the damage has to be noticed from
    // the contents.
    flipped[bytes.size() / 2] ^= 0x10;
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } damaged[] = {
        {"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 8)},
        {"one byte changed", flipped},
        {"empty", {}},
    };
    for (const auto &d : damaged) {
        // It starts as a live song, so that null afterwards proves the loader wrote it. The song
        // still belongs to from and is freed there once.
        gp2xsynth_song *song = from.song;  // set to NULL on refusal
        EXPECT_EQ(gp2xsynth_song_load_record(d.bytes.data(), d.bytes.size(), &song), GP2XSYNTH_ERROR_ARGUMENT)
            << d.what;
        EXPECT_EQ(song, nullptr) << d.what;
    }
    gp2xsynth_song *none = nullptr;
    EXPECT_EQ(gp2xsynth_song_load_record(nullptr, 0, &none), GP2XSYNTH_ERROR_ARGUMENT);
    EXPECT_EQ(gp2xsynth_song_record(nullptr, nullptr, 0, &length), GP2XSYNTH_ERROR_ARGUMENT);
}

// Tables that pass the checksum but no playback takes: the internal
// reader refuses them.
TEST(PlayRecord, RefusesTablesNoPlaybackTakes) {
    auto s = load(builtin_song);
    const std::vector<uint8_t> good = play_record_bytes(*s);
    // The words before the channels: magic, version, rate, step, echo,
    // format, tracks, loop entries, patterns, the four pitch tables' counts,
    // the event count (all 0 here) and the tempo-change flag.
    const size_t tracks_at = 4 * 6;
    // One 32-bit word is stored per track entry, for every channel slot, followed by one loop
    // entry per slot.
    const size_t loops_at = tracks_at + 4 * CHANNEL_SLOTS * TRACK_ENTRIES;
    // The last two words are the event count and the tempo-change flag. The offset is right only
    // while the counts are 0; a built-in song with pitch tables or events would need it worked out
    // again.
    const size_t channels_at = loops_at + 4 * (CHANNEL_SLOTS + PATTERN_STORE + 4 + 2);
    // Each case overwrites one 32-bit word of a good record; offsets from channels_at fall in the
    // first channel stored. The smooth flag has two cases: 2 is no flag value at all, while 1 is
    // one but does not go with a format 1 song.
    const struct {
        const char *what;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"a sample rate of 22050", 8, 22050},
        {"a negative tempo", 12, 0xFFFFFFFFu},
        {"an echo length not three steps", 16, 7},
        {"a format of 3", 20, 3},
        {"a loop going to entry 100", loops_at + 4, 100},
        {"an instrument longer than its samples", channels_at, 0x7FFFFFFFu},
        {"a pulse width of 100", channels_at + 20, 100},
        {"a smooth flag of 2", channels_at + 24, 2},
        {"a smooth instrument in a format 1 song", channels_at + 24, 1},
        {"an instrument-line flag of 2", channels_at + 28, 2},
        {"more samples than bytes", channels_at + 40, 0x40000000u},
        {"more samples than an instrument holds", channels_at + 40, (1u << 20) + 2},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> bytes = good;
        // Written low byte first, as the record stores its words: 22050 is 0x5622 and becomes 22
        // 56 00 00.
        for (int k = 0; k < 4; ++k) bytes[c.offset + static_cast<size_t>(k)] = static_cast<uint8_t>(c.value >> (8 * k));
        // Signed again, so that only the tables are wrong.
        bytes.resize(bytes.size() - 4);
        // A fresh song for each case, so nothing a refused load leaves behind reaches the next
        // one.
        auto re = std::make_unique<SynthSong>();
        synth_init(*re, PLAYER_SAMPLE_RATE);
        std::vector<uint8_t> resigned = bytes;
        resigned.resize(resigned.size() + 4);
        // The old checksum word has been cut off, so the hash covers everything before it. It
        // takes whole words, not single bytes, and needs a length that is a multiple of four.
        const uint32_t crc = [&] {
            uint32_t h = 0x811C9DC5u;  // FNV-1a over the little-endian words
            for (size_t i = 0; i < bytes.size(); i += 4) {
                // Put together from single bytes, so the sum is the same whatever the byte order
                // of the machine.
                const uint32_t w = uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
                    uint32_t{bytes[i + 3]} << 24;
                h = (h ^ w) * 0x01000193u;
            }
            return h;
        }();
        for (int k = 0; k < 4; ++k)
            resigned[bytes.size() + static_cast<size_t>(k)] = static_cast<uint8_t>(crc >> (8 * k));
        EXPECT_EQ(play_record_load(*re, resigned.data(), resigned.size()), -1) << c.what;
    }
    // The unchanged record must load through the same reader; without this a reader that refused
    // everything would pass the loop above.
    auto back = std::make_unique<SynthSong>();
    synth_init(*back, PLAYER_SAMPLE_RATE);
    ASSERT_EQ(play_record_load(*back, good.data(), good.size()), 0);
    EXPECT_EQ(song_difference(*back, *s), "");
}

}  // namespace
