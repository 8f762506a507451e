// SPDX-License-Identifier: MIT
// The loops for a channel whose gains move within a piece (format 2: a
// note fading after "off", a volume slide). The frame-by-frame function
// (mix_frame.hpp) defines them; these run its stages one after another
// over the piece (voice and echo, filter, volume and pan), which gives the
// same values, since within a channel each stage only needs the frames
// before it, and each loop keeps its state in registers.
#include "lib/play/mix_kernels.hpp"
#include "lib/play/wrap.hpp"

int mix_voice_released(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *__restrict echo,
                       int32_t *__restrict x, int n) {
    const int32_t *samples = setup.inst_samples.data();
    const int64_t limit = int64_t{setup.inst_length} << PHASE_FRAC_BITS;
    int64_t phase = c.phase, increment = c.increment;
    const int64_t slide = c.slide;
    int32_t gain = m.release_gain;
    const int32_t step = m.release_step;
    const bool feed = c.echo_on != 0;
    int i = 0;
    while (i < n) {
        const int32_t e = echo[i];
        const int32_t sample = wrap_mul(samples[static_cast<size_t>(phase >> PHASE_FRAC_BITS)], gain >> 15) >> 15;
        const int32_t v = wrap_add(e, sample);
        echo[i] = feed ? v >> 2 : e >> 1;
        x[i++] = v;
        const int64_t next = wrap_add64(phase, increment);
        increment = wrap_add64(increment, slide);
        phase = next;
        gain = gain > step ? gain - step : 0;
        if (gain == 0 || next < 0 || next >= limit) {
            phase = SILENT;
            gain = 0;
            break;
        }
    }
    c.phase = phase;
    c.increment = increment;
    m.release_gain = gain;
    return i;
}

namespace {

// The filter (when FILTER), then volume and pan with the sliding volume,
// in one loop over x. The volume moves in 16 fractional bits: in 32 bits
// (FINE) while it stays within +-32767, which every slide between volumes
// of that size does, or in 64 bits.
template <bool FILTER, typename FINE>
void filter_pan_sliding(const int32_t *__restrict x, int n, int32_t amount, int32_t &memory, ChannelSlot &c,
                        GainMotion &m, int32_t pan, bool mixed, int32_t *__restrict left, int32_t *__restrict right) {
    int32_t y = memory;
    const int32_t rest = wrap_sub(255, amount);
    FINE fine = static_cast<FINE>(m.volume_fine);
    const FINE delta = static_cast<FINE>(m.volume_delta);
    int32_t volume = c.volume;
    const int32_t to_left = mixed ? wrap_sub(255, pan) : 0;
    const int32_t to_right = mixed ? pan : 0;
    for (int i = 0; i < n; ++i) {
        y = FILTER ? wrap_add(wrap_mul(y, amount) >> 8, wrap_mul(x[i], rest) >> 8) : x[i];
        const int32_t t = wrap_mul(y, volume) >> 8;
        left[i] = wrap_add(left[i], wrap_mul(t, to_left) >> 8);
        right[i] = wrap_add(right[i], wrap_mul(t, to_right) >> 8);
        fine += delta;
        volume = static_cast<int32_t>(fine >> 16);
    }
    memory = y;
    c.volume = volume;
    m.volume_fine = fine;
}

// Whether a slide's fine volume stays inside 32 bits over n frames: it
// moves in a straight line from volume_fine, by volume_delta a frame.
bool fits_32_bits(const GainMotion &m, int n) {
    constexpr int64_t MOST = int64_t{32767} << 16;
    const int64_t end = m.volume_fine + m.volume_delta * n;  // |delta| < 2^48 / n: a slide of 32-bit volumes
    return m.volume_fine >= -MOST && m.volume_fine <= MOST && end >= -MOST && end <= MOST;
}

}  // namespace

void mix_filter_pan_sliding(const int32_t *x, int n, int32_t amount, int32_t &memory, ChannelSlot &c, GainMotion &m,
                            int32_t pan, bool mixed, int32_t *left, int32_t *right) {
    if (n <= 0) return;
    const bool narrow = fits_32_bits(m, n);
    if (amount != 0 && narrow)
        filter_pan_sliding<true, int32_t>(x, n, amount, memory, c, m, pan, mixed, left, right);
    else if (amount != 0)
        filter_pan_sliding<true, int64_t>(x, n, amount, memory, c, m, pan, mixed, left, right);
    else if (narrow)
        filter_pan_sliding<false, int32_t>(x, n, amount, memory, c, m, pan, mixed, left, right);
    else
        filter_pan_sliding<false, int64_t>(x, n, amount, memory, c, m, pan, mixed, left, right);
}
