// SPDX-License-Identifier: MIT
// The loops for a channel whose gains move within a piece (format 2: a
// note fading after "off", a volume slide). The frame-by-frame function
// (mix_frame.hpp) defines them; these run its stages one after another
// over the piece (voice and echo, filter, volume and pan), which gives the
// same values, since within a channel each stage only needs the frames
// before it, and each loop keeps its state in registers.
#include <cstdint>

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

// The level a smooth voice reads, kept while the advance stays in its
// octave (the frames of a vibrato or a glide mostly do).
struct SmoothLevel {
    const int32_t *entries = nullptr;
    int shift = 0;
    int64_t low = 0, high = -1;  // the advances it serves: [low, high); none at first

    void aim(const ChannelSetup &setup, int64_t advance) {
        if (advance >= low && advance < high) return;
        const int level = smooth_level(advance);
        entries = setup.smooth_samples.data() + setup.smooth_start[level];
        shift = SMOOTH_SHIFT[level];
        low = level == 0 ? INT64_MIN : SMOOTH_LEVEL_ENDS[level - 1];
        high = level == SMOOTH_LEVELS - 1 ? INT64_MAX : SMOOTH_LEVEL_ENDS[level];
    }
};

// The sounding voice frame by frame, each as mix_channel_frame plays it:
// times the release gain (RELEASE), its increment scaled by the
// arpeggio's factor (ARPEGGIO) and the vibrato's (VIBRATO). The
// arpeggio's factor changes only where a part begins, so the loop keeps
// the frame where the next one does instead of dividing every frame. A
// glide (GLIDE) moves the increment in its fine steps. A smooth voice
// (SMOOTH) is read between the entries of the level its advance picks.
template <bool RELEASE, bool ARPEGGIO, bool VIBRATO, bool GLIDE, bool SMOOTH>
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
    SmoothLevel level;
    int i = 0;
    while (i < n) {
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
        const int32_t e = echo[i];
        int32_t sample;
        if (SMOOTH) {
            level.aim(setup, advance);
            sample = read_between(level.entries, level.shift, phase);
        } else {
            sample = samples[static_cast<size_t>(phase >> PHASE_FRAC_BITS)];
        }
        if (RELEASE) sample = wrap_mul(sample, gain >> 15) >> 15;
        const int32_t v = wrap_add(e, sample);
        echo[i] = feed ? v >> 2 : e >> 1;
        x[i++] = v;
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

// One run of frames at one advance, in voice_steady: the voice and its
// echo into x until the run or the voice ends.
struct SteadyRun {
    int64_t phase;
    const int64_t advance, limit;
    int32_t gain;  // RELEASE: falls by step a frame
    const int32_t step;
    const bool feed;
    int32_t *__restrict echo;
    int32_t *__restrict x;
    const int run;
    bool ended = false;
};

constexpr int PLAIN_READ = -1;  // steady_run's READ for the instrument's own entries

// READ is PLAIN_READ, or the SMOOTH_SHIFT of the smooth level `entries`
// is: a constant, so that the read's shifts are too (in a register they
// cost the loop registers it has none to spare for on ARM).
template <bool RELEASE, int READ>
int steady_run(SteadyRun &r, const int32_t *entries) {
    // Everything in locals: the stores to echo and x could otherwise be
    // taken to change the record's fields.
    int64_t phase = r.phase;
    int32_t gain = r.gain;
    const int64_t advance = r.advance, limit = r.limit;
    const int32_t step = r.step;
    const bool feed = r.feed;
    int32_t *__restrict echo = r.echo;
    int32_t *__restrict x = r.x;
    const int32_t *const end = r.x + r.run;
    while (x < end) {
        const int32_t e = *echo;
        int32_t sample = READ == PLAIN_READ ? entries[static_cast<size_t>(phase >> PHASE_FRAC_BITS)]
                                            : read_between(entries, READ, phase);
        if (RELEASE) sample = wrap_mul(sample, gain >> 15) >> 15;
        const int32_t v = wrap_add(e, sample);
        *echo++ = feed ? v >> 2 : e >> 1;
        *x++ = v;
        const int64_t next = wrap_add64(phase, advance);
        phase = next;
        if (RELEASE) gain = gain > step ? gain - step : 0;
        // next < 0 || next >= limit in one comparison (limit >= 0).
        if ((RELEASE && gain == 0) || static_cast<uint64_t>(next) >= static_cast<uint64_t>(limit)) {
            phase = SILENT;
            gain = 0;
            r.ended = true;
            break;
        }
    }
    r.phase = phase;
    r.gain = gain;
    return static_cast<int>(x - r.x);
}

template <bool RELEASE>
int smooth_run(SteadyRun &r, const SmoothLevel &level) {
    static_assert(SMOOTH_SHIFT[0] == 1 && SMOOTH_SHIFT[SMOOTH_LEVELS - 1] == 5, "a case for every shift");
    switch (level.shift) {
    case 1: return steady_run<RELEASE, 1>(r, level.entries);
    case 2: return steady_run<RELEASE, 2>(r, level.entries);
    case 3: return steady_run<RELEASE, 3>(r, level.entries);
    case 4: return steady_run<RELEASE, 4>(r, level.entries);
    default: return steady_run<RELEASE, 5>(r, level.entries);
    }
}

// The same with the increment steady (no glide, no pitch slide): the
// factor holds over runs of frames, until the vibrato's phase reaches its
// next table entry or the arpeggio its next part, and each run reads the
// voice at one advance, as the plain loops do (a smooth voice from the
// level of that advance).
template <bool RELEASE, bool ARPEGGIO, bool VIBRATO, bool SMOOTH>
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
    SmoothLevel level;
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
        const int64_t advance =
            ARPEGGIO || VIBRATO ? scaled_increment(increment, static_cast<int32_t>(factor)) : increment;
        if (SMOOTH) level.aim(setup, advance);
        SteadyRun r{phase, advance, limit, gain, step, feed, echo + i, x + i, static_cast<int>(run)};
        const int k = SMOOTH ? smooth_run<RELEASE>(r, level) : steady_run<RELEASE, PLAIN_READ>(r, samples);
        phase = r.phase;
        gain = r.gain;
        ended = r.ended;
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

template <bool RELEASE, bool GLIDE, bool SMOOTH>
int voice_pitched(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    const bool arpeggio = m.arpeggio[0] != 0, vibrato = m.vibrato != nullptr;
    if (!GLIDE && c.slide == 0 && (arpeggio || vibrato || SMOOTH)) {
        if (arpeggio && vibrato) return voice_steady<RELEASE, true, true, SMOOTH>(setup, c, m, echo, x, n);
        if (arpeggio) return voice_steady<RELEASE, true, false, SMOOTH>(setup, c, m, echo, x, n);
        if (vibrato) return voice_steady<RELEASE, false, true, SMOOTH>(setup, c, m, echo, x, n);
        return voice_steady<RELEASE, false, false, SMOOTH>(setup, c, m, echo, x, n);
    }
    if (arpeggio && vibrato) return voice_moving<RELEASE, true, true, GLIDE, SMOOTH>(setup, c, m, echo, x, n);
    if (arpeggio) return voice_moving<RELEASE, true, false, GLIDE, SMOOTH>(setup, c, m, echo, x, n);
    if (vibrato) return voice_moving<RELEASE, false, true, GLIDE, SMOOTH>(setup, c, m, echo, x, n);
    return voice_moving<RELEASE, false, false, GLIDE, SMOOTH>(setup, c, m, echo, x, n);
}

template <bool RELEASE, bool SMOOTH>
int voice_gliding(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    if (m.glide_steps != 0) return voice_pitched<RELEASE, true, SMOOTH>(setup, c, m, echo, x, n);
    return voice_pitched<RELEASE, false, SMOOTH>(setup, c, m, echo, x, n);
}

}  // namespace

