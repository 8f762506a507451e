// SPDX-License-Identifier: MIT
// Where the fade of a song that loops begins: once every looping track
// has played its loop a number of times and every other track has ended.
// Worked out from the timeline alone, without playing.
#pragma once

#include <cstdint>

#include "lib/facts/timeline.hpp"

// Far beyond any render, far from overflow when a fade is added.
inline constexpr uint64_t LOOPS_END_LIMIT = uint64_t{1} << 60;

// The frame on which the last looping track finishes its loops-th pass
// (the first pass starts where it first plays the entry it returns to)
// or the last ending track ends, whichever is later: where the fade
// begins. Cut to LOOPS_END_LIMIT.
uint64_t loops_end_frame(const SongTimeline &t, uint64_t loops);
