// SPDX-License-Identifier: MIT
// How long a render of a song that loops lasts: until every looping track
// has played its loop a number of times and every other track has ended,
// then a fade. Worked out from the timeline alone, without playing.
#pragma once

#include <cstdint>

#include "gp2xsynth/synth.hpp"
#include "gp2xsynth/timeline.hpp"

inline constexpr uint64_t DEFAULT_LOOPS = 2;
inline constexpr uint64_t MAX_LOOPS = 1000000;
inline constexpr uint64_t DEFAULT_FADE_FRAMES = uint64_t{5} * PLAYER_SAMPLE_RATE;  // 5 s
// Far beyond any render, far from overflow when a fade is added.
inline constexpr uint64_t LOOPS_END_LIMIT = uint64_t{1} << 60;

// The frame on which the last looping track finishes its loops-th pass
// (the first pass starts where it first plays the entry it returns to)
// or the last ending track ends, whichever is later: where the fade
// begins. Cut to LOOPS_END_LIMIT.
uint64_t loops_end_frame(const SongTimeline &t, uint64_t loops);