int mix_voice_moving(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    if (m.release_gain != 0) return voice_gliding<true, false>(setup, c, m, echo, x, n);
    return voice_gliding<false, false>(setup, c, m, echo, x, n);
}

// A smooth voice reads the level of its advance: once per run of one
// advance in voice_steady, frame by frame in voice_moving.
int mix_voice_smooth(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n) {
    if (m.release_gain != 0) return voice_gliding<true, true>(setup, c, m, echo, x, n);
    return voice_gliding<false, true>(setup, c, m, echo, x, n);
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

// A fine value moved on by its delta: in 64 bits as the frame function
// moves it (wrapping), or in 32 bits where the caller has made sure that
// the line stays inside them.
inline int64_t moved(int64_t fine, int64_t delta) { return wrap_add64(fine, delta); }
inline int32_t moved(int32_t fine, int32_t delta) { return fine + delta; }

// The filter and volume both moving every frame (a filter sweep), in 16
// fractional bits: in 32 bits (FINE) while both lines stay within +-32767,
// as sweeps and slides between amounts and volumes of that size do, or in
// 64 bits.
template <typename FINE>
void filter_pan_sweeping(const int32_t *__restrict x, int n, int32_t &memory, ChannelSlot &c, GainMotion &m,
                         int32_t pan, bool mixed, int32_t *__restrict left, int32_t *__restrict right) {
    int32_t y = memory;
    int32_t volume = c.volume, amount = m.filter;
    const bool sliding = m.volume_delta != 0;
    FINE volume_fine = sliding ? static_cast<FINE>(m.volume_fine) : 0;  // a held volume's fine value is left as it is
    FINE filter_fine = static_cast<FINE>(m.filter_fine);
    const FINE volume_delta = static_cast<FINE>(m.volume_delta), filter_delta = static_cast<FINE>(m.filter_delta);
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
        if (sliding) {
            volume_fine = moved(volume_fine, volume_delta);
            volume = static_cast<int32_t>(volume_fine >> 16);
        }
        filter_fine = moved(filter_fine, filter_delta);
        amount = static_cast<int32_t>(filter_fine >> 16);
    }
    memory = y;
    c.volume = volume;
    if (sliding) m.volume_fine = volume_fine;
    m.filter = amount;
    m.filter_fine = filter_fine;
}

// Whether a line of fine values stays inside 32 bits over n frames: it
// moves in a straight line from `fine`, by `delta` a frame.
bool line_fits_32_bits(int64_t fine, int64_t delta, int n) {
    constexpr int64_t MOST = int64_t{32767} << 16;
    const int64_t end = fine + delta * n;  // |delta| < 2^48 / n: a line between 32-bit values
    return fine >= -MOST && fine <= MOST && end >= -MOST && end <= MOST;
}

bool fits_32_bits(const GainMotion &m, int n) { return line_fits_32_bits(m.volume_fine, m.volume_delta, n); }

}  // namespace

void mix_filter_pan_sliding(const int32_t *x, int n, int32_t amount, int32_t &memory, ChannelSlot &c, GainMotion &m,
                            int32_t pan, bool mixed, int32_t *left, int32_t *right) {
    if (n <= 0) return;
    if (m.filter_delta != 0) {
        if (line_fits_32_bits(m.filter_fine, m.filter_delta, n) && (m.volume_delta == 0 || fits_32_bits(m, n)))
            filter_pan_sweeping<int32_t>(x, n, memory, c, m, pan, mixed, left, right);
        else
            filter_pan_sweeping<int64_t>(x, n, memory, c, m, pan, mixed, left, right);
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
