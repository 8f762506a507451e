// SPDX-License-Identifier: MIT
// Playbacks of a read-only song: seeking, playbacks that run side by side
// or are copied or restarted, the song left as it was loaded, playbacks in
// threads, and what a playback costs next to its song.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"
#include "lib/facts/timeline.hpp"
#include "test_util.hpp"

namespace {

// Three channels with echo on and off, filters, volume and slides, at a
// step of 1102 frames: every track ends after 39 steps (43016 frames).
const char SMALL_SONG[] =
    "bpm:600\n"
    "i1:saha,10,60,400,2500,0,0,30,60\n"
    "i2:sini,20,100,300,1500,5,-20,80\n"
    "i3:kohina,5,30,200,800,0,0,50,20\n"
    "p1:echo1,a3,0,vol,128,c4,0,sld,50,e4,0,echo0,a3,0,stop,0\n"
    "p2:d4,0,sld,-30,f4,0,vol,300,a4,echo1,0,0\n"
    "p3:0,c5,0,0,echo1,g4,vol,60,0,0\n"
    "t1:p1,p2,p1\n"
    "t2:p2,p3,p2,p3\n"
    "t3:p3,p1,p3\n";

struct SongCase {
    const char *name;
    const char *text;
};
const SongCase SONGS[] = {{"built-in", builtin_song}, {"small", SMALL_SONG}};

constexpr uint64_t THREE_MINUTES = 180 * PLAYER_SAMPLE_RATE;  // 7938000 frames
constexpr uint64_t SHORT_SEEK_FRAMES = 10000000;              // the farthest seek of slow builds

std::unique_ptr<SynthSong> load(const char *text, SongReport *report = nullptr) {
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, PLAYER_SAMPLE_RATE);
    EXPECT_EQ(song_load(*s, text, report), 0);
    return s;
}

std::unique_ptr<SynthPlayback> started(const SynthSong &s) {
    auto p = std::make_unique<SynthPlayback>();
    EXPECT_EQ(playback_start(*p, s), 0);
    return p;
}

// Renders count frames in blocks of `block` frames (the last one shorter).
std::vector<StereoFrame> render_blocks(SynthPlayback &p, uint64_t count, int block = BLOCK_FRAMES) {
    std::vector<StereoFrame> out(static_cast<size_t>(count));
    for (uint64_t done = 0; done < count;) {
        const int n = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(block), count - done));
        EXPECT_EQ(synth_render(p, out.data() + done, n), 0);
        done += static_cast<uint64_t>(n);
    }
    return out;
}

// The first frame in which two streams differ; the shorter one's length
// when one begins the other.
size_t first_difference(const std::vector<StereoFrame> &a, const std::vector<StereoFrame> &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i].left == b[i].left && a[i].right == b[i].right) ++i;
    return i;
}

uint64_t fnv1a(uint64_t hash, const StereoFrame *frames, size_t count) {
    for (size_t i = 0; i < count; ++i)
        for (int16_t v : {frames[i].left, frames[i].right})
            for (int byte = 0; byte < 2; ++byte) {
                hash ^= (static_cast<uint16_t>(v) >> (8 * byte)) & 0xFFu;
                hash *= 0x100000001B3u;
            }
    return hash;
}

// The next `frames` frames (a whole number of the player's blocks), hashed;
// 0 when the playback refuses to render.
uint64_t stream_hash(SynthPlayback &p, uint64_t frames) {
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    uint64_t hash = 0xCBF29CE484222325u;
    for (uint64_t done = 0; done < frames; done += BLOCK_FRAMES) {
        if (synth_render(p, block.data(), BLOCK_FRAMES) != 0) return 0;
        hash = fnv1a(hash, block.data(), block.size());
    }
    return hash;
}

// Bytes the song holds: the record, its wave tables and its instruments.
size_t song_bytes(const SynthSong &s) {
    size_t bytes = sizeof s;
    for (const auto &table : s.wave_tables) bytes += table.capacity() * sizeof(double);
    for (const ChannelSetup &c : s.channels) bytes += c.inst_samples.capacity() * sizeof(int32_t);
    return bytes;
}

// ---- seeking ------------------------------------------------------------------

