// SPDX-License-Identifier: MIT
// One channel's part of one frame, the definition of the sound: the plain
// mixer runs it for every channel and frame. The fast mixer's loops for
// channels whose gains move from frame to frame (mix_moving.cpp) run its
// stages over whole pieces.
#pragma once

#include <cstddef>

#include "lib/play/playback.hpp"
#include "lib/play/wrap.hpp"

// The level of a smooth instrument that a frame's advance reads.
inline int smooth_level(int64_t advance) {
    int level = 0;
    while (level < SMOOTH_LEVELS - 1 && advance >= SMOOTH_LEVEL_ENDS[level]) ++level;
    return level;
}

// A smooth instrument's level (its first entry and SMOOTH_SHIFT) at
// `phase` (0 <= phase < 2^51): between the two entries around the read
// position (phase << 2) >> shift, by the 16 bits of the position below
// them. Both come from the phase's two 32-bit halves, in 32-bit shifts
// (a 64-bit shift by a variable amount is a dozen instructions on ARM).
// Entries lie within +-2^30, so their difference times the fraction is
// one 32 x 32 -> 64-bit product, and the result lies between them.
inline int32_t read_between(const int32_t *level, int shift, int64_t phase) {
    const uint32_t low = static_cast<uint32_t>(phase);
    const uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(phase) >> 32);
    const uint32_t index = (low >> (PHASE_FRAC_BITS - 2 + shift)) | (high << (34 - PHASE_FRAC_BITS - shift));
    const int32_t fraction = static_cast<int32_t>((low << (34 - PHASE_FRAC_BITS - shift)) >> 16);
    const int32_t *entry = level + index;
    return entry[0] + static_cast<int32_t>((int64_t{wrap_sub(entry[1], entry[0])} * fraction) >> 16);
}

inline int32_t smooth_sample(const ChannelSetup &setup, int level, int64_t phase) {
    return read_between(setup.smooth_samples.data() + setup.smooth_start[level], SMOOTH_SHIFT[level], phase);
}

// The voice's sample at `phase` (>= 0), in a frame that advances it by
// `advance`: the instrument's entry, or a smooth instrument's level for
// that advance.
inline int32_t voice_sample(const ChannelSetup &setup, int64_t phase, int64_t advance) {
    if (!reads_smooth(setup)) return setup.inst_samples[static_cast<size_t>(phase >> PHASE_FRAC_BITS)];
    return smooth_sample(setup, smooth_level(advance), phase);
}

// A releasing voice's sample, times its gain: the gain's top 15 bits
// (0..32768) against a sample of at most 32767, so the product stays
// inside 31 bits.
inline int32_t released_sample(const GainMotion &m, int32_t sample) {
    return wrap_mul(sample, m.release_gain >> 15) >> 15;
}

// The factor (16 fractional bits) by which vibrato and arpeggio scale the
// increment of this sounding frame, and their advance by the frame. The
// arpeggio plays the note and its two intervals ARPEGGIO_TURNS times round
// in a step, each for a sixth of its frames; the vibrato reads its table
// at the top 8 bits of its phase. Both factors are at most 2^18, so their
// product fits 36 bits.
inline int32_t pitch_factor(GainMotion &m) {
    int64_t factor = int64_t{1} << FACTOR_BITS;
    if (m.arpeggio[0] != 0) {
        const int64_t frames = m.step_frames > 0 ? m.step_frames : 1;
        const int64_t part = int64_t{m.arpeggio_frame} * (ARPEGGIO_NOTES * ARPEGGIO_TURNS) / frames;
        factor = m.arpeggio[part % ARPEGGIO_NOTES];
        m.arpeggio_frame += 1;
    }
    if (m.vibrato != nullptr) {
        factor = (factor * m.vibrato[m.vibrato_phase >> 24]) >> FACTOR_BITS;
        m.vibrato_phase += m.vibrato_step;
    }
    return static_cast<int32_t>(factor);
}

