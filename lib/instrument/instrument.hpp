// SPDX-License-Identifier: MIT
// The instrument renderer: one instrument line's wave, envelope, ring
// modulation and pitch slide made into the channel's samples, in double
// precision, while loading. A rendering can be done at once or in slices
// of any size (lib/play/lazy_instruments.hpp does that while a song
// plays); the samples are the same bits either way.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/model/song_record.hpp"

// The fields of an instrument line the renderer reads.
struct InstrumentLine {
    int wave = WAVE_SQUARE;
    int32_t A = 0, D = 0, S = 0, R = 0;  // envelope lengths in samples, as written
    int32_t M = 0;                       // ring-modulation rate, hundredths of the base pitch
    int32_t P = 0;                       // pitch slide, thousandths per table period
};

// A rendering under way: everything the renderer carries from one sample
// to the next, so that it can stop after any sample and go on later.
struct InstrumentRendering {
    int channel = 0;
    int wave = WAVE_SQUARE;
    int32_t modulus = 0;  // wave table length
    bool square = false;  // table of exactly +1.0 and -1.0
    bool ring = false;    // M != 0
    bool slide = false;   // a non-zero slide_inc
    double ring_inc = 0.0, slide_inc = 0.0;
    int64_t attack = 1, D = 0, S = 0, release = 1;  // segment lengths (A and R of 0 count as 1)
    double attack_step = 0.0, release_step = 0.0;
    double amp = 0.0;         // the envelope's amplitude before the next sample
    double ring_phase = 0.0;  // the modulator's angle
    double read_pos = 0.0, read_step = 1.0;
    int64_t read_whole = 0;
    int32_t read_index = 0;
    int32_t counter = 0;        // without a slide: the sample number modulo the table length
    int64_t written = 0;        // samples written
    int64_t room = 0;           // entries left in the buffer
    int segment = 4;            // attack, decay, sustain, release; 4 = finished
    bool entered = false;       // the current segment has been set up
    int64_t left = 0;           // samples left in the current segment
    std::vector<double> held;   // during a long sustain: table[i] * amp for every i
    std::vector<double> pulse;  // the square of another pulse width (format 2 "dutyN"); empty: the song's table
};

// Starts rendering an instrument into s.channels[channel].inst_samples,
// which the loader has sized and zeroed: nothing is written yet. A channel
// or wave out of range, or a song without wave tables, gives a rendering
// that is finished at once and writes nothing.
void instrument_render_begin(InstrumentRendering &r, const SynthSong &s, int channel, const InstrumentLine &line);

// Writes at most `samples` more samples of the rendering, never past the
// buffer; true once the whole instrument is written (then r.amp is the
// envelope amplitude after the last sample, 0 within rounding). A buffer
// that has shrunk since the start ends the rendering.
bool instrument_render_more(SynthSong &s, InstrumentRendering &r, int64_t samples);

// Renders one instrument at once. Returns the envelope amplitude after the
// last sample (0 within rounding).
double instrument_render(SynthSong &s, int channel, int wave, int A, int D, int S, int R, int M, int P);

// Sine by 1024-entry table lookup, no interpolation.
double fast_sin(const SynthSong &s, double x);
