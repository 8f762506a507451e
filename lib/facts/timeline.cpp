// SPDX-License-Identifier: MIT
#include "lib/facts/timeline.hpp"

#include <algorithm>
#include <cstring>

namespace {

void describe_entries(const SynthSong &s, const SongInfo &info, int j, TrackTimeline &t) {
    const int32_t *track = s.tracks[j];
    int k = 0;
    for (; k < TRACK_ENTRIES; ++k) {
        const int32_t entry = track[k];
        if (entry == END_MARK || entry == LOOP_MARK) break;
        const bool in_range = entry >= 0 && entry < PATTERN_SLOTS;
        if (in_range && info.pattern_line[entry] == 0 &&
            std::find(t.undefined_patterns.begin(), t.undefined_patterns.end(), entry) == t.undefined_patterns.end())
            t.undefined_patterns.push_back(entry);
    }
    t.entries = k;
}

// One channel from the song's start: each move to an entry happens on the
// step after the previous entry's last cell and plays the new entry's
// first cell. A move back to an entry at or before the one it left goes
// round a loop: the channel's future depends only on its position, so from
// there it repeats for ever. Before the loop every entry is entered at
// most once, so the step that first entered each is kept, and each entry
// entered is one block of the first pass.
void walk_track(const SynthSong &s, const PatternRuns &runs, const TempoMap &tempo, int j, TrackTimeline &t) {
    int32_t pos = NOT_STARTED;
    uint64_t n = 0;  // the step about to run
    uint64_t entered[TRACK_ENTRIES] = {};
    for (int moves = 0; moves <= 2 * TRACK_ENTRIES + 2; ++moves) {
        const int32_t before = pos;
        const int32_t first = next_track_entry(s, j, pos);
        if (first < 0) break;
        if (before != NOT_STARTED && pos <= before) {
            t.loops = true;
            t.steps = n;
            t.loop_entry = pos;
            t.loop_start_step = entered[static_cast<size_t>(pos)];
            t.pass_steps = n - t.loop_start_step;
            t.loop_frame = tempo_step_frame(tempo, n);
            t.loop_start_frame = tempo_step_frame(tempo, t.loop_start_step);
            t.pass_frames = t.loop_frame - t.loop_start_frame;
            return;
        }
        entered[static_cast<size_t>(pos)] = n;
        const uint64_t steps = static_cast<uint64_t>(runs.steps[static_cast<size_t>(first)]);
        t.blocks.push_back({pos, s.tracks[j][pos], n, steps});
        n += steps;
        if (runs.end[static_cast<size_t>(first)] < 0) break;  // ran off the store
    }
    t.ends = true;
    t.steps = n;  // steps 0..n-1 played cells; step n finds the end
    t.end_frame = tempo_step_frame(tempo, n);
}

}  // namespace

uint64_t step_frame(const SynthSong &s, uint64_t n) {
    const uint64_t sps = static_cast<uint64_t>(std::max<int32_t>(s.samples_per_step, 0));
    return sps + n * (sps + 1);
}

void song_timeline(const SynthSong &s, const SongInfo &info, SongTimeline &t) {
    t = SongTimeline{};
    t.channels = channel_count(s);
    if (t.channels == 0) return;
    pattern_runs(s, t.runs);
    tempo_map(s, t.tempo);
    for (int j = 1; j <= t.channels; ++j) {
        TrackTimeline &tr = t.tracks[j];
        describe_entries(s, info, j, tr);
        walk_track(s, t.runs, t.tempo, j, tr);
        if (!tr.ends) t.ends = false;
        if (tr.ends) t.end_frame = std::max(t.end_frame, tr.end_frame);
    }
}

int run_end_pattern(const SongTimeline &t, int p) {
    if (p < 0 || p >= PATTERN_SLOTS || t.runs.end.empty()) return -1;
    const int32_t end = t.runs.end[static_cast<size_t>(p) * PATTERN_CELLS];
    return end < 0 ? -1 : end / PATTERN_CELLS;
}
