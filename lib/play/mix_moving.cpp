// SPDX-License-Identifier: MIT
// The loops for a channel whose gains move within a piece (format 2: a
// note fading after "off", a volume slide). The frame-by-frame function
// (mix_frame.hpp) defines them; these run its stages one after another
// over the piece (voice and echo, filter, volume and pan), which gives the
// same values, since within a channel each stage only needs the frames
// before it, and each loop keeps its state in registers.
#include "lib/play/mix_frame.hpp"
#include "lib/play/mix_kernels.hpp"
#include "lib/play/wrap.hpp"

namespace {

// Where the arpeggio's part of a step changes: frame f of a step of
// `frames` frames plays part (f * 6) / frames, so part k begins at the
// first f with f * 6 >= k * frames.
int64_t part_begins(int64_t part, int64_t frames) {
    constexpr int64_t PARTS = ARPEGGIO_NOTES * ARPEGGIO_TURNS;
    return (part * frames + PARTS - 1) / PARTS;
}

// The sounding voice frame by frame, each as mix_channel_frame plays it:
// times the release gain (RELEASE), its increment scaled by the
// arpeggio's factor (ARPEGGIO) and the vibrato's (VIBRATO). The
// arpeggio's factor changes only where a part begins, so the loop keeps
// the frame where the next one does instead of dividing every frame. A
// glide (GLIDE) moves the increment in its fine steps.
template <bool RELEASE, bool ARPEGGIO, bool VIBRATO, bool GLIDE>
int voice_moving(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *__restrict echo,
                 int32_t *__restrict x, int n) {
    const int32_t *samples = setup.inst_samples.data();
    const int64_t limit = int64_t{setup.inst_length} << PHASE_FRAC_BITS;
    int64_t phase = c.phase, increment = c.increment;
    const int64_t slide = c.slide;
    int32_t gain = m.release_gain;
    const int32_t step = m.release_step;
    const bool feed = c.echo_on != 0;
    const int64_t frames = m.step_frames > 0 ? m.step_frames : 1;
    int64_t frame = m.arpeggio_frame;
    int64_t part = ARPEGGIO ? frame * (ARPEGGIO_NOTES * ARPEGGIO_TURNS) / frames : 0;
    int64_t next_part = ARPEGGIO ? part_begins(part + 1, frames) : 0;
    int32_t arpeggio = ARPEGGIO ? m.arpeggio[part % ARPEGGIO_NOTES] : 1 << FACTOR_BITS;
    const int32_t *vibrato = m.vibrato;
    uint32_t vibrato_phase = m.vibrato_phase;
    const uint32_t vibrato_step = m.vibrato_step;
    int64_t glide_fine = m.glide_fine;
    const int64_t glide_delta = m.glide_delta;
    int i = 0;
    while (i < n) {
        const int32_t e = echo[i];
        int32_t sample = samples[static_cast<size_t>(phase >> PHASE_FRAC_BITS)];
        if (RELEASE) sample = wrap_mul(sample, gain >> 15) >> 15;
        const int32_t v = wrap_add(e, sample);
        echo[i] = feed ? v >> 2 : e >> 1;
        x[i++] = v;
        int64_t advance = increment;
        if (ARPEGGIO || VIBRATO) {
            int64_t factor = arpeggio;
            if (ARPEGGIO && ++frame >= next_part) {
                while (frame >= next_part) next_part = part_begins(++part + 1, frames);
                arpeggio = m.arpeggio[part % ARPEGGIO_NOTES];
            }
            if (VIBRATO) {
                factor = (factor * vibrato[vibrato_phase >> 24]) >> FACTOR_BITS;
                vibrato_phase += vibrato_step;
            }
            advance = scaled_increment(increment, static_cast<int32_t>(factor));
        }
        const int64_t next = wrap_add64(phase, advance);
        increment = wrap_add64(increment, slide);
        if (GLIDE) {
            glide_fine = wrap_add64(glide_fine, glide_delta);
            increment = glide_fine >> 16;
        }
        phase = next;
        if (RELEASE) gain = gain > step ? gain - step : 0;
        if ((RELEASE && gain == 0) || next < 0 || next >= limit) {
            phase = SILENT;
            gain = 0;
            break;
        }
    }
    c.phase = phase;
    c.increment = increment;
    if (RELEASE) m.release_gain = gain;
    if (ARPEGGIO) m.arpeggio_frame = static_cast<int32_t>(frame);
    if (VIBRATO) m.vibrato_phase = vibrato_phase;
    if (GLIDE) m.glide_fine = glide_fine;
    return i;
}

// The same with the increment steady (no glide, no pitch slide): the
// factor holds over runs of frames, until the vibrato's phase reaches its
// next table entry or the arpeggio its next part, and each run reads the
// voice at one advance, as the plain loops do.
template <bool RELEASE, bool ARPEGGIO, bool VIBRATO>
int voice_steady(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *__restrict echo,
                 int32_t *__restrict x, int n) {
    const int32_t *samples = setup.inst_samples.data();
    const int64_t limit = int64_t{setup.inst_length} << PHASE_FRAC_BITS;
    int64_t phase = c.phase;
    const int64_t increment = c.increment;
    int32_t gain = m.release_gain;
    const int32_t step = m.release_step;
    const bool feed = c.echo_on != 0;
    const int64_t frames = m.step_frames > 0 ? m.step_frames : 1;
    int64_t frame = m.arpeggio_frame;
    int64_t part = ARPEGGIO ? frame * (ARPEGGIO_NOTES * ARPEGGIO_TURNS) / frames : 0;
    int64_t next_part = ARPEGGIO ? part_begins(part + 1, frames) : 0;
    uint32_t vibrato_phase = m.vibrato_phase;
    const uint32_t vibrato_step = m.vibrato_step;
    constexpr uint32_t ENTRY = uint32_t{1} << 24;  // the phase of one vibrato table entry
    int i = 0;
    bool ended = false;
    while (i < n && !ended) {
        int64_t factor = ARPEGGIO ? m.arpeggio[part % ARPEGGIO_NOTES] : 1 << FACTOR_BITS;
        int64_t run = n - i;
        if (ARPEGGIO && next_part - frame < run) run = next_part - frame;
        if (VIBRATO) {
            factor = (factor * m.vibrato[vibrato_phase >> 24]) >> FACTOR_BITS;
            // Frames until the phase reaches the next entry, 1..2^24: a
            // 32-bit division (64 bits would be a library call on ARM).
            const uint32_t to_entry = ENTRY - (vibrato_phase & (ENTRY - 1));
            if (vibrato_step != 0) {
                const uint32_t frames_left = (to_entry - 1) / vibrato_step + 1;
                if (frames_left < run) run = frames_left;
            }
        }
        if (run < 1) run = 1;  // several parts begin on this frame: one frame, then look again
        const int64_t advance = scaled_increment(increment, static_cast<int32_t>(factor));
        int k = 0;
        while (k < run) {
            const int32_t e = echo[i + k];
            int32_t sample = samples[static_cast<size_t>(phase >> PHASE_FRAC_BITS)];
            if (RELEASE) sample = wrap_mul(sample, gain >> 15) >> 15;
            const int32_t v = wrap_add(e, sample);
            echo[i + k] = feed ? v >> 2 : e >> 1;
            x[i + k] = v;
            ++k;
            const int64_t next = wrap_add64(phase, advance);
            phase = next;
            if (RELEASE) gain = gain > step ? gain - step : 0;
            if ((RELEASE && gain == 0) || next < 0 || next >= limit) {
                phase = SILENT;
                gain = 0;
                ended = true;
                break;
            }
        }
        i += k;
        if (ARPEGGIO) {
            frame += k;
            while (frame >= next_part) next_part = part_begins(++part + 1, frames);
        }
        if (VIBRATO) vibrato_phase += static_cast<uint32_t>(k) * vibrato_step;
    }
    c.phase = phase;
    if (RELEASE) m.release_gain = gain;
    if (ARPEGGIO) m.arpeggio_frame = static_cast<int32_t>(frame);
    if (VIBRATO) m.vibrato_phase = vibrato_phase;
    return i;
}

template <bool RELEASE, bool GLIDE>
int voice_pitched(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    const bool arpeggio = m.arpeggio[0] != 0, vibrato = m.vibrato != nullptr;
    if (!GLIDE && c.slide == 0 && (arpeggio || vibrato)) {
        if (arpeggio && vibrato) return voice_steady<RELEASE, true, true>(setup, c, m, echo, x, n);
        if (arpeggio) return voice_steady<RELEASE, true, false>(setup, c, m, echo, x, n);
        return voice_steady<RELEASE, false, true>(setup, c, m, echo, x, n);
    }
    if (arpeggio && vibrato) return voice_moving<RELEASE, true, true, GLIDE>(setup, c, m, echo, x, n);
    if (arpeggio) return voice_moving<RELEASE, true, false, GLIDE>(setup, c, m, echo, x, n);
    if (vibrato) return voice_moving<RELEASE, false, true, GLIDE>(setup, c, m, echo, x, n);
    return voice_moving<RELEASE, false, false, GLIDE>(setup, c, m, echo, x, n);
}

template <bool RELEASE>
int voice_gliding(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    if (m.glide_steps != 0) return voice_pitched<RELEASE, true>(setup, c, m, echo, x, n);
    return voice_pitched<RELEASE, false>(setup, c, m, echo, x, n);
}

}  // namespace

