// SPDX-License-Identifier: MIT
// The instrument renderer: one note at the wave tables' base pitch, shaped
// by a linear attack-decay-sustain-release envelope, optionally ring
// modulated by a sine and swept in pitch. Every floating-point operation is
// rounded to double on its own, in the order written here.
//
// The handheld has no floating-point unit: every double operation is a
// library call of some dozens of instructions, and rendering the built-in
// song's 670,000 samples is most of the start-up. So the loops below leave
// out work whose result is known exactly, and nothing else:
// - without ring modulation (M = 0) the modulator's angle is never read,
//   so it is not advanced;
// - without pitch slide (P = 0) the read step stays exactly 1.0, so the
//   read position is the sample number, an integer counter (exact while
//   below 2^53), and its remainder by the table length is counted up too;
// - with a slide, the remainder follows the position by its change;
// - a square wave's entries are exactly +1.0 and -1.0, and multiplying by
//   them only copies or negates the amplitude;
// - during the sustain the amplitude is constant, so a long sustain forms
//   each table entry's product with it once;
// - the range checks before a conversion to a 32-bit integer look at the
//   exponent bits first and fall back to the comparisons near the limits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/instrument/double_bits.hpp"
#include "lib/instrument/instrument_levels.hpp"
#include "lib/instrument/instrument.hpp"

