// SPDX-License-Identifier: MIT
// Two song records compared field by field (no memcmp: NoteEntry has
// padding).
#include "lib/play/same_sound.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "lib/play/record_fields.hpp"

namespace {

// N is deduced from both arguments, so arrays of different lengths don't compile. Elements are
// compared with ==, so for doubles 0.0 equals -0.0 and a NaN makes the arrays differ.
template <typename T, std::size_t N>
bool same_array(const T (&a)[N], const T (&b)[N]) {
    return std::equal(std::begin(a), std::end(a), std::begin(b));
}

bool same_notes(const NoteTable &a, const NoteTable &b) {
    // strncmp stops at the terminator, so bytes left behind a shorter name don't count, and
    // WORD_CHARS bounds the read.
    for (int i = 0; i < NOTE_COUNT; ++i)
        if (a.entry[i].value != b.entry[i].value || std::strncmp(a.entry[i].name, b.entry[i].name, WORD_CHARS) != 0)
            return false;
    return true;
}

// The ring is compared by position, not from front: the same values rotated, with front moved to
// match, count as different.
bool same_noise(const NoiseGenerator &a, const NoiseGenerator &b) {
    return a.front == b.front && same_array(a.ring, b.ring);
}

bool same_start_up(const SynthSong &a, const SynthSong &b) {
    if (a.sample_rate != b.sample_rate || a.table_length != b.table_length) return false;
    for (int w = 0; w < WAVE_COUNT; ++w)
        if (a.wave_tables[w] != b.wave_tables[w]) return false;
    return same_array(a.sine_lut, b.sine_lut) && same_notes(a.notes, b.notes) && same_noise(a.noise, b.noise);
}

}  // namespace

bool same_sound(const SynthSong &a, const SynthSong &b) {
    if (!same_start_up(a, b)) return false;
    if (a.samples_per_step != b.samples_per_step || a.echo_length != b.echo_length) return false;
    if (a.format != b.format || a.tempo_changes != b.tempo_changes || !same_array(a.loop_entry, b.loop_entry) ||
        a.events != b.events)
        return false;
    if (a.cents_table != b.cents_table || a.semitone_factors != b.semitone_factors ||
        a.vibrato_tables != b.vibrato_tables || a.vibrato_depths != b.vibrato_depths)
        return false;
    // Tracks go row by row because same_array on the whole table would compare its rows with ==,
    // which compares addresses. Slot 0 is included.
    for (int j = 0; j < CHANNEL_SLOTS; ++j)
        if (!same_array(a.tracks[j], b.tracks[j]) || a.channels[j] != b.channels[j]) return false;
    // The whole store counts, so a differing cell that no track reaches still gives false.
    return same_array(a.patterns, b.patterns);
}