// The frames seeks go to: the start and the next frame, both sides of a
// step, of the echo line's wrap, three minutes in, and past the frame on
// which the last track ends.
std::vector<uint64_t> seek_targets(const SynthSong &s, uint64_t tracks_end) {
    const uint64_t step = step_frame(s, 1);
    const uint64_t wrap = static_cast<uint64_t>(s.echo_length);
    std::vector<uint64_t> t = {0,        1,    step - 1, step,          step + 1,
                               wrap - 1, wrap, wrap + 1, THREE_MINUTES, tracks_end + 2 * wrap + 3};
    std::sort(t.begin(), t.end());
    t.erase(std::unique(t.begin(), t.end()), t.end());
    return t;
}

// A playback at a target frame, and the blocks it plays from there.
struct Snapshot {
    uint64_t frame;
    std::unique_ptr<SynthPlayback> at;
    std::vector<StereoFrame> next;
};

const int FOLLOWING_BLOCKS[] = {BLOCK_FRAMES, 1, 4095, BLOCK_FRAMES, 777};

std::vector<StereoFrame> following(SynthPlayback p) {
    std::vector<StereoFrame> out;
    for (int n : FOLLOWING_BLOCKS) {
        std::vector<StereoFrame> part(static_cast<size_t>(n));
        EXPECT_EQ(synth_render(p, part.data(), n), 0);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Plays from the start in the player's blocks, dropping frames up to each
// target, and keeps the playback there.
std::vector<Snapshot> play_and_drop(const SynthSong &s, const std::vector<uint64_t> &targets) {
    std::vector<Snapshot> snaps;
    auto p = started(s);
    std::vector<StereoFrame> dropped(BLOCK_FRAMES);
    for (uint64_t target : targets) {
        while (p->sample_counter < target) {
            const uint64_t left = target - p->sample_counter;
            const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, left));
            EXPECT_EQ(synth_render(*p, dropped.data(), n), 0);
        }
        snaps.push_back({target, std::make_unique<SynthPlayback>(*p), following(*p)});
    }
    return snaps;
}

// A playback that seeks must be in the state of the dropped frames and go
// on with the same frames.
void expect_at(const SynthPlayback &p, const Snapshot &want, const char *how) {
    SCOPED_TRACE(std::string(how) + " to frame " + std::to_string(want.frame));
    EXPECT_EQ(p.sample_counter, want.frame);
    EXPECT_EQ(playback_difference(p, *want.at), "");
    const std::vector<StereoFrame> got = following(p);
    EXPECT_EQ(first_difference(got, want.next), want.next.size());
}

TEST(PlaybackSeek, LandsWhereDroppedFramesLeaveThePlayback) {
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        SongReport report;
        auto s = load(c.text, &report);
        auto timeline = std::make_unique<SongTimeline>();
        song_timeline(*s, report.info, *timeline);
        ASSERT_TRUE(timeline->ends);
        // The built-in song's track 11 ends only after 95 million frames
        // (its undefined pattern 4 runs on into the patterns stored after
        // it); slow builds go past the end of every other track instead.
        uint64_t tracks_end = 0;
        for (int j = 1; j <= timeline->channels; ++j) {
            const uint64_t end = timeline->tracks[j].end_frame;
            if (!SHORT_RUNS || end <= SHORT_SEEK_FRAMES) tracks_end = std::max(tracks_end, end);
        }
        const std::vector<uint64_t> targets = seek_targets(*s, tracks_end);
        const std::vector<Snapshot> snaps = play_and_drop(*s, targets);
        const SynthPlayback &last = *snaps.back().at;
        for (int j = 1; j <= timeline->channels; ++j)
            if (timeline->tracks[j].end_frame <= tracks_end) {
                EXPECT_EQ(last.channels[j].track_pos, END_MARK) << "track " << j << " has ended";
            }

        // From the start to each frame.
        for (const Snapshot &want : snaps) {
            auto p = started(*s);
            ASSERT_EQ(synth_seek(*p, want.frame), 0);
            expect_at(*p, want, "seek from the start");
        }
        // One playback from each frame to the next, to where it is, and back.
        auto walker = started(*s);
        for (const Snapshot &want : snaps) {
            ASSERT_EQ(synth_seek(*walker, want.frame), 0);
            expect_at(*walker, want, "seek on");
        }
        ASSERT_EQ(synth_seek(*walker, snaps.back().frame), 0);
        expect_at(*walker, snaps.back(), "seek to the frame it is at");
        for (size_t k : {size_t{4}, size_t{1}, size_t{0}}) {
            render_blocks(*walker, 3 * BLOCK_FRAMES + 5);
            ASSERT_EQ(synth_seek(*walker, snaps[k].frame), 0);
            expect_at(*walker, snaps[k], "seek back after playing further");
        }
    }
}

