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
        const int64_t next = wrap_add64(c.phase, c.increment);
        c.increment = wrap_add64(c.increment, c.slide);
        c.phase = next;
        if (m.release_gain != 0) {
            m.release_gain = m.release_gain > m.release_step ? m.release_gain - m.release_step : 0;
            if (m.release_gain == 0) c.phase = SILENT;
        }
        if (next < 0 || (next >> PHASE_FRAC_BITS) >= setup.inst_length) c.phase = SILENT, m.release_gain = 0;
    }
    if (setup.filter != 0)
        x = wrap_add(wrap_mul(c.filter_prev, setup.filter) >> 8, wrap_mul(x, wrap_sub(255, setup.filter)) >> 8);
    c.filter_prev = x;
    const int32_t t = wrap_mul(x, c.volume) >> 8;
    if (m.volume_delta != 0) {
        m.volume_fine = wrap_add64(m.volume_fine, m.volume_delta);
        c.volume = static_cast<int32_t>(m.volume_fine >> 16);
    }
    return {wrap_mul(t, wrap_sub(255, setup.pan)) >> 8, wrap_mul(t, setup.pan) >> 8};
}
