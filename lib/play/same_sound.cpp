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

template <typename T, std::size_t N>
bool same_array(const T (&a)[N], const T (&b)[N]) {
    return std::equal(std::begin(a), std::end(a), std::begin(b));
}

bool same_notes(const NoteTable &a, const NoteTable &b) {
    for (int i = 0; i < NOTE_COUNT; ++i)
        if (a.entry[i].value != b.entry[i].value || std::strncmp(a.entry[i].name, b.entry[i].name, WORD_CHARS) != 0)
            return false;
    return true;
}

bool same_noise(const NoiseGenerator &a, const NoiseGenerator &b) {
    return a.front == b.front && same_array(a.ring, b.ring);
}

bool same_channel(const ChannelSetup &a, const ChannelSetup &b) {
    return a.inst_samples == b.inst_samples && a.inst_length == b.inst_length && a.attack_samples == b.attack_samples &&
        a.release_samples == b.release_samples && a.has_instrument_line == b.has_instrument_line && a.pan == b.pan &&
        a.filter == b.filter;
}

bool same_event(const StepEvent &a, const StepEvent &b) {
    return a.head == b.head && a.parts == b.parts && a.echo_on == b.echo_on && a.volume == b.volume &&
        a.volume_to == b.volume_to && a.volume_steps == b.volume_steps && a.slide == b.slide &&
        a.samples_per_step == b.samples_per_step && a.glide_steps == b.glide_steps &&
        a.vibrato_table == b.vibrato_table && a.vibrato_rate == b.vibrato_rate && a.arpeggio[0] == b.arpeggio[0] &&
        a.arpeggio[1] == b.arpeggio[1] && a.filter == b.filter && a.filter_to == b.filter_to &&
        a.filter_steps == b.filter_steps;
}

bool same_events(const std::vector<StepEvent> &a, const std::vector<StepEvent> &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_event);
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
        !same_events(a.events, b.events))
        return false;
    if (a.cents_table != b.cents_table || a.semitone_factors != b.semitone_factors ||
        a.vibrato_tables != b.vibrato_tables || a.vibrato_depths != b.vibrato_depths)
        return false;
    for (int j = 0; j < CHANNEL_SLOTS; ++j)
        if (!same_array(a.tracks[j], b.tracks[j]) || !same_channel(a.channels[j], b.channels[j])) return false;
    return same_array(a.patterns, b.patterns);
}
