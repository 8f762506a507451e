// SPDX-License-Identifier: MIT
// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"

// Unoptimised, sanitizer and ARM (emulated) builds run the long cases
// shorter: each of their frames costs several times as much.
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__arm__)
inline constexpr bool SHORT_RUNS = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(undefined_behavior_sanitizer)
inline constexpr bool SHORT_RUNS = true;
#else
inline constexpr bool SHORT_RUNS = false;
#endif
#else
inline constexpr bool SHORT_RUNS = false;
#endif

// A song and one playback of it. The song is large (the pattern store
// alone is 400 kB), so tests keep it on the heap.
struct TestEngine {
    SynthSong song;
    SynthPlayback play;
};

inline std::unique_ptr<TestEngine> make_engine(int rate = 44100) {
    auto e = std::make_unique<TestEngine>();
    synth_init(e->song, rate);
    return e;
}

// A file's bytes, whole; "" when it cannot be read.
inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the playback of what the song holds now (after loading it, or
// after putting its tables together by hand). Returns playback_start's result.
inline int start(TestEngine &e) { return playback_start(e.play, e.song); }

// Renders count frames, starting the playback first if it has not been.
inline std::vector<StereoFrame> render_frames(TestEngine &e, int count) {
    if (e.play.song == nullptr) start(e);
    std::vector<StereoFrame> out(static_cast<size_t>(count));
    synth_render(e.play, out.data(), count);
    return out;
}

// The first part in which two songs differ ("" when they are the same):
// start-up tables, tempo, tracks, patterns and channel setups.
inline std::string song_difference(const SynthSong &a, const SynthSong &b) {
    if (a.sample_rate != b.sample_rate || a.table_length != b.table_length) return "sample rate";
    for (int w = 0; w < WAVE_COUNT; ++w)
        if (a.wave_tables[w] != b.wave_tables[w]) return "wave table " + std::to_string(w);
    if (std::memcmp(a.sine_lut, b.sine_lut, sizeof a.sine_lut) != 0) return "sine table";
    for (int i = 0; i < NOTE_COUNT; ++i) {
        const NoteEntry &x = a.notes.entry[i], &y = b.notes.entry[i];
        if (std::strncmp(x.name, y.name, sizeof x.name) != 0 || x.value != y.value) return "note " + std::to_string(i);
    }
    if (std::memcmp(a.noise.ring, b.noise.ring, sizeof a.noise.ring) != 0 || a.noise.front != b.noise.front)
        return "noise generator";
    if (a.samples_per_step != b.samples_per_step || a.echo_length != b.echo_length) return "tempo";
    if (std::memcmp(a.tracks, b.tracks, sizeof a.tracks) != 0) return "tracks";
    if (std::memcmp(a.patterns, b.patterns, sizeof a.patterns) != 0) return "patterns";
    if (a.format != b.format) return "format";
    if (std::memcmp(a.loop_entry, b.loop_entry, sizeof a.loop_entry) != 0) return "loop entries";
    if (a.tempo_changes != b.tempo_changes || a.events.size() != b.events.size()) return "events";
    for (size_t i = 0; i < a.events.size(); ++i)
        if (a.events[i] != b.events[i]) return "event " + std::to_string(i);
    if (a.cents_table != b.cents_table || a.semitone_factors != b.semitone_factors ||
        a.vibrato_tables != b.vibrato_tables || a.vibrato_depths != b.vibrato_depths)
        return "pitch tables";
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        if (a.channels[j] != b.channels[j]) return "channel " + std::to_string(j);
    }
    return "";
}

// The first field in which two playbacks differ ("" when they are the same):
// song, counters, and every slot with its echo line's contents.
inline std::string playback_difference(const SynthPlayback &a, const SynthPlayback &b) {
    if (a.song != b.song) return "song";
    if (a.step_countdown != b.step_countdown) return "step_countdown";
    if (a.echo_pos != b.echo_pos) return "echo_pos";
    if (a.sample_counter != b.sample_counter) return "sample_counter";
    if (a.samples_per_step != b.samples_per_step) return "samples_per_step";
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &x = a.channels[j], &y = b.channels[j];
        const std::string slot = " of channel " + std::to_string(j);
        if (a.gains[j] != b.gains[j]) return "moving gains" + slot;
        if (x.echo_buffer != y.echo_buffer) return "echo line" + slot;
        if (x.echo_on != y.echo_on || x.volume != y.volume || x.filter_prev != y.filter_prev)
            return "echo switch, volume or filter memory" + slot;
        if (x.phase != y.phase || x.increment != y.increment || x.slide != y.slide) return "voice" + slot;
        if (x.track_pos != y.track_pos || x.pattern_pos != y.pattern_pos) return "position" + slot;
    }
    return "";
}

// A song loaded from its text with its report, its playback started.
struct StartedSong {
    std::unique_ptr<TestEngine> e;
    SongReport report;
};

inline StartedSong start_song(const std::string &text) {
    StartedSong l{make_engine(), {}};
    song_load(l.e->song, text.c_str(), &l.report);
    start(*l.e);
    return l;
}

// One channel's right side of each frame, after volume and pan, from the
// split mixer's taps: with pan 100 the dry voice times 255 / 256 twice.
inline std::vector<int32_t> channel_right(TestEngine &e, int channel, int frames) {
    std::vector<StereoFrame> out(static_cast<size_t>(frames));
    std::vector<ChannelSums> taps(static_cast<size_t>(frames) * CHANNEL_SLOTS);
    EXPECT_EQ(synth_render_split(e.play, out.data(), frames, ALL_CHANNELS, taps.data()), 0);
    std::vector<int32_t> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        v[static_cast<size_t>(i)] = taps[static_cast<size_t>(i) * CHANNEL_SLOTS + static_cast<size_t>(channel)].right;
    return v;
}

// A load's diagnostics, one a line, for failure messages.
inline std::string describe(const SongReport &r) {
    std::string out;
    for (const Diagnostic &d : r.entries)
        out += "  " + std::to_string(d.line) + (d.severity == SEVERITY_ERROR ? " error: " : " warning: ") + d.message +
            "\n";
    return out.empty() ? "  (no entries)\n" : out;
}
