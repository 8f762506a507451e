// SPDX-License-Identifier: MIT
// The checks that need the whole song, after its last line: a tempo, an
// instrument for every played channel, tracks that can play, and the
// patterns they use.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"

namespace {

void check_tempo(SongReport &r) {
    if (r.info.tempo == 0)
        report_error(r, 0,
                     "the song has no tempo line (e.g. \"bpm:140\" before the instruments); "
                     "it cannot be played");
}

void check_channel_list(const SynthSong &s, SongReport &r) {
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        if (r.info.instruments[j].defined) continue;
        report_error(
            r, r.info.track_line[j],
            "channel " + num(j) + " has a track but no instrument line (\"i" + num(j) + ":...\"); it plays silence");
    }
    // Track channels + 1 is the gap itself, so the search starts one past it. With tracks 1, 2 and
    // 4 filled, channels is 2, the gap is 3, and track 4 is reported on its own line.
    for (int j = channels + 2; j < CHANNEL_SLOTS; ++j) {
        if (s.tracks[j][0] == END_MARK) continue;
        const int gap = channels + 1;
        report_warning(r, r.info.track_line[j],
                       "track " + num(j) + " never plays: track " + num(gap) +
                           (r.info.track_line[gap] != 0 ? " is empty" : " is missing") + ", so the channels end at " +
                           num(channels));
    }
}

void warn_undefined_pattern(SongReport &r, int track, int32_t p, const PatternRuns &runs) {
    const std::size_t first = static_cast<std::size_t>(p * PATTERN_CELLS);
    // A cell index into the whole store, negative when no end mark follows. Divided by
    // PATTERN_CELLS it gives the pattern that holds the mark, which picks the message below.
    const int32_t end = runs.end[first];
    std::string message = "pattern " + num(p) + " is used by track " + num(track) + " but no line defines it; ";
    if (end < 0) {
        message +=
            "it runs on through the patterns stored after it to the end of the store, "
            "where the channel stops";
    } else if (end / PATTERN_CELLS > p) {
        message += "it runs on through the patterns stored after it and plays pattern " + num(end / PATTERN_CELLS) +
            " to its end: " + num(runs.steps[first]) + " steps in all";
    } else {
        message += "it plays what an earlier song left in its cells";
    }
    report_warning(r, r.info.track_line[track], message);
}

void check_undefined_patterns(const SynthSong &s, SongReport &r) {
    const int channels = channel_count(s);
    PatternRuns runs;
    for (int j = 1; j <= channels; ++j) {
        // Kept per track: a pattern repeated within one track is reported once, and again for
        // another track that uses it.
        bool warned[PATTERN_SLOTS] = {};
        for (int e = 0; e < TRACK_ENTRIES; ++e) {
            const int32_t p = s.tracks[j][e];
            if (p == END_MARK || p == LOOP_MARK) break;
            // The range test must stay first, since p indexes both pattern_line and warned.
            if (p < 0 || p >= PATTERN_SLOTS || r.info.pattern_line[p] != 0 || warned[p]) continue;
            // Worked out at the first undefined pattern and reused for later tracks; a song
            // without one skips this pass.
            if (runs.end.empty()) pattern_runs(s, runs);
            warned[p] = true;
            warn_undefined_pattern(r, j, p, runs);
        }
    }
}

}  // namespace

void check_whole_song(const SynthSong &s, SongReport &r) {
    check_tempo(r);
    check_channel_list(s, r);
    check_undefined_patterns(s, r);
}
