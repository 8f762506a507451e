// SPDX-License-Identifier: MIT
// When each step runs in a song whose format 2 cells change the tempo:
// the step lengths in force from step to step, found by running the
// sequencer alone (no mixing) from the song's start. A song with one
// tempo needs none of this: its steps are evenly spaced.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/model/song_record.hpp"

// The map is exact up to where every track has ended, or up to
// TEMPO_MAP_FRAMES (two hours, past every default length): beyond that it
// takes the last tempo as lasting.
inline constexpr uint64_t TEMPO_MAP_FRAMES = uint64_t{7200} * PLAYER_SAMPLE_RATE;

struct TempoChange {
    uint64_t step;             // the first step with this length (0-based)
    uint64_t frame;            // the frame on which that step runs
    int32_t samples_per_step;  // the countdown reload from that step on
};

struct TempoMap {
    int32_t samples_per_step = 0;      // the tempo line's, before any change
    std::vector<TempoChange> changes;  // in step order; empty for a song with one tempo
};

// Runs the song's sequencer to find its tempo changes; for a song without
// any, only copies its step length.
void tempo_map(const SynthSong &s, TempoMap &m);

// The frame on which step n (0-based) runs: the first comes after
// samples_per_step frames, each next one the length in force plus 1
// later. Saturates far beyond any render rather than wrapping.
uint64_t tempo_step_frame(const TempoMap &m, uint64_t n);