// Seeks far past where the small song's sound has settled (its tracks end
// at frame 43016, its echo dies away within seconds), and into a song
// that loops for ever and so never settles: the state is what rendering
// every frame leaves, and so are the frames that follow, whatever the
// targets' remainders against the echo length and the step.
TEST(PlaybackSeek, FarPastTheSettledEndIsWhatRenderingLeaves) {
    const SongCase songs[] = {
        {"settles", SMALL_SONG},
        {"echo of one note", "bpm:451\ni1:sini,10,60,400,2500,0,0,80,40\np1:echo1,vol,255,c4\nt1:p1\n"},
        // Silent for the output from its second step, while the voice, its
        // echo and its filter run on for seconds.
        {"a long note turned down to 0", "bpm:451\ni1:saha,10,5,300000,2500,0,-3,80,40\np1:echo1,c4,vol,0\nt1:p1\n"},
        {"loops for ever", "bpm:600\ni1:sini,10,60,400,2500,0\np1:a3,0,c4,0\nt1:p1,loop\n"},
    };
    const uint64_t far = SHORT_RUNS ? SHORT_SEEK_FRAMES : 4 * SHORT_SEEK_FRAMES;
    const uint64_t targets[] = {far / 4 + 1, far / 3 + 4410, far / 2 + 12345, far - 7};
    for (const SongCase &c : songs) {
        SCOPED_TRACE(c.name);
        auto s = load(c.text);
        auto rendered = started(*s);  // plays every frame, from one target to the next
        for (uint64_t target : targets) {
            SCOPED_TRACE(target);
            render_blocks(*rendered, target - rendered->sample_counter, 3001);
            auto sought = started(*s);
            ASSERT_EQ(synth_seek(*sought, target), 0);
            EXPECT_EQ(playback_difference(*sought, *rendered), "");
            const uint64_t after = 3 * static_cast<uint64_t>(s->echo_length) + 7;
            const std::vector<StereoFrame> want = render_blocks(*rendered, after);
            EXPECT_EQ(first_difference(render_blocks(*sought, after), want), want.size());
            EXPECT_EQ(playback_difference(*sought, *rendered), "");
        }
    }
}

// Beyond the 24-hour ceiling a seek is refused and changes nothing; up to
// it, a song whose sound has settled gets there.
TEST(PlaybackSeek, StopsAtTheCeiling) {
    auto s = load(SMALL_SONG);
    auto p = started(*s);
    render_blocks(*p, 1000);
    for (uint64_t frame : {MAX_PLAY_FRAMES + 1, MAX_PLAY_FRAMES * 2}) {
        EXPECT_EQ(synth_seek(*p, frame), -2) << frame;
        EXPECT_EQ(p->sample_counter, 1000u);
    }
    ASSERT_EQ(synth_seek(*p, MAX_PLAY_FRAMES), 0);
    EXPECT_EQ(p->sample_counter, MAX_PLAY_FRAMES);
}

// ---- independent playbacks of a read-only song ---------------------------------

TEST(PlaybackIndependence, InterleavedPlaybacksEachPlayTheSongAlone) {
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        auto s = load(c.text);
        const uint64_t frames = (SHORT_RUNS ? 60 : 200) * uint64_t{BLOCK_FRAMES};
        const std::vector<StereoFrame> alone = render_blocks(*started(*s), frames);

        // a in the player's blocks, b in odd ones, taking turns.
        auto a = started(*s), b = started(*s);
        std::vector<StereoFrame> from_a(frames), from_b(frames);
        const int b_blocks[] = {1, 333, 4097, 2048, 7, 5000};
        uint64_t done_a = 0, done_b = 0;
        for (size_t turn = 0; done_a < frames || done_b < frames; ++turn) {
            const auto n_a = std::min<uint64_t>(BLOCK_FRAMES, frames - done_a);
            const auto n_b =
                std::min<uint64_t>(static_cast<uint64_t>(b_blocks[turn % std::size(b_blocks)]), frames - done_b);
            ASSERT_EQ(synth_render(*a, from_a.data() + done_a, static_cast<int>(n_a)), 0);
            ASSERT_EQ(synth_render(*b, from_b.data() + done_b, static_cast<int>(n_b)), 0);
            done_a += n_a;
            done_b += n_b;
        }
        EXPECT_EQ(first_difference(from_a, alone), alone.size()) << "the playback in whole blocks";
        EXPECT_EQ(first_difference(from_b, alone), alone.size()) << "the playback in odd blocks";
        EXPECT_EQ(playback_difference(*a, *b), "");
    }
}

