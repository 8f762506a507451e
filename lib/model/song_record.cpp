// SPDX-License-Identifier: MIT
// A song record before start-up, and what can be read off its tables
// without playing: the note table's look-up and the channel list.
#include <cstring>

#include "lib/model/song_record.hpp"
#include "lib/model/vocabulary.hpp"

// The note table holds the pattern words in the vocabulary's order, octave
// 6 with its pitches and octaves 1-5 at 0 until synth_init.
SynthSong::SynthSong() {
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i) {
        const PatternWord &w = PATTERN_WORDS[i];
        std::memcpy(notes.entry[i].name, w.spelling, sizeof notes.entry[i].name);
        notes.entry[i].value = pitch_set_at_start_up(w) ? 0 : w.code;
    }
    noise_seed(noise, 1);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) channels[j].pan = default_pan(j);
}

// The note table holds the words at their places in the vocabulary.
int32_t note_lookup(const SynthSong &s, const char *name) {
    const int i = pattern_word_index(name, s.format);
    return i < 0 ? 0 : s.notes.entry[i].value;
}

int32_t cell_note(const SynthSong &s, int32_t cell) {
    if (cell > 0) return cell;
    if (!is_event_code(cell) || static_cast<size_t>(event_index(cell)) >= s.events.size()) return 0;
    const int32_t head = s.events[static_cast<size_t>(event_index(cell))].head;
    return head > 0 ? head : 0;
}

int channel_count(const SynthSong &s) {
    int k = 0;
    while (k + 1 < CHANNEL_SLOTS && s.tracks[k + 1][0] != END_MARK) ++k;
    return k;
}

int32_t next_track_entry(const SynthSong &s, int j, int32_t &pos) {
    const int32_t *track = s.tracks[j];
    for (int tries = 0; tries <= TRACK_ENTRIES; ++tries) {
        int32_t next = pos + 1;
        if (next >= TRACK_ENTRIES) return -1;
        if (track[next] == LOOP_MARK) next = s.loop_entry[j];
        pos = next;
        const int32_t first = cell_index(track[pos], 0);  // -1 for the marks too
        if (first < 0) return -1;
        if (s.patterns[first] != END_MARK) return first;  // an empty pattern takes no step
    }
    return -1;
}

void pattern_runs(const SynthSong &s, PatternRuns &runs) {
    runs.end.assign(PATTERN_STORE, -1);
    runs.steps.assign(PATTERN_STORE, 0);
    for (int32_t i = PATTERN_STORE - 1; i >= 0; --i) {
        const int32_t cell = s.patterns[i];
        const size_t at = static_cast<size_t>(i);
        if (cell == END_MARK) {
            runs.end[at] = i;
            continue;
        }
        const int32_t next = i + cells_taken(cell);
        if (next >= PATTERN_STORE) {  // the next step reads past the store: the channel stops
            runs.steps[at] = 1;
            continue;
        }
        runs.end[at] = runs.end[static_cast<size_t>(next)];
        runs.steps[at] = 1 + runs.steps[static_cast<size_t>(next)];
    }
}