namespace {

constexpr double RING_RATE_SCALE = 0.06283185307179587;  // 2 pi / 100: M is in hundredths
constexpr double SLIDE_SCALE = 0.001;                    // P is in thousandths per period
constexpr double LUT_PER_RADIAN = 162.97466172610083;    // 1024 / (2 pi)

constexpr double INT32_LOW = -2147483648.0;
constexpr double INT32_HIGH = 2147483648.0;  // first value above the range

constexpr uint64_t PLUS_ONE = 0x3FF0000000000000;   // the bits of 1.0
constexpr uint64_t MINUS_ONE = 0xBFF0000000000000;  // the bits of -1.0
constexpr int EXPONENT_BIAS = 1023;

// |v| < 2^31, read from the biased exponent: then v truncates to a 32-bit
// integer. (Infinities and NaNs have the largest exponent: not small.)
bool small(double v) { return static_cast<int>((bits_of(v) >> 52) & 0x7FF) < EXPONENT_BIAS + 31; }

bool in_int32(double v) { return v > INT32_LOW - 1.0 && v < INT32_HIGH; }

// v truncated towards zero, as a non-negative remainder modulo m. Inside
// the 32-bit range this is the plain integer remainder; beyond it the
// remainder of the exact truncated value, so no conversion overflows.
int32_t wrap_index(double v, int32_t m) {
    if (small(v) || in_int32(v)) {
        const int32_t r = static_cast<int32_t>(v) % m;
        return r < 0 ? r + m : r;
    }
    double r = std::fmod(std::trunc(v), static_cast<double>(m));
    if (r < 0.0) r += static_cast<double>(m);
    return static_cast<int32_t>(r);
}

// A sample truncated towards zero, saturated to the 32-bit range.
int32_t saturate(double v) {
    if (small(v)) return static_cast<int32_t>(v);
    if (v >= INT32_HIGH) return INT32_MAX;
    if (v <= INT32_LOW) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The table index of the read position. With a slide the position is a
// double; its remainder is carried from the previous sample by the change
// of the truncated position, which is small, instead of a division.
struct ReadPosition {
    double pos = 0.0;
    double step = 1.0;
    int64_t whole = 0;  // pos truncated, when last known to be inside 32 bits
    int32_t index = 0;  // whole modulo the table length, 0..m-1
};

int32_t index_at(ReadPosition &r, int32_t m) {
    if (!small(r.pos)) return wrap_index(r.pos, m);
    const int64_t whole = static_cast<int32_t>(r.pos);
    const int64_t change = whole - r.whole;
    int64_t index = r.index + change;
    if (change >= 0 && change < m) {
        if (index >= m) index -= m;
    } else if (change < 0 && change > -m) {
        if (index < 0) index += m;
    } else {
        index = wrap_index(r.pos, m);
    }
    r.whole = whole;
    r.index = static_cast<int32_t>(index);
    return r.index;
}

struct Voice {
    const double *table;
    int32_t modulus;   // wave table length
    bool square;       // table of exactly +1.0 and -1.0
    double ring_inc;   // radians per sample
    double slide_inc;  // change of step per sample
    double amp = 0.0;
    double ring_phase = 0.0;
    ReadPosition read;             // with a slide
    int32_t counter = 0;           // without a slide: the sample number modulo the table length
    const double *held = nullptr;  // during the sustain: table[i] * amp for every i
    int32_t *out;
    int64_t room;  // entries left in the output buffer
};

// fast_sin: the table entry of the angle, without interpolation.
double table_sin(const SynthSong &s, double x) {
    const double k = x * LUT_PER_RADIAN;
    // & 1023 of the two's-complement value is the remainder modulo 1024.
    if (small(k) || in_int32(k)) return s.sine_lut[static_cast<uint32_t>(static_cast<int32_t>(k)) & 1023u];
    return s.sine_lut[wrap_index(k, SINE_LUT_SIZE)];
}

// The wave at the current position times the amplitude.
template <bool HELD>
double shaped(const Voice &v, int32_t index) {
    if (HELD) return v.held[index];
    const double w = v.table[index];
    if (v.square) {
        const uint64_t b = bits_of(w);
        if (b == PLUS_ONE) return v.amp;
        if (b == MINUS_ONE) return -v.amp;
    }
    return w * v.amp;
}

// One output sample; RING and SLIDE are M != 0 and a non-zero slide_inc,
// HELD that the products with the amplitude are in v.held.
template <bool RING, bool SLIDE, bool HELD>
void emit(const SynthSong &s, Voice &v) {
    const int32_t index = SLIDE ? index_at(v.read, v.modulus) : v.counter;
    double sample = shaped<HELD>(v, index);
    if (RING) sample = sample * table_sin(s, v.ring_phase);
    *v.out++ = saturate(sample);
    if (RING) v.ring_phase += v.ring_inc;
    if (SLIDE) {
        v.read.pos += v.read.step;
        v.read.step += v.slide_inc;
    } else if (++v.counter == v.modulus) {
        v.counter = 0;
    }
}

enum Segment { ATTACK, DECAY, SUSTAIN, RELEASE, FINISHED };

// A run of count samples of one segment; the segment's amplitude change
// follows each sample.
template <bool RING, bool SLIDE, Segment KIND, bool HELD = false>
void segment(const SynthSong &s, Voice &v, int64_t count, double change) {
    for (; count > 0; --count) {
        emit<RING, SLIDE, HELD>(s, v);
        if (KIND == ATTACK) v.amp += change;
        if (KIND == DECAY || KIND == RELEASE) v.amp -= change;  // the decay has no floor
    }
}

// What a segment needs once, on entering it: its length, and for the
// sustain the table's products with its constant amplitude (a long
// sustain forms each once; a square wave's products are copies already);
// for the release the step that takes the amplitude down from where the
// sustain left it.
void enter_segment(InstrumentRendering &r, const Voice &v) {
    const int64_t lengths[FINISHED] = {r.attack, r.D, r.S, r.release};
    r.left = lengths[r.segment];
    r.held.clear();
    if (r.segment == SUSTAIN && !v.square && r.S > v.modulus) {
        r.held.resize(static_cast<size_t>(v.modulus));
        for (size_t i = 0; i < r.held.size(); ++i) r.held[i] = v.table[i] * v.amp;
    }
    if (r.segment == RELEASE) r.release_step = v.amp / static_cast<double>(r.release);
    r.entered = true;
}

template <bool RING, bool SLIDE>
void run_segment(const SynthSong &s, Voice &v, const InstrumentRendering &r, int64_t count) {
    switch (r.segment) {
    case ATTACK: segment<RING, SLIDE, ATTACK>(s, v, count, r.attack_step); break;
    case DECAY: segment<RING, SLIDE, DECAY>(s, v, count, r.attack_step); break;
    case SUSTAIN:
        if (v.held != nullptr)
            segment<RING, SLIDE, SUSTAIN, true>(s, v, count, 0.0);
        else
            segment<RING, SLIDE, SUSTAIN>(s, v, count, 0.0);
        break;
    case RELEASE: segment<RING, SLIDE, RELEASE>(s, v, count, r.release_step); break;
    default: break;
    }
}

// Attack, decay, sustain and release in turn, at most budget samples of
// them; where the buffer ends, the rest of every segment is left out (its
// amplitude changes with it).
template <bool RING, bool SLIDE>
void envelope(const SynthSong &s, Voice &v, InstrumentRendering &r, int64_t budget) {
    while (r.segment < FINISHED && budget > 0) {
        if (!r.entered) enter_segment(r, v);
        v.held = r.held.empty() ? nullptr : r.held.data();
        const int64_t count = std::min({r.left, v.room, budget});
        run_segment<RING, SLIDE>(s, v, r, count);
        v.room -= count;
        r.left = v.room == 0 ? 0 : r.left - count;
        budget -= count;
        if (r.left == 0) {
            r.segment += 1;
            r.entered = false;
            r.held.clear();
            v.held = nullptr;
        }
    }
}

// The voice of a rendering as far as it has come, pointing into the song's
// current tables and the channel's buffer.
Voice voice_of(SynthSong &s, const InstrumentRendering &r) {
    Voice v{};
    v.table = r.pulse.empty() ? s.wave_tables[r.wave].data() : r.pulse.data();
    v.modulus = r.modulus;
    v.square = r.square;
    v.ring_inc = r.ring_inc;
    v.slide_inc = r.slide_inc;
    v.amp = r.amp;
    v.ring_phase = r.ring_phase;
    v.read = {r.read_pos, r.read_step, r.read_whole, r.read_index};
    v.counter = r.counter;
    v.out = s.channels[r.channel].inst_samples.data() + r.written;
    v.room = r.room;
    return v;
}

void keep_voice(InstrumentRendering &r, const Voice &v) {
    r.amp = v.amp;
    r.ring_phase = v.ring_phase;
    r.read_pos = v.read.pos;
    r.read_step = v.read.step;
    r.read_whole = v.read.whole;
    r.read_index = v.read.index;
    r.counter = v.counter;
    r.written += r.room - v.room;
    r.room = v.room;
}

bool all_plus_minus_one(const std::vector<double> &table, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        const uint64_t b = bits_of(table[static_cast<size_t>(i)]);
        if (b != PLUS_ONE && b != MINUS_ONE) return false;
    }
    return true;
}

// The square with its high part `duty` percent of the period, at the end
// as the song's square has its half: 50 gives that table exactly.
std::vector<double> pulse_table(const SynthSong &s, int32_t duty) {
    const int32_t low = s.table_length * (100 - duty) / 100;
    std::vector<double> table(static_cast<size_t>(s.table_length > 0 ? s.table_length : 0));
    for (int32_t i = 0; i < s.table_length; ++i) table[static_cast<size_t>(i)] = i < low ? -1.0 : 1.0;
    return table;
}

}  // namespace

