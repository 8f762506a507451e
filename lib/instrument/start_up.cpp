// SPDX-License-Identifier: MIT
// Start-up of a song's tables for a sample rate: timing, the notes below
// octave 6, the wave tables, the modulator's sine table, noise and the
// channel defaults. Floating point, each operation rounded on its own.
#include <cmath>
#include <vector>

#include "lib/instrument/rounded_sin.hpp"
#include "lib/model/song_record.hpp"
#include "lib/model/vocabulary.hpp"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double LUT_STEP = 0.0030679615757712823;  // pi / 1024: the modulator's table step

}  // namespace

void synth_init(SynthSong &s, int rate) {
    s.table_length = rate / 262;
    s.sample_rate = rate;

    // Octaves 1-5, each halved from the one above.
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i)
        if (pitch_set_at_start_up(PATTERN_WORDS[i])) s.notes.entry[i].value = PATTERN_WORDS[i].code;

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
        s.wave_tables[WAVE_SAW][k] = std::fmod(static_cast<double>(i + i) * (1.0 / L) + 1.0, 2.0) - 1.0;
    }

    // 2i is formed as an integer before the conversion.
    for (int i = 0; i < SINE_LUT_SIZE; ++i) s.sine_lut[i] = rounded_sin(static_cast<double>(2 * i) * LUT_STEP);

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
