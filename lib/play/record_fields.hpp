// SPDX-License-Identifier: MIT
// SynthSong's fields as the code that compares and copies whole songs
// (same_sound, play_record) knows them, in the record's order: a field
// added to the record changes its size and stops the build here until
// that code handles it too.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/model/song_record.hpp"

namespace record_fields {

struct Channel {
    std::vector<int32_t> inst_samples;
    int32_t inst_length;
    int32_t attack_samples, release_samples;
    bool has_instrument_line;
    int32_t pan, filter;
    int32_t start_volume, declick, duty;
    bool smooth;
    std::vector<int32_t> smooth_samples;  // made again from inst_samples, not in the record
    int32_t smooth_start[SMOOTH_LEVELS];
};

struct Event {
    int32_t head;
    uint16_t parts;
    uint8_t echo_on;
    int32_t volume, volume_to, volume_steps, slide, samples_per_step;
    int32_t glide_steps, vibrato_table, vibrato_rate, arpeggio[2], filter, filter_to, filter_steps;
};

struct Song {
    int32_t sample_rate, table_length;
    std::vector<double> wave_tables[WAVE_COUNT];
    double sine_lut[SINE_LUT_SIZE];
    NoteTable notes;
    NoiseGenerator noise;
    int32_t samples_per_step, echo_length;
    int32_t format;
    int32_t tracks[CHANNEL_SLOTS][TRACK_ENTRIES];
    int32_t loop_entry[CHANNEL_SLOTS];
    int32_t patterns[PATTERN_STORE];
    std::vector<StepEvent> events;
    bool tempo_changes;
    std::vector<int32_t> cents_table, semitone_factors;
    std::vector<VibratoTable> vibrato_tables;
    std::vector<int32_t> vibrato_depths;
    Channel channels[CHANNEL_SLOTS];
};

static_assert(sizeof(ChannelSetup) == sizeof(Channel), "a new field of ChannelSetup: compare and copy it too");
static_assert(sizeof(StepEvent) == sizeof(Event), "a new field of StepEvent: compare and copy it too");
static_assert(sizeof(SynthSong) == sizeof(Song), "a new field of SynthSong: compare and copy it too");

}  // namespace record_fields