int mix_voice_moving(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    if (m.release_gain != 0) return voice_gliding<true>(setup, c, m, echo, x, n);
    return voice_gliding<false>(setup, c, m, echo, x, n);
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

// The filter and volume both moving every frame (a filter sweep), in 64
// bits: the rare case, kept plain.
void filter_pan_sweeping(const int32_t *__restrict x, int n, int32_t &memory, ChannelSlot &c, GainMotion &m,
                         int32_t pan, bool mixed, int32_t *__restrict left, int32_t *__restrict right) {
    int32_t y = memory;
    int32_t volume = c.volume, amount = m.filter;
    int64_t volume_fine = m.volume_fine, filter_fine = m.filter_fine;
    const int64_t volume_delta = m.volume_delta, filter_delta = m.filter_delta;
    const int32_t to_left = mixed ? wrap_sub(255, pan) : 0;
    const int32_t to_right = mixed ? pan : 0;
    for (int i = 0; i < n; ++i) {
        if (amount != 0)
            y = wrap_add(wrap_mul(y, amount) >> 8, wrap_mul(x[i], wrap_sub(255, amount)) >> 8);
        else
            y = x[i];
        const int32_t t = wrap_mul(y, volume) >> 8;
        left[i] = wrap_add(left[i], wrap_mul(t, to_left) >> 8);
        right[i] = wrap_add(right[i], wrap_mul(t, to_right) >> 8);
        if (volume_delta != 0) {
            volume_fine = wrap_add64(volume_fine, volume_delta);
            volume = static_cast<int32_t>(volume_fine >> 16);
        }
        filter_fine = wrap_add64(filter_fine, filter_delta);
        amount = static_cast<int32_t>(filter_fine >> 16);
    }
    memory = y;
    c.volume = volume;
    m.volume_fine = volume_fine;
    m.filter = amount;
    m.filter_fine = filter_fine;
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
    if (m.filter_delta != 0) {
        filter_pan_sweeping(x, n, memory, c, m, pan, mixed, left, right);
        return;
    }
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
