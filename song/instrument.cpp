// The instrument renderer: one note at the wave tables' base pitch, shaped
// by a linear attack-decay-sustain-release envelope, optionally ring
// modulated by a sine and swept in pitch. Every floating-point operation is
// rounded to double on its own, in the order written here.
#include <cmath>
#include <cstdint>

#include "song/song.hpp"

namespace {

constexpr double RING_RATE_SCALE = 0.06283185307179587;  // 2 pi / 100: M is in hundredths
constexpr double SLIDE_SCALE = 0.001;                      // P is in thousandths per period
constexpr double PEAK = 32767.0;                           // envelope peak
constexpr double LUT_PER_RADIAN = 162.97466172610083;      // 1024 / (2 pi)
constexpr double LUT_STEP = 0.0030679615757712823;         // pi / 1024

constexpr double INT32_LOW = -2147483648.0;
constexpr double INT32_HIGH = 2147483648.0;  // first value above the range

bool in_int32(double v) { return v > INT32_LOW - 1.0 && v < INT32_HIGH; }

// v truncated towards zero, as a non-negative remainder modulo m. Inside
// the 32-bit range this is the plain integer remainder; beyond it the
// remainder of the exact truncated value, so no conversion overflows.
int32_t wrap_index(double v, int32_t m) {
    if (in_int32(v)) {
        const int32_t r = static_cast<int32_t>(v) % m;
        return r < 0 ? r + m : r;
    }
    double r = std::fmod(std::trunc(v), static_cast<double>(m));
    if (r < 0.0) r += static_cast<double>(m);
    return static_cast<int32_t>(r);
}

// A sample truncated towards zero, saturated to the 32-bit range.
int32_t saturate(double v) {
    if (v >= INT32_HIGH) return INT32_MAX;
    if (v <= INT32_LOW) return INT32_MIN;
    return static_cast<int32_t>(v);
}

struct Voice {
    const double *table;
    int32_t modulus;      // wave table length
    bool ring;            // M != 0
    double ring_inc;      // radians per sample
    double slide_inc;     // change of step per sample
    double amp = 0.0;
    double pos = 0.0;
    double step = 1.0;
    double ring_phase = 0.0;
    int32_t *out;
    int64_t room;         // entries left in the output buffer
};

void emit(SynthState &s, Voice &v) {
    double sample = v.table[wrap_index(v.pos, v.modulus)] * v.amp;
    if (v.ring) sample = sample * fast_sin(s, v.ring_phase);
    if (v.room > 0) {
        *v.out++ = saturate(sample);
        --v.room;
    }
    v.ring_phase += v.ring_inc;
    v.pos += v.step;
    v.step += v.slide_inc;
}

}  // namespace

double fast_sin(SynthState &s, double x) {
    if (s.sine_lut_pending) {
        for (int i = 0; i < SINE_LUT_SIZE; ++i)
            s.sine_lut[i] = std::sin(static_cast<double>(2 * i) * LUT_STEP);
        s.sine_lut_pending = false;
    }
    const double k = x * LUT_PER_RADIAN;
    // & 1023 of the two's-complement value is the remainder modulo 1024.
    if (in_int32(k)) return s.sine_lut[static_cast<uint32_t>(static_cast<int32_t>(k)) & 1023u];
    return s.sine_lut[wrap_index(k, SINE_LUT_SIZE)];
}

double instrument_render(SynthState &s, int channel, int wave, int A, int D, int S, int R,
                         int M, int P) {
    if (channel < 0 || channel >= CHANNEL_SLOTS || wave < 0 || wave >= WAVE_COUNT) return 0.0;
    ChannelSlot &c = s.channels[channel];
    const std::vector<double> &table = s.wave_tables[wave];
    const int32_t modulus = wave == WAVE_NOISE ? s.sample_rate : s.table_length;
    if (modulus <= 0 || table.size() < static_cast<size_t>(modulus)) return 0.0;

    const int64_t attack = A == 0 ? 1 : A;
    const int64_t release = R == 0 ? 1 : R;
    const double L = static_cast<double>(s.table_length);

    Voice v{};
    v.table = table.data();
    v.modulus = modulus;
    v.ring = M != 0;
    v.ring_inc = v.ring ? (static_cast<double>(M) * RING_RATE_SCALE) / L : 0.0;
    v.slide_inc = (static_cast<double>(P) * SLIDE_SCALE) / L;
    v.out = c.inst_samples.data();
    v.room = static_cast<int64_t>(c.inst_samples.size());
    const double attack_step = PEAK / static_cast<double>(attack);

    // Each segment's amplitude change follows its sample.
    for (int64_t n = 0; n < attack && v.room > 0; ++n) {
        emit(s, v);
        v.amp += attack_step;
    }
    for (int64_t n = 0; n < D && v.room > 0; ++n) {  // no floor: may go far below 0
        emit(s, v);
        v.amp -= attack_step;
    }
    for (int64_t n = 0; n < S && v.room > 0; ++n) emit(s, v);
    const double release_step = v.amp / static_cast<double>(release);
    for (int64_t n = 0; n < release && v.room > 0; ++n) {
        emit(s, v);
        v.amp -= release_step;
    }
    return v.amp;
}