// An increment times a pitch factor, wrapping as the phase does.
inline int64_t scaled_increment(int64_t increment, int32_t factor) {
    return static_cast<int64_t>(static_cast<uint64_t>(increment) * static_cast<uint64_t>(int64_t{factor})) >>
        FACTOR_BITS;
}

// A fading-in voice's sample times its rising gain, as released_sample.
inline int32_t faded_sample(const GainMotion &m, int32_t sample) { return wrap_mul(sample, m.fade_gain >> 15) >> 15; }

// The de-click tail's sample of this frame, times its falling gain, and
// its advance; it ends when the gain or the instrument runs out.
inline int32_t tail_sample(const ChannelSetup &setup, GainMotion &m) {
    const int32_t sample = voice_sample(setup, m.tail_phase, m.tail_increment);
    const int32_t out = wrap_mul(sample, m.tail_gain >> 15) >> 15;
    const int64_t next = wrap_add64(m.tail_phase, m.tail_increment);
    m.tail_phase = next;
    m.tail_gain = m.tail_gain > m.tail_step ? m.tail_gain - m.tail_step : 0;
    if (m.tail_gain == 0 || next < 0 || (next >> PHASE_FRAC_BITS) >= setup.inst_length) m.tail_phase = SILENT;
    return out;
}

// Voice, echo, filter, volume and pan of one frame, and the advance of
// the channel's state.
inline ChannelSums mix_channel_frame(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t echo_pos) {
    int32_t &echo = c.echo_buffer[static_cast<size_t>(echo_pos)];
    int32_t x = echo;
    echo = x >> 1;  // the stored copy halves; x keeps the value read
    if (c.phase >= 0) {
        const bool scaled = m.vibrato != nullptr || m.arpeggio[0] != 0;
        const int64_t advance = scaled ? scaled_increment(c.increment, pitch_factor(m)) : c.increment;
        int32_t sample = voice_sample(setup, c.phase, advance);
        if (m.release_gain != 0) sample = released_sample(m, sample);
        if (m.fade_step != 0) {
            sample = faded_sample(m, sample);
            m.fade_gain = m.fade_gain < (int32_t{1} << 30) - m.fade_step ? m.fade_gain + m.fade_step : 0;
            if (m.fade_gain == 0) m.fade_step = 0;  // full: the fade is over
        }
        x = wrap_add(x, sample);
        if (c.echo_on) echo = x >> 2;
        const int64_t next = wrap_add64(c.phase, advance);
        c.increment = wrap_add64(c.increment, c.slide);
        if (m.glide_steps != 0) {
            m.glide_fine = wrap_add64(m.glide_fine, m.glide_delta);
            c.increment = m.glide_fine >> 16;
        }
        c.phase = next;
        if (m.release_gain != 0) {
            m.release_gain = m.release_gain > m.release_step ? m.release_gain - m.release_step : 0;
            if (m.release_gain == 0) c.phase = SILENT;
        }
        if (next < 0 || (next >> PHASE_FRAC_BITS) >= setup.inst_length) c.phase = SILENT, m.release_gain = 0;
        if (c.phase < 0) m.fade_step = 0;
    }
    // The tail sounds beside the voice; it does not feed the echo.
    if (m.tail_phase >= 0) x = wrap_add(x, tail_sample(setup, m));
    const int32_t filter = filter_amount(setup, m);
    if (filter != 0) x = wrap_add(wrap_mul(c.filter_prev, filter) >> 8, wrap_mul(x, wrap_sub(255, filter)) >> 8);
    c.filter_prev = x;
    const int32_t t = wrap_mul(x, c.volume) >> 8;
    if (m.volume_delta != 0) {
        m.volume_fine = wrap_add64(m.volume_fine, m.volume_delta);
        c.volume = static_cast<int32_t>(m.volume_fine >> 16);
    }
    if (m.filter_delta != 0) {
        m.filter_fine = wrap_add64(m.filter_fine, m.filter_delta);
        m.filter = static_cast<int32_t>(m.filter_fine >> 16);
    }
    return {wrap_mul(t, wrap_sub(255, setup.pan)) >> 8, wrap_mul(t, setup.pan) >> 8};
}
