#include "tools/timeline.hpp"

#include <algorithm>
#include <cstring>

namespace {

// How a run of cells ends, walked as the sequencer walks a pattern: each
// step plays one cell ("vol" and "sld" take their value cell along) and
// the next step first tests the cell it is about to play for the end mark.
struct StoreRuns {
    std::vector<uint32_t> steps;  // cells played from this cell to the end of its run
    std::vector<uint8_t> off;     // 1: the run falls off the end of the store
};

// Every cell's run, in one backward pass over the store.
StoreRuns walk_store(const SynthState &s) {
    StoreRuns r;
    r.steps.assign(PATTERN_STORE, 0);
    r.off.assign(PATTERN_STORE, 0);
    for (int32_t i = PATTERN_STORE - 1; i >= 0; --i) {
        const int32_t cell = s.patterns[i];
        const int32_t next = i + ((cell == CMD_VOLUME || cell == CMD_SLIDE) ? 2 : 1);
        const size_t at = static_cast<size_t>(i);
        if (next >= PATTERN_STORE) {  // the next step reads past the store: the channel stops
            r.steps[at] = 1;
            r.off[at] = 1;
        } else if (s.patterns[next] == END_MARK) {
            r.steps[at] = 1;
        } else {
            r.steps[at] = 1 + r.steps[static_cast<size_t>(next)];
            r.off[at] = r.off[static_cast<size_t>(next)];
        }
    }
    return r;
}

// The sequencer's move to the next track entry that can play, from entry
// pos (NOT_STARTED before the first): a loop mark goes back to entry 0, an
// empty pattern is passed over; a mark, a pattern outside 0..999, or a
// track of nothing but empty patterns finishes the channel (false).
bool next_entry(const SynthState &s, const int32_t *track, int32_t &pos, int32_t &first_cell) {
    for (int tries = 0; tries <= TRACK_ENTRIES; ++tries) {
        int32_t next = pos + 1;
        if (next >= TRACK_ENTRIES) return false;
        if (track[next] == LOOP_MARK) next = 0;
        pos = next;
        const int32_t entry = track[pos];
        if (entry < 0 || entry >= PATTERN_SLOTS) return false;  // END_MARK and LOOP_MARK too
        first_cell = entry * PATTERN_CELLS;
        if (s.patterns[first_cell] != END_MARK) return true;
    }
    return false;
}

void describe_entries(const SynthState &s, const SongInfo &info, int j, TrackTimeline &t) {
    const int32_t *track = s.tracks[j];
    int k = 0;
    for (; k < TRACK_ENTRIES; ++k) {
        const int32_t entry = track[k];
        if (entry == END_MARK || entry == LOOP_MARK) break;
        const bool in_range = entry >= 0 && entry < PATTERN_SLOTS;
        if (in_range && info.pattern_line[entry] == 0 &&
            std::find(t.undefined_patterns.begin(), t.undefined_patterns.end(), entry) ==
                t.undefined_patterns.end())
            t.undefined_patterns.push_back(entry);
    }
    t.entries = k;
}

// One channel from the song's start: each move to an entry happens on the
// step after the previous entry's last cell and plays the new entry's
// first cell. A move back to an entry at or before the one it left goes
// round a loop: the channel's future depends only on its position, so from
// there it repeats for ever.
void walk_track(const SynthState &s, const StoreRuns &runs, int j, TrackTimeline &t) {
    const int32_t *track = s.tracks[j];
    int32_t pos = NOT_STARTED;
    uint64_t n = 0;  // the step about to run
    for (int moves = 0; moves <= 2 * TRACK_ENTRIES + 2; ++moves) {
        const int32_t before = pos;
        int32_t first = 0;
        if (!next_entry(s, track, pos, first)) break;
        if (before != NOT_STARTED && pos <= before) {
            t.loops = true;
            t.steps = n;
            t.loop_entry = pos;
            t.loop_frame = step_frame(s, n);
            return;
        }
        n += runs.steps[static_cast<size_t>(first)];
        if (runs.off[static_cast<size_t>(first)]) break;
    }
    t.ends = true;
    t.steps = n;  // steps 0..n-1 played cells; step n finds the end
    t.end_frame = step_frame(s, n);
}

}  // namespace

uint64_t step_frame(const SynthState &s, uint64_t n) {
    const uint64_t sps = static_cast<uint64_t>(std::max(s.samples_per_step, 0));
    return sps + n * (sps + 1);
}

void song_timeline(const SynthState &s, const SongInfo &info, SongTimeline &t) {
    t = SongTimeline{};
    t.channels = channel_count(s);
    if (t.channels == 0) return;
    const StoreRuns runs = walk_store(s);
    for (int j = 1; j <= t.channels; ++j) {
        TrackTimeline &tr = t.tracks[j];
        describe_entries(s, info, j, tr);
        walk_track(s, runs, j, tr);
        if (!tr.ends) t.ends = false;
        if (tr.ends) t.end_frame = std::max(t.end_frame, tr.end_frame);
    }
}

int run_end_pattern(const SynthState &s, int p) {
    if (p < 0 || p >= PATTERN_SLOTS) return -1;
    // As the sequencer reads a pattern: each step tests the cell it is
    // about to play for the end mark; "vol" and "sld" take their argument
    // cell along in the same step.
    for (int64_t i = int64_t{p} * PATTERN_CELLS; i < PATTERN_STORE;) {
        const int32_t cell = s.patterns[i];
        if (cell == END_MARK) return static_cast<int>(i / PATTERN_CELLS);
        i += (cell == CMD_VOLUME || cell == CMD_SLIDE) ? 2 : 1;
    }
    return -1;
}