double fast_sin(const SynthSong &s, double x) { return table_sin(s, x); }

void instrument_render_begin(InstrumentRendering &r, const SynthSong &s, int channel, const InstrumentLine &line) {
    r = InstrumentRendering{};
    if (channel < 0 || channel >= CHANNEL_SLOTS || line.wave < 0 || line.wave >= WAVE_COUNT) return;
    // A square of another pulse width (the format 2 option "dutyN") has a
    // table of its own, kept with the rendering while it lasts.
    const int32_t duty = s.channels[channel].duty;
    if (line.wave == WAVE_SQUARE && duty > 0 && duty < 100) r.pulse = pulse_table(s, duty);
    const std::vector<double> &table = r.pulse.empty() ? s.wave_tables[line.wave] : r.pulse;
    const int32_t modulus = line.wave == WAVE_NOISE ? s.sample_rate : s.table_length;
    if (modulus <= 0 || table.size() < static_cast<size_t>(modulus)) return;

    const double L = static_cast<double>(s.table_length);
    r.channel = channel;
    r.wave = line.wave;
    r.modulus = modulus;
    r.square = all_plus_minus_one(table, modulus);
    r.ring = line.M != 0;
    r.ring_inc = r.ring ? (static_cast<double>(line.M) * RING_RATE_SCALE) / L : 0.0;
    r.slide_inc = (static_cast<double>(line.P) * SLIDE_SCALE) / L;
    // A zero slide_inc leaves step at exactly 1.0 (adding a zero changes
    // nothing), and pos stays an integer below 2^53 for any buffer that fits
    // in memory: the counter is the same number.
    r.slide = r.slide_inc != 0.0;
    r.attack = line.A == 0 ? 1 : line.A;
    r.D = line.D;
    r.S = line.S;
    r.release = line.R == 0 ? 1 : line.R;
    r.attack_step = ENVELOPE_PEAK / static_cast<double>(r.attack);
    r.room = static_cast<int64_t>(s.channels[channel].inst_samples.size());
    r.segment = ATTACK;
}

bool instrument_render_more(SynthSong &s, InstrumentRendering &r, int64_t samples) {
    if (r.segment >= FINISHED) return true;
    // The buffer the rendering was begun for: anything else ends it.
    const size_t size = s.channels[r.channel].inst_samples.size();
    if (size < static_cast<size_t>(r.written + r.room)) {
        r.segment = FINISHED;
        return true;
    }
    Voice v = voice_of(s, r);
    if (r.ring && r.slide) envelope<true, true>(s, v, r, samples);
    if (r.ring && !r.slide) envelope<true, false>(s, v, r, samples);
    if (!r.ring && r.slide) envelope<false, true>(s, v, r, samples);
    if (!r.ring && !r.slide) envelope<false, false>(s, v, r, samples);
    keep_voice(r, v);
    return r.segment >= FINISHED;
}

double instrument_render(SynthSong &s, int channel, int wave, int A, int D, int S, int R, int M, int P) {
    InstrumentRendering r;
    instrument_render_begin(r, s, channel, {wave, A, D, S, R, M, P});
    instrument_render_more(s, r, INT64_MAX);
    return r.amp;
}
