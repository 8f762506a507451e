// SPDX-License-Identifier: MIT
// One channel's part of one frame, the definition of the sound: the plain
// mixer runs it for every channel and frame. The fast mixer's loops for
// channels whose gains move from frame to frame (mix_moving.cpp) run its
// stages over whole pieces.
#pragma once

#include <cstddef>

#include "lib/play/playback.hpp"
#include "lib/play/wrap.hpp"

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

// Voice, echo, filter, volume and pan of one frame, and the advance of
// the channel's state.
inline ChannelSums mix_channel_frame(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t echo_pos) {
    int32_t &echo = c.echo_buffer[static_cast<size_t>(echo_pos)];
    int32_t x = echo;
    echo = x >> 1;  // the stored copy halves; x keeps the value read
    if (c.phase >= 0) {
        int32_t sample = setup.inst_samples[static_cast<size_t>(c.phase >> PHASE_FRAC_BITS)];
        if (m.release_gain != 0) sample = released_sample(m, sample);
        x = wrap_add(x, sample);
        if (c.echo_on) echo = x >> 2;
        const bool scaled = m.vibrato != nullptr || m.arpeggio[0] != 0;
        const int64_t advance = scaled ? scaled_increment(c.increment, pitch_factor(m)) : c.increment;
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
    }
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
