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

// With tempo changes, passes differ in frames: the end of the passes is
// found in steps, then on the song's tempo map.
uint64_t loop_steps_end(const SongTimeline &t, const TrackTimeline &tr, uint64_t loops) {
    const uint64_t step = after_passes(tr.loop_start_step, loops, tr.pass_steps);
    return step >= LOOPS_END_LIMIT ? LOOPS_END_LIMIT : tempo_step_frame(t.tempo, step);
}

}  // namespace

uint64_t loops_end_frame(const SongTimeline &t, uint64_t loops) {
    uint64_t end = 0;
    for (int j = 1; j <= t.channels; ++j) {
        const TrackTimeline &tr = t.tracks[j];
        if (tr.loops && !t.tempo.changes.empty())
            end = std::max(end, std::min(loop_steps_end(t, tr, loops), LOOPS_END_LIMIT));
        else if (tr.loops)
            end = std::max(end, after_passes(tr.loop_start_frame, loops, tr.pass_frames));
        else if (tr.ends)
            end = std::max(end, std::min(tr.end_frame, LOOPS_END_LIMIT));
    }
    return end;
}
