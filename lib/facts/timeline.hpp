// SPDX-License-Identifier: MIT
// When each track ends, worked out from the song's tables the way the
// sequencer moves through them (track positions depend on the tables
// only, never on the voices), without stepping it: a track that runs
// through undefined patterns can take ten million steps.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/facts/tempo_map.hpp"
#include "lib/play/playback.hpp"
#include "lib/text/song.hpp"

// One pattern entry a track plays in its first pass.
struct TrackBlock {
    int entry = 0;            // the entry, 0-based, 0..98
    int pattern = 0;          // the pattern it names, 0..999
    uint64_t first_step = 0;  // step (0-based, from the song's start) on which its first cell plays
    uint64_t steps = 0;       // cells it plays, through the patterns after an undefined one
};

struct TrackTimeline {
    int entries = 0;                      // pattern entries before the track's loop or end mark
    bool ends = false;                    // the channel finishes
    bool loops = false;                   // the channel returns to an earlier entry, for ever
    uint64_t steps = 0;                   // cells played: until it ends, or in its first pass when it loops
    uint64_t end_frame = 0;               // frame of the step that finishes it (ends)
    int loop_entry = 0;                   // entry (0-based) it continues at (loops)
    uint64_t loop_frame = 0;              // frame of the step that first returns there (loops)
    uint64_t loop_start_frame = 0;        // frame of the step that first played loop_entry (loops)
    uint64_t pass_frames = 0;             // one pass round the loop: loop_frame - loop_start_frame (loops)
    uint64_t loop_start_step = 0;         // the step of loop_start_frame (loops)
    uint64_t pass_steps = 0;              // steps of one pass round the loop (loops)
    std::vector<int> undefined_patterns;  // named, never defined (in entry order, once each)
    std::vector<TrackBlock> blocks;       // the entries it plays until it ends or first goes back, in order
};

struct SongTimeline {
    int channels = 0;  // the channel list is 1..channels
    TrackTimeline tracks[CHANNEL_SLOTS];
    bool ends = true;        // every track ends (true for a song without channels)
    uint64_t end_frame = 0;  // the last track's end; 0 without channels
    PatternRuns runs;        // every cell's run through the pattern store (empty without channels)
    TempoMap tempo;          // when each step runs
};

// The frame on which step number n (0-based) runs, for a song with one
// tempo: the first comes after samples_per_step frames, the others
// samples_per_step + 1 frames apart.
uint64_t step_frame(const SynthSong &s, uint64_t n);

// Every listed channel's track from the song's start, until it ends or
// comes round to an entry it already played. Reads only the tables.
void song_timeline(const SynthSong &s, const SongInfo &info, SongTimeline &t);

// The pattern whose end mark stops a run that starts at cell 0 of pattern
// p (an undefined pattern runs on through the patterns stored after it),
// or -1 when the run falls off the end of the pattern store; read from the
// timeline's runs.
int run_end_pattern(const SongTimeline &t, int p);
