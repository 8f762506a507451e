// SPDX-License-Identifier: MIT
// The arrangement view's facts, which the C interface does not give: for
// each track, the pattern entries it plays in its first pass and the step
// each one starts on, as song_timeline's walk found them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "gp2xsynth/song.hpp"
#include "gp2xsynth/synth.hpp"
#include "gp2xsynth/timeline.hpp"

extern "C" {

// Loads size bytes of song text and writes into out (cap values):
//   channels, then per track 1..channels:
//   ends, loops, loop_entry, n, then n blocks of entry, pattern, first step, steps.
// Returns the number of values written, -1 when out is too small or memory ran out.
int32_t web_arrangement(const char *text, size_t size, int32_t *out, int32_t cap) {
    auto song = std::unique_ptr<SynthSong>(new (std::nothrow) SynthSong);
    if (!song || !out || cap < 1) return -1;
    synth_init(*song, PLAYER_SAMPLE_RATE);
    SongReport report;
    if (song_load_bytes(*song, text ? text : "", text ? size : 0, &report) < 0) return -1;
    SongTimeline timeline;
    song_timeline(*song, report.info, timeline);
    int32_t n = 0;
    auto put = [&](int64_t v) {
        if (n >= cap) return false;
        out[n++] = static_cast<int32_t>(v);
        return true;
    };
    if (!put(timeline.channels)) return -1;
    for (int j = 1; j <= timeline.channels; ++j) {
        const TrackTimeline &t = timeline.tracks[j];
        if (!put(t.ends) || !put(t.loops) || !put(t.loop_entry)) return -1;
        if (!put(static_cast<int64_t>(t.blocks.size()))) return -1;
        for (const TrackBlock &b : t.blocks)
            if (!put(b.entry) || !put(b.pattern) || !put(static_cast<int64_t>(b.first_step)) ||
                !put(static_cast<int64_t>(b.steps)))
                return -1;
    }
    return n;
}

}  // extern "C"
