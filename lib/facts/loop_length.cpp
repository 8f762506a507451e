// SPDX-License-Identifier: MIT
#include "lib/facts/loop_length.hpp"

#include <algorithm>

namespace {

// start + loops * pass, cut to LOOPS_END_LIMIT.
uint64_t after_passes(uint64_t start, uint64_t loops, uint64_t pass) {
    if (start >= LOOPS_END_LIMIT) return LOOPS_END_LIMIT;
    if (pass != 0 && loops > (LOOPS_END_LIMIT - start) / pass) return LOOPS_END_LIMIT;
    return start + loops * pass;
}

}  // namespace

uint64_t loops_end_frame(const SongTimeline &t, uint64_t loops) {
    uint64_t end = 0;
    for (int j = 1; j <= t.channels; ++j) {
        const TrackTimeline &tr = t.tracks[j];
        if (tr.loops)
            end = std::max(end, after_passes(tr.loop_start_frame, loops, tr.pass_frames));
        else if (tr.ends)
            end = std::max(end, std::min(tr.end_frame, LOOPS_END_LIMIT));
    }
    return end;
}
