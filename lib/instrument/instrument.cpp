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

enum Segment { ATTACK, DECAY, SUSTAIN, RELEASE };

// A run of samples, cut short where the buffer ends; the segment's
// amplitude change follows each sample.
template <bool RING, bool SLIDE, Segment KIND, bool HELD = false>
void segment(const SynthSong &s, Voice &v, int64_t length, double change) {
    int64_t count = length < v.room ? length : v.room;
    if (count <= 0) return;
    v.room -= count;
    for (; count > 0; --count) {
        emit<RING, SLIDE, HELD>(s, v);
        if (KIND == ATTACK) v.amp += change;
        if (KIND == DECAY || KIND == RELEASE) v.amp -= change;  // the decay has no floor
    }
}

// The sustain keeps the amplitude, so each table entry's product with it
// is the same every time: a long sustain computes them once. (A square
// wave's products are copies already.)
template <bool RING, bool SLIDE>
void sustain(const SynthSong &s, Voice &v, int64_t length) {
    if (v.square || length <= v.modulus) {
        segment<RING, SLIDE, SUSTAIN>(s, v, length, 0.0);
        return;
    }
    std::vector<double> held(static_cast<size_t>(v.modulus));
    for (size_t i = 0; i < held.size(); ++i) held[i] = v.table[i] * v.amp;
    v.held = held.data();
    segment<RING, SLIDE, SUSTAIN, true>(s, v, length, 0.0);
    v.held = nullptr;
}

template <bool RING, bool SLIDE>
void envelope(const SynthSong &s, Voice &v, int64_t attack, int64_t D, int64_t S, int64_t release) {
    const double attack_step = ENVELOPE_PEAK / static_cast<double>(attack);
    segment<RING, SLIDE, ATTACK>(s, v, attack, attack_step);
    segment<RING, SLIDE, DECAY>(s, v, D, attack_step);
    sustain<RING, SLIDE>(s, v, S);
    const double release_step = v.amp / static_cast<double>(release);
    segment<RING, SLIDE, RELEASE>(s, v, release, release_step);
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

double instrument_render(SynthSong &s, int channel, int wave, int A, int D, int S, int R, int M, int P) {
    if (channel < 0 || channel >= CHANNEL_SLOTS || wave < 0 || wave >= WAVE_COUNT) return 0.0;
    ChannelSetup &c = s.channels[channel];
    const bool pulse = wave == WAVE_SQUARE && c.duty > 0 && c.duty < 100;
    const std::vector<double> own = pulse ? pulse_table(s, c.duty) : std::vector<double>{};
    const std::vector<double> &table = pulse ? own : s.wave_tables[wave];
    const int32_t modulus = wave == WAVE_NOISE ? s.sample_rate : s.table_length;
    if (modulus <= 0 || table.size() < static_cast<size_t>(modulus)) return 0.0;

    const int64_t attack = A == 0 ? 1 : A;
    const int64_t release = R == 0 ? 1 : R;
    const double L = static_cast<double>(s.table_length);

    Voice v{};
    v.table = table.data();
    v.modulus = modulus;
    v.square = all_plus_minus_one(table, modulus);
    const bool ring = M != 0;
    v.ring_inc = ring ? (static_cast<double>(M) * RING_RATE_SCALE) / L : 0.0;
    v.slide_inc = (static_cast<double>(P) * SLIDE_SCALE) / L;
    v.out = c.inst_samples.data();
    v.room = static_cast<int64_t>(c.inst_samples.size());

    // A zero slide_inc leaves step at exactly 1.0 (adding a zero changes
    // nothing), and pos stays an integer below 2^53 for any buffer that fits
    // in memory: the counter is the same number.
    const bool slide = v.slide_inc != 0.0;
    if (ring && slide) envelope<true, true>(s, v, attack, D, S, release);
    if (ring && !slide) envelope<true, false>(s, v, attack, D, S, release);
    if (!ring && slide) envelope<false, true>(s, v, attack, D, S, release);
    if (!ring && !slide) envelope<false, false>(s, v, attack, D, S, release);
    return v.amp;
}
