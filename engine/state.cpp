// SPDX-License-Identifier: MIT
// Start-up of a song's tables (timing, note table, wave tables, the
// modulator's sine table, noise, channel defaults) and of a playback.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/rounded_sin.hpp"
#include "gp2xsynth/synth.hpp"
#include "lib/model/vocabulary.hpp"

namespace {

// A note below octave 6: synth_init gives it its pitch.
bool derived_note(const PatternWord &w) { return w.octave > 0 && w.octave < OCTAVES; }

constexpr double TWO_PI = 6.283185307179586;
constexpr double LUT_STEP = 0.0030679615757712823;  // pi / 1024: the modulator's table step

int32_t default_pan(int j) { return (j & 1) ? 64 : 192; }

// At most 101 walks of at most 101 entries per channel, once per playback.
void find_track_moves(const SynthSong &s, int j, TrackMoves &m) {
    for (int32_t from = NOT_STARTED; from < TRACK_ENTRIES; ++from) {
        int32_t pos = from;
        const size_t at = static_cast<size_t>(from + 1);
        m.first[at] = next_track_entry(s, j, pos);
        m.entry[at] = m.first[at] < 0 ? 0 : pos;
    }
}

}  // namespace

// The note table holds the pattern words in the vocabulary's order, octave
// 6 with its pitches and octaves 1-5 at 0 until synth_init.
SynthSong::SynthSong() {
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i) {
        const PatternWord &w = PATTERN_WORDS[i];
        std::memcpy(notes.entry[i].name, w.spelling, sizeof notes.entry[i].name);
        notes.entry[i].value = derived_note(w) ? 0 : w.code;
    }
    noise_seed(noise, 1);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) channels[j].pan = default_pan(j);
}

void synth_init(SynthSong &s, int rate) {
    s.table_length = rate / 262;
    s.sample_rate = rate;

    // Octaves 1-5, each halved from the one above.
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i)
        if (derived_note(PATTERN_WORDS[i])) s.notes.entry[i].value = PATTERN_WORDS[i].code;

    const int length = s.table_length > 0 ? s.table_length : 0;
    for (auto &table : s.wave_tables) table.assign(static_cast<size_t>(length), 0.0);

    // Square low for the first half; sine and saw with the operations in
    // exactly this order, each rounded to double on its own. The sines are
    // the engine's own, correctly rounded: C libraries differ in the last
    // place on some of these arguments.
    const double L = static_cast<double>(s.table_length);
    for (int i = 0; i < length; ++i) {
        const size_t k = static_cast<size_t>(i);
        const double di = static_cast<double>(i);
        s.wave_tables[WAVE_SQUARE][k] = i < s.table_length / 2 ? -1.0 : 1.0;
        s.wave_tables[WAVE_SINE][k] = rounded_sin((di * TWO_PI) * (1.0 / L));
        s.wave_tables[WAVE_SAW][k] =
            std::fmod(static_cast<double>(i + i) * (1.0 / L) + 1.0, 2.0) - 1.0;
    }

    // 2i is formed as an integer before the conversion.
    for (int i = 0; i < SINE_LUT_SIZE; ++i)
        s.sine_lut[i] = rounded_sin(static_cast<double>(2 * i) * LUT_STEP);

    // One second of noise in -1.0..0.999, steps of 0.001.
    std::vector<double> noise(static_cast<size_t>(rate > 0 ? rate : 0));
    for (double &v : noise) v = static_cast<double>(noise_next(s.noise) % 2000 - 1000) * 0.001;
    s.wave_tables[WAVE_NOISE] = std::move(noise);

    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        s.channels[j].pan = default_pan(j);
        s.channels[j].filter = 0;
        s.tracks[j][0] = END_MARK;
    }
}

int playback_start(SynthPlayback &p, const SynthSong &s) {
    p = SynthPlayback{};
    if (!synth_can_render(s)) return -1;
    const int channels = channel_count(s);
    try {
        for (int j = 1; j <= channels; ++j)
            if (s.channels[j].has_echo) p.channels[j].echo_buffer.assign(static_cast<size_t>(s.echo_length), 0);
    } catch (const std::bad_alloc &) {
        p = SynthPlayback{};
        return -1;
    }
    for (int j = 1; j <= channels; ++j) find_track_moves(s, j, p.moves[j]);
    p.listed = channels;
    p.song = &s;
    return 0;
}

void playback_restart(SynthPlayback &p) {
    p.step_countdown = -1;
    p.echo_pos = 0;
    p.sample_counter = 0;
    p.echo_known_at = 0;
    p.echo_known_length = 0;
    for (ChannelSlot &c : p.channels) {
        std::vector<int32_t> echo = std::move(c.echo_buffer);
        std::fill(echo.begin(), echo.end(), 0);
        c = ChannelSlot{};
        c.echo_buffer = std::move(echo);
    }
}

std::size_t playback_bytes(const SynthPlayback &p) {
    std::size_t bytes = sizeof p;
    for (const ChannelSlot &c : p.channels) bytes += c.echo_buffer.capacity() * sizeof(int32_t);
    return bytes;
}

// The note table holds the words at their places in the vocabulary; no
// song names its format, so every song is in the original one.
int32_t note_lookup(const SynthSong &s, const char *name) {
    const int i = pattern_word_index(name, ORIGINAL_FORMAT);
    return i < 0 ? 0 : s.notes.entry[i].value;
}

int channel_count(const SynthSong &s) {
    int k = 0;
    while (k + 1 < CHANNEL_SLOTS && s.tracks[k + 1][0] != END_MARK) ++k;
    return k;
}