TEST(PlaybackIndependence, CopyGoesOnFromTheSamePoint) {
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        auto s = load(c.text);
        auto original = started(*s);
        render_blocks(*original, 25 * uint64_t{BLOCK_FRAMES} + 7);
        auto copy = std::make_unique<SynthPlayback>(*original);
        EXPECT_EQ(playback_difference(*copy, *original), "");
        // The original plays first: the copy must not share anything it moves.
        const std::vector<StereoFrame> a = render_blocks(*original, 40 * uint64_t{BLOCK_FRAMES});
        const std::vector<StereoFrame> b = render_blocks(*copy, 40 * uint64_t{BLOCK_FRAMES}, 1000);
        EXPECT_EQ(first_difference(a, b), a.size());
        EXPECT_EQ(playback_difference(*copy, *original), "");
    }
}

TEST(PlaybackIndependence, RestartGoesBackToTheStartKeepingTheEchoLines) {
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        auto s = load(c.text);
        auto fresh = started(*s);
        auto p = started(*s);
        const std::vector<StereoFrame> first = render_blocks(*p, 30 * uint64_t{BLOCK_FRAMES});
        const int32_t *line = p->channels[1].echo_buffer.data();
        ASSERT_NE(line, nullptr);

        playback_restart(*p);
        EXPECT_EQ(playback_difference(*p, *fresh), "");
        EXPECT_EQ(p->channels[1].echo_buffer.data(), line) << "the echo line is kept, not allocated again";
        const std::vector<StereoFrame> again = render_blocks(*p, first.size(), 3000);
        EXPECT_EQ(first_difference(again, first), first.size());
    }
}

// Everything a playback can do, for the whole play time: the song keeps
// every byte that playing reads.
TEST(PlaybackIndependence, PlayingLeavesTheSongAsLoaded) {
    for (const SongCase &c : SONGS) {
        SCOPED_TRACE(c.name);
        auto loaded = load(c.text);
        auto played = load(c.text);
        ASSERT_EQ(song_difference(*loaded, *played), "");

        auto p = started(*played);
        ASSERT_NE(stream_hash(*p, PLAY_FRAMES), 0u);
        std::vector<StereoFrame> out(BLOCK_FRAMES);
        std::vector<ChannelSums> taps(size_t{BLOCK_FRAMES} * CHANNEL_SLOTS);
        ASSERT_EQ(synth_render_reference(*p, out.data(), BLOCK_FRAMES), 0);
        ASSERT_EQ(synth_render_split(*p, out.data(), BLOCK_FRAMES, 0x5u, taps.data()), 0);
        ASSERT_EQ(synth_seek(*p, 12345), 0);
        for (int i = 0; i < 50; ++i) sequencer_step(*p);
        playback_restart(*p);
        ASSERT_EQ(synth_render(*p, out.data(), BLOCK_FRAMES), 0);
        EXPECT_EQ(song_difference(*loaded, *played), "");
    }
}

// ---- starting and cost --------------------------------------------------------

TEST(PlaybackStart, RefusesASongWithoutTempo) {
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, PLAYER_SAMPLE_RATE);
    EXPECT_GT(song_load(*s, "i1:sini,10,10,10,10,0\np1:a4\nt1:p1\n"), 0) << "no tempo is an error";
    ASSERT_FALSE(synth_can_render(*s));
    auto p = std::make_unique<SynthPlayback>();
    EXPECT_EQ(playback_start(*p, *s), -1);
    EXPECT_EQ(p->song, nullptr);
    EXPECT_EQ(playback_bytes(*p), sizeof(SynthPlayback)) << "no echo line is allocated";
    StereoFrame f{5, 6};
    EXPECT_EQ(synth_render(*p, &f, 1), -1);
    EXPECT_EQ(f.left, 5);
    EXPECT_EQ(synth_seek(*p, 100), -1);
    EXPECT_EQ(p->sample_counter, 0u);

    // A playback of another song, started again on this one, stops playing.
    auto good = load(SMALL_SONG);
    ASSERT_EQ(playback_start(*p, *good), 0);
    render_blocks(*p, 5000);
    EXPECT_EQ(playback_start(*p, *s), -1);
    EXPECT_EQ(synth_render(*p, &f, 1), -1);
    EXPECT_EQ(f.left, 5);
}

