// The checks that need the whole song, after its last line: a tempo, an
// instrument for every played channel, tracks that can play, and the
// patterns they use.
#include <cstdint>
#include <string>
#include <vector>

#include "song/diagnostics.hpp"
#include "song/loader.hpp"

namespace {

// Tempo 0 means no tempo was accepted: load_tempo leaves info.tempo alone when it refuses a value,
// and what it accepts is at least 3.
void check_tempo(SongReport &r) {
    if (r.info.tempo == 0)
        report_error(r, 0, "the song has no tempo line (e.g. \"bpm:140\" before the instruments); "
                           "it cannot be played");
}

void check_channel_list(const SynthState &s, SongReport &r) {
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        if (r.info.instruments[j].defined) continue;
        report_error(r, r.info.track_line[j],
                     "channel " + num(j) + " has a track but no instrument line (\"i" + num(j) +
                         ":...\"); it plays silence");
    }
    for (int j = channels + 2; j < CHANNEL_SLOTS; ++j) {
        if (s.tracks[j][0] == END_MARK) continue;
        const int gap = channels + 1;
        report_warning(r, r.info.track_line[j],
                       "track " + num(j) + " never plays: track " + num(gap) +
                           (r.info.track_line[gap] != 0 ? " is empty" : " is missing") +
                           ", so the channels end at " + num(channels));
    }
}

// Where a channel that enters a cell of the pattern store goes from there,
// walked as the sequencer walks it: one cell per step, a vol or sld cell
// taking its value cell in the same step, until a cell holding the end
// mark. Filled backwards in one pass, for every cell at once.
struct StoreRuns {
    std::vector<int32_t> end;    // flat index of the end mark reached; -1 = runs off the store
    std::vector<int32_t> steps;  // steps taken before it
};

StoreRuns walk_store(const SynthState &s) {
    StoreRuns runs;
    runs.end.assign(PATTERN_STORE, -1);
    runs.steps.assign(PATTERN_STORE, 0);
    for (int32_t i = PATTERN_STORE - 1; i >= 0; --i) {
        const int32_t cell = s.patterns[i];
        const std::size_t at = static_cast<std::size_t>(i);
        if (cell == END_MARK) {
            runs.end[at] = i;
            continue;
        }
        const int32_t next = i + (cell == CMD_VOLUME || cell == CMD_SLIDE ? 2 : 1);
        const std::size_t to = static_cast<std::size_t>(next);
        runs.end[at] = next < PATTERN_STORE ? runs.end[to] : -1;
        runs.steps[at] = 1 + (next < PATTERN_STORE ? runs.steps[to] : 0);
    }
    return runs;
}

void warn_undefined_pattern(SongReport &r, int track, int32_t p, const StoreRuns &runs) {
    const std::size_t first = static_cast<std::size_t>(p * PATTERN_CELLS);
    const int32_t end = runs.end[first];
    std::string message = "pattern " + num(p) + " is used by track " + num(track) +
                          " but no line defines it; ";
    if (end < 0) {
        message += "it runs on through the patterns stored after it to the end of the store, "
                   "where the channel stops";
    } else if (end / PATTERN_CELLS > p) {
        message += "it runs on through the patterns stored after it and plays pattern " +
                   num(end / PATTERN_CELLS) + " to its end: " + num(runs.steps[first]) +
                   " steps in all";
    } else {
        message += "it plays what an earlier song left in its cells";
    }
    report_warning(r, r.info.track_line[track], message);
}

void check_undefined_patterns(const SynthState &s, SongReport &r) {
    const int channels = channel_count(s);
    StoreRuns runs;
    for (int j = 1; j <= channels; ++j) {
        bool warned[PATTERN_SLOTS] = {};
        for (int e = 0; e < TRACK_ENTRIES; ++e) {
            const int32_t p = s.tracks[j][e];
            if (p == END_MARK || p == LOOP_MARK) break;
            if (p < 0 || p >= PATTERN_SLOTS || r.info.pattern_line[p] != 0 || warned[p]) continue;
            if (runs.end.empty()) runs = walk_store(s);
            warned[p] = true;
            warn_undefined_pattern(r, j, p, runs);
        }
    }
}

}  // namespace

void check_whole_song(const SynthState &s, SongReport &r) {
    check_tempo(r);
    check_channel_list(s, r);
    check_undefined_patterns(s, r);
}
