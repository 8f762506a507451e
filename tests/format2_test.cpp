// SPDX-License-Identifier: MIT
// Songs with a format:2 line: each addition on a tiny song that shows it,
// and the promise that songs without the line read as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/facts/timeline.hpp"
#include "lib/play/play_record.hpp"
#include "lib/play/same_sound.hpp"
#include "table_hash.hpp"
#include "test_util.hpp"

namespace {

bool has_message(const SongReport &r, bool error, int line, const std::string &part) {
    for (const Diagnostic &d : r.entries)
        if ((d.severity == SEVERITY_ERROR) == error && d.line == line && d.message.find(part) != std::string::npos)
            return true;
    return false;
}

int32_t largest_step(const std::vector<int32_t> &v, size_t from, size_t to) {
    int32_t most = 0;
    for (size_t i = from + 1; i < to && i < v.size(); ++i) most = std::max(most, std::abs(v[i] - v[i - 1]));
    return most;
}

// ---- off ---------------------------------------------------------------------

// At 441 bpm a step is 1504 frames; c3 reads half a sample of the
// instrument per frame, so a step is 752 samples of it: the off lands in
// the attack (0..2000), decay (..4000), hold (..8000) or release (..14000).
struct OffCase {
    const char *wave;
    int steps_before_off;
    const char *segment;
};

TEST(Format2, OffFadesWithoutAJump) {
    const OffCase cases[] = {
        {"sini", 1, "attack"},   {"sini", 4, "decay"},  {"sini", 8, "hold"},    {"sini", 14, "release"},
        {"saha", 1, "attack"},   {"saha", 4, "decay"},  {"saha", 8, "hold"},    {"saha", 14, "release"},
        {"kantti", 1, "attack"}, {"kantti", 8, "hold"}, {"kohina", 4, "decay"}, {"kohina", 8, "hold"},
    };
    // A square and noise step by the wave's full height anyway; their fade
    // is bounded the same way.
    for (const OffCase &c : cases) {
        SCOPED_TRACE(std::string(c.wave) + ", off in the " + c.segment);
        std::string cells = "c3";
        for (int k = 1; k < c.steps_before_off; ++k) cells += ",0";
        cells += ",off,0,0,0";
        StartedSong l = start_song("format:2\nbpm:441\ni1:" + std::string(c.wave) +
                                   ",2000,1000,4000,6000,0,0,100\np1:" + cells + "\nt1:p1\n");
        ASSERT_EQ(l.report.errors, 0) << describe(l.report);
        const int step = l.e->song.samples_per_step + 1;
        const size_t note = static_cast<size_t>(l.e->song.samples_per_step);
        const size_t off = note + static_cast<size_t>(c.steps_before_off * step);
        // The release, 6000 samples, lasts 12000 frames at c3.
        const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(off) + 12000 + step);
        // The note's own last wave period before the off: 44100 / 131.25 frames.
        const size_t period = 337;
        const int32_t before = largest_step(v, off - period, off);
        EXPECT_GT(before, 0);
        EXPECT_LE(largest_step(v, off - 1, off + 2), before + 1) << "the steps into and out of the off's frame";
        // From the off on, each wave period is at most as loud as the one
        // before (noise has no period: its peaks come at random).
        auto loudest = [&](size_t from) {
            int32_t most = 0;
            for (size_t i = from; i < from + period && i < v.size(); ++i) most = std::max(most, std::abs(v[i]));
            return most;
        };
        for (size_t at = off + period; std::string(c.wave) != "kohina" && at < v.size(); at += period)
            ASSERT_LE(loudest(at), loudest(at - period) + 1) << at - off << " frames after the off";
        EXPECT_EQ(v.back(), 0) << "silent once the release is over";
    }
}