// A playback holds its echo lines and little else; the song, with the
// instruments, is several times larger. Echo lines go to the listed
// channels with an instrument only.
TEST(PlaybackStart, PlaybackIsSmallNextToItsSong) {
    auto s = load(builtin_song);
    auto p = started(*s);
    const size_t lines = static_cast<size_t>(channel_count(*s)) * static_cast<size_t>(s->echo_length);
    const size_t playback = playback_bytes(*p), song = song_bytes(*s);
    std::cout << "built-in song: playback " << playback << " bytes, song " << song << " bytes\n";
    RecordProperty("playback_bytes", std::to_string(playback));
    RecordProperty("song_bytes", std::to_string(song));
    EXPECT_LE(playback, sizeof(SynthPlayback) + lines * sizeof(int32_t));
    EXPECT_LT(playback, 1500000u);
    EXPECT_LT(2 * playback, song);

    // An instrument on channel 7, beyond the list of three: no line.
    auto small = load((std::string(SMALL_SONG) + "i7:saha,10,10,10,10,0\n").c_str());
    auto q = started(*small);
    EXPECT_TRUE(q->channels[7].echo_buffer.empty());
    EXPECT_EQ(q->channels[3].echo_buffer.size(), static_cast<size_t>(small->echo_length));
    EXPECT_LE(playback_bytes(*q),
              sizeof(SynthPlayback) + 3 * static_cast<size_t>(small->echo_length) * sizeof(int32_t));
}

// ---- threads -------------------------------------------------------------------

// Eight playbacks of one song, started and played at once in eight threads
// for the player's whole play time, each hashing its stream: every stream
// is the one a single playback plays.
// The moves a playback works out at its start are the sequencer's walk of
// the track: stepping gives, step for step, the entries and cells that
// next_track_entry finds from each entry, however many empty patterns a
// track passes over, where it loops, or where it stops.
TEST(PlaybackStart, TrackMovesFollowTheTrackWalk) {
    const char *const tracks[] = {
        "t1:p1,p2,p2,p2,p3,loop",  // empty patterns before a loop
        "t1:p2,p2,p1,p2,p3",       // empty first entries, then an end
        "t1:loop,p1",              // a leading loop plays nothing
        "t1:p2,p2,loop",           // nothing but empty patterns
        "t1:p1,p4,p3,loop",        // an undefined pattern runs on into the next
        "t1:p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p3,p1,p2,p2,p2,loop",
    };
    for (const char *track : tracks) {
        const std::string text =
            std::string("bpm:140\ni1:sini,1,1,1,1,0\np1:a4,0\np2:\np3:c3\np5:e3,0,0\n") + track + "\n";
        auto e = make_engine();
        song_load(e->song, text.c_str());
        ASSERT_EQ(start(*e), 0) << track;
        int32_t pos = NOT_STARTED, cell = -1;
        for (int step = 0; step < 400; ++step) {
            sequencer_step(e->play);
            const ChannelSlot &c = e->play.channels[1];
            // Where the walk goes from here: the next cell, or the next entry.
            const bool next_cell = pos >= 0 && cell >= 0 && e->song.patterns[cell + 1] != END_MARK;
            if (next_cell) {
                ++cell;
            } else if (pos != END_MARK) {
                cell = next_track_entry(e->song, 1, pos);
                if (cell < 0) pos = END_MARK;
            }
            ASSERT_EQ(c.track_pos, pos) << track << ", step " << step;
            if (pos != END_MARK) {
                ASSERT_EQ(int64_t{e->song.tracks[1][pos]} * PATTERN_CELLS + c.pattern_pos, cell)
                    << track << ", step " << step;
            }
        }
    }
}

TEST(PlaybackThreads, EightPlaybacksOfOneSongPlayTheSameStream) {
    constexpr int THREADS = 8;
    auto s = load(builtin_song);
    const uint64_t alone = stream_hash(*started(*s), PLAY_FRAMES);
    ASSERT_NE(alone, 0u);

    std::vector<uint64_t> hashes(THREADS, 0);
    std::latch ready(THREADS);
    std::vector<std::thread> threads;
    const SynthSong &song = *s;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&song, &ready, &hashes, t] {
            auto p = std::make_unique<SynthPlayback>();
            ready.arrive_and_wait();
            if (playback_start(*p, song) == 0) hashes[static_cast<size_t>(t)] = stream_hash(*p, PLAY_FRAMES);
        });
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(hashes[static_cast<size_t>(t)], alone) << "thread " << t;
    EXPECT_EQ(song_difference(*load(builtin_song), *s), "");
}

}  // namespace