// A release of 1 sample still fades over at least 50 ms.
TEST(Format2, ShortReleaseStillFades) {
    StartedSong l = start_song("format:2\nbpm:441\ni1:sini,10,0,60000,1,0,0,100\np1:c4,0,off,0,0\nt1:p1\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    const size_t off = static_cast<size_t>(l.e->song.samples_per_step + 2 * (l.e->song.samples_per_step + 1));
    const std::vector<int32_t> v = channel_right(*l.e, 1, static_cast<int>(off) + 4000);
    const size_t fifty_ms = 44100 / 20;
    int32_t late = 0;
    for (size_t i = off + fifty_ms - 200; i < off + fifty_ms - 50; ++i) late = std::max(late, std::abs(v[i]));
    EXPECT_GT(late, 0) << "still sounding near the end of the 50 ms";
    for (size_t i = off + fifty_ms + 1; i < v.size(); ++i) ASSERT_EQ(v[i], 0) << "frame " << i - off << " after off";
    EXPECT_LE(largest_step(v, off - 1, off + 400), largest_step(v, off - 168, off) + 1);
}

// ---- a note's own volume and volume slides -------------------------------------

TEST(Format2, NoteVolumeTakesNoStepOfItsOwn) {
    StartedSong l = start_song("format:2\nbpm:120\ni1:sini,100,0,9000,100,0\np1:c4.vol40,e4,.vol80,0\nt1:p1\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    SongTimeline t;
    song_timeline(l.e->song, l.report.info, t);
    EXPECT_EQ(t.tracks[1].steps, 4u) << "four cells, four steps";
    SynthPlayback &p = l.e->play;
    ASSERT_EQ(synth_seek(p, static_cast<uint64_t>(l.e->song.samples_per_step) + 1), 0);
    EXPECT_EQ(p.channels[1].volume, 40 * 255 / 100) << "the note's own step";
    EXPECT_EQ(p.channels[1].phase >> PHASE_FRAC_BITS, 0) << "and the note started in it";
    const uint64_t step = static_cast<uint64_t>(l.e->song.samples_per_step) + 1;
    ASSERT_EQ(synth_seek(p, p.sample_counter + 2 * step), 0);
    EXPECT_EQ(p.channels[1].volume, 80 * 255 / 100);
}

// ".vol100/4" from 0: the volume lands on 255 * k / 4 at step k, moves by
// less than one unit per frame in between, and stays at 255 after.
TEST(Format2, VolumeSlideLandsOnEachStep) {
    StartedSong l = start_song("format:2\nbpm:120\ni1:sini,100,0,60000,100,0\np1:c4.vol0/100/4,0,0,0,0,0\nt1:p1\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    SynthPlayback &p = l.e->play;
    const int32_t sps = l.e->song.samples_per_step;
    std::vector<int32_t> volumes;
    std::vector<StereoFrame> frame(1);
    for (int i = 0; i < sps + 6 * (sps + 1); ++i) {
        ASSERT_EQ(synth_render_reference(p, frame.data(), 1), 0);
        volumes.push_back(p.channels[1].volume);
    }
    for (int k = 0; k <= 4; ++k) {
        const size_t at = static_cast<size_t>(sps + k * (sps + 1));  // the frame of step k
        EXPECT_EQ(volumes[at], 255 * k / 4) << "step " << k;
    }
    for (size_t i = static_cast<size_t>(sps) + 1; i < volumes.size(); ++i) {
        ASSERT_GE(volumes[i], volumes[i - 1]) << "frame " << i;
        ASSERT_LE(volumes[i] - volumes[i - 1], 1) << "frame " << i;
    }
    EXPECT_EQ(volumes.back(), 255);
    EXPECT_EQ(p.gains[1].ramp_steps, 0);
}

// ---- tempo changes --------------------------------------------------------------

// The frames on which channel 1 starts a note, from rendering.
std::vector<uint64_t> note_starts(TestEngine &e, uint64_t frames) {
    std::vector<uint64_t> starts;
    std::vector<StereoFrame> frame(1);
    for (uint64_t i = 0; i < frames; ++i) {
        const int64_t before = e.play.channels[1].phase;
        synth_render(e.play, frame.data(), 1);
        const int64_t now = e.play.channels[1].phase;
        if (now >= 0 && now <= e.play.channels[1].increment && (before < 0 || before > now)) starts.push_back(i);
    }
    return starts;
}

TEST(Format2, TempoChangesFromItsOwnStepAndTheHighestChannelWins) {
    // 120 bpm: 5512 per step. Step 1: channel 1 asks for 240 (2756), channel 2
    // for 60 (11025) in the same step: channel 2's counts. Step 3: 240.
    StartedSong l = start_song(
        "format:2\nbpm:120\ni1:sini,10,0,200,10,0\ni2:sini,10,0,200,10,0\n"
        "p1:c4,c4.bpm240,c4,c4.bpm240,c4,c4\np2:0,0.bpm60,0,0,0,0\nt1:p1\nt2:p2\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    const std::vector<uint64_t> starts = note_starts(*l.e, 60000);
    const uint64_t expected[] = {5512,
                                 5512 + 5513,
                                 5512 + 5513 + 11026,
                                 5512 + 5513 + 2 * 11026,
                                 5512 + 5513 + 2 * 11026 + 2757,
                                 5512 + 5513 + 2 * 11026 + 2 * 2757};
    ASSERT_EQ(starts.size(), std::size(expected));
    for (size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(starts[k], expected[k]) << "note " << k;
    EXPECT_EQ(l.e->song.echo_length, 3 * 5512) << "the echo keeps the tempo line's length";
    // The facts agree with the sound.
    SongTimeline t;
    song_timeline(l.e->song, l.report.info, t);
    for (size_t k = 0; k < starts.size(); ++k) EXPECT_EQ(tempo_step_frame(t.tempo, k), expected[k]) << "step " << k;
    EXPECT_EQ(t.tracks[1].end_frame, expected[5] + 2757);
}

// ---- loop points ----------------------------------------------------------------

TEST(Format2, LoopPointSkipsTheIntro) {
    StartedSong l =
        start_song("format:2\nbpm:120\ni1:sini,10,0,200,10,0\np1:c4,0\np2:e4\np3:g4,0,0\nt1:p1,p2,p3,loop2\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    SongTimeline t;
    song_timeline(l.e->song, l.report.info, t);
    const TrackTimeline &tr = t.tracks[1];
    ASSERT_TRUE(tr.loops);
    EXPECT_EQ(tr.loop_entry, 1);
    EXPECT_EQ(tr.loop_start_step, 2u);
    EXPECT_EQ(tr.pass_steps, 4u);
    // The notes played: c4 once, then e4, g4, e4, g4, ...
    SynthPlayback &p = l.e->play;
    std::vector<int32_t> patterns;
    for (int k = 0; k < 12; ++k) {
        sequencer_step(p);
        patterns.push_back(l.e->song.tracks[1][p.channels[1].track_pos]);
    }
    const std::vector<int32_t> expected = {1, 1, 2, 3, 3, 3, 2, 3, 3, 3, 2, 3};
    EXPECT_EQ(patterns, expected);
}

// ---- the format line and the cell grammar ----------------------------------------

struct Diagnosed {
    const char *name;
    const char *text;
    bool error;
    int line;
    const char *part;
};

TEST(Format2, MistakesAreNamedWithWhatToWrite) {
    const Diagnosed cases[] = {
        {"format after an instrument", "bpm:120\ni1:sini,10,0,200,10,0\nformat:2\n", true, 3, "move it above line 2"},
        {"unknown format", "format:3\nbpm:120\n", true, 1, "write \"format:2\""},
        {"second format line", "format:2\nformat:2\nbpm:120\n", true, 2, "set once, on line 1"},
        {"modifier without its value", "format:2\nbpm:120\np1:c4.vol\n", true, 3, "write \".vol40\""},
        {"unknown modifier", "format:2\nbpm:120\np1:c4.volume5\n", true, 3, "modifiers are .vol, .sld"},
        {"stray character in a value", "format:2\nbpm:120\np1:c4.vol4x\n", true, 3, "is not how .vol is written"},
        {"no note before the dot", "format:2\nbpm:120\np1:h4.vol40\n", true, 3, "a cell begins with a note"},
        {"command before the dot", "format:2\nbpm:120\np1:echo1.vol40\n", true, 3, "\"0.echo1\""},
        {"empty modifier", "format:2\nbpm:120\np1:c4..vol40\n", true, 3, "an empty modifier"},
        {"echo other than 0 or 1", "format:2\nbpm:120\np1:c4.echo2\n", true, 3, ".echo1 (on) or .echo0"},
        {"tempo out of range", "format:2\nbpm:120\np1:c4.bpm2\n", true, 3, "tempo 2 is outside"},
        {"slide of no steps", "format:2\nbpm:120\np1:.vol0/0\n", true, 3, "1..100000 steps"},
        {"modifier twice", "format:2\nbpm:120\np1:c4.vol40.vol50\n", false, 3, "gives .vol twice"},
        {"off with another modifier", "format:2\nbpm:120\np1:off.sld5\n", false, 3, "only .vol goes with it"},
        {"loop point beyond the entries", "format:2\nbpm:120\np1:c4\nt1:p1,loop3\n", true, 4,
         "the entries before it are 1..1"},
        {"format 2 cell without the line", "bpm:120\np1:c4.vol40\n", false, 2, "only in songs with a \"format:2\""},
        {"off without the line", "bpm:120\np1:c4,off\n", false, 2, "is a note-off only in songs with"},
        {"a dot that is no modifier", "bpm:120\np1:c4,0.5\n", false, 2, "\"0.5\" in pattern 1 is no note or command"},
        {"glide without its note", "format:2\nbpm:120\np1:0.glide4\n", true, 3, "as in \"c5.glide4\""},
        {"glide of no steps", "format:2\nbpm:120\np1:c5.glide0\n", true, 3, "a glide takes 1..100000 steps"},
        {"legato with a value", "format:2\nbpm:120\np1:c5.leg2\n", true, 3, "write \"c5.leg\""},
        {"vibrato without its rate", "format:2\nbpm:120\np1:c4.vib20\n", true, 3, "write \".vib20/11\""},
        {"vibrato too deep", "format:2\nbpm:120\np1:c4.vib2000/4\n", true, 3, "depth in cents (1..1200)"},
        {"arpeggio beyond two octaves", "format:2\nbpm:120\np1:c4.arp4/25\n", true, 3, "0..24 semitones"},
        {"filter sweep of no steps", "format:2\nbpm:120\np1:c4.flt90/0\n", true, 3, "a filter sweep takes 1..100000"},
        {"loop point without the line", "bpm:120\np1:c4\nt1:p1,loop1\n", false, 3, "reads as pattern 0"},
    };
    for (const Diagnosed &c : cases) {
        SCOPED_TRACE(c.name);
        SongReport r;
        auto e = make_engine();
        song_load(e->song, c.text, &r);
        EXPECT_TRUE(has_message(r, c.error, c.line, c.part)) << describe(r);
    }
}

// Without the line, the words of format 2 play as they always did: a cell
// as a rest, "loopN" as pattern 0. The tables are those of the same song
// written with "0" and "p0".
TEST(Format2, SongsWithoutTheLineReadAsBefore) {
    const struct {
        const char *with_new_words;
        const char *as_before;
    } cases[] = {
        {"bpm:120\ni1:sini,10,0,200,10,0\np1:c4,off,c4.vol40,.vol0/8\nt1:p1,loop1\n",
         "bpm:120\ni1:sini,10,0,200,10,0\np1:c4,0,0,0\nt1:p1,p0\n"},
        {"format:1\nbpm:120\ni1:sini,10,0,200,10,0\np1:c4,vol,50,e4\nt1:p1,loop\n",
         "bpm:120\ni1:sini,10,0,200,10,0\np1:c4,vol,50,e4\nt1:p1,loop\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.with_new_words);
        auto a = make_engine();
        auto b = make_engine();
        song_load(a->song, c.with_new_words);
        song_load(b->song, c.as_before);
        EXPECT_EQ(a->song.format, ORIGINAL_FORMAT);
        EXPECT_TRUE(a->song.events.empty());
        EXPECT_EQ(song_tables_hash(a->song), song_tables_hash(b->song));
    }
}

// A format 2 song handed to another instance as its playable record
// (the page's worker to its audio thread) plays the same frames.
TEST(Format2, PlayableRecordCarriesEveryAddition) {
    StartedSong l = start_song(
        "format:2\nbpm:120\ni1:sini,100,0,9000,3000,0\ni2:saha,10,0,3000,800,0,smooth\ni3:kantti,10,0,3000,800,0,0,50,"
        "duty25,vol80,declick64\np1:c4.vol40,.vol100/4,off,0,e4.bpm200\np2:a2,0,0,0\np3:c2,0,off,0\n"
        "p4:c4.vib20/11,e4.glide2,0,g4.leg,c5.arp4/7,.flt10/90/4,0,0\nt1:p1,loop1\nt2:p2,p3,loop2\nt3:p4,loop\n");
    ASSERT_EQ(l.report.errors, 0) << describe(l.report);
    ASSERT_FALSE(l.e->song.cents_table.empty());
    ASSERT_FALSE(l.e->song.vibrato_tables.empty());
    ASSERT_FALSE(l.e->song.channels[2].smooth_samples.empty());
    const std::vector<uint8_t> bytes = play_record_bytes(l.e->song);
    auto copy = make_engine();
    ASSERT_EQ(play_record_load(copy->song, bytes.data(), bytes.size()), 0);
    EXPECT_EQ(song_difference(copy->song, l.e->song), "");
    EXPECT_TRUE(same_sound(copy->song, l.e->song));
    ASSERT_EQ(start(*copy), 0);
    const std::vector<StereoFrame> a = render_frames(*l.e, 200000), b = render_frames(*copy, 200000);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const StereoFrame &x, const StereoFrame &y) {
        return x.left == y.left && x.right == y.right;
    }));
    // A changed modifier is another sound.
    StartedSong other = start_song(
        "format:2\nbpm:120\ni1:sini,100,0,9000,3000,0\ni2:saha,10,0,3000,800,0\n"
        "p1:c4.vol41,.vol100/4,off,0,e4.bpm200\np2:a2,0,0,0\np3:c2,0,off,0\nt1:p1,loop1\nt2:p2,p3,loop2\n");
    EXPECT_FALSE(same_sound(other.e->song, l.e->song));
}

}  // namespace
