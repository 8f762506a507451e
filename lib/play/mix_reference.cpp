// SPDX-License-Identifier: MIT
// The plain mixer: per frame, step timing, then every listed channel's
// voice, echo, filter, volume and pan, summed, clamped and scaled to 16
// bits. The fast mixer (mixer.cpp) must match it bit for bit, also with a
// mix mask; this one also splits the sums, for stems.
#include "lib/play/mix_begin.hpp"
#include "lib/play/wrap.hpp"
#include "lib/play/playback.hpp"

namespace {

// Steps are samples_per_step + 1 frames apart: a step runs only on a frame
// where the countdown is already 0.
void count_down_to_step(SynthPlayback &p) {
    if (p.step_countdown != 0) {
        --p.step_countdown;
    } else {
        p.step_countdown = p.song->samples_per_step;
        sequencer_step(p);
    }
}

// One channel's contribution to one frame, and its state's advance.
ChannelSums mix_channel_frame(const ChannelSetup &setup, ChannelSlot &c, int32_t echo_pos) {
    int32_t &echo = c.echo_buffer[static_cast<size_t>(echo_pos)];
    int32_t x = echo;
    echo = x >> 1;  // the stored copy halves; x keeps the value read
    if (c.phase >= 0) {
        x = wrap_add(x, setup.inst_samples[static_cast<size_t>(c.phase >> PHASE_FRAC_BITS)]);
        if (c.echo_on) echo = x >> 2;
        const int64_t next = wrap_add64(c.phase, c.increment);
        c.increment = wrap_add64(c.increment, c.slide);
        c.phase = next;
        if (next < 0 || (next >> PHASE_FRAC_BITS) >= setup.inst_length) c.phase = SILENT;
    }
    if (setup.filter != 0)
        x = wrap_add(wrap_mul(c.filter_prev, setup.filter) >> 8, wrap_mul(x, wrap_sub(255, setup.filter)) >> 8);
    c.filter_prev = x;
    const int32_t t = wrap_mul(x, c.volume) >> 8;
    return {wrap_mul(t, wrap_sub(255, setup.pan)) >> 8, wrap_mul(t, setup.pan) >> 8};
}

void advance_frame_counters(SynthPlayback &p) {
    if (++p.echo_pos >= p.song->echo_length) p.echo_pos = 0;
    ++p.sample_counter;
}

}  // namespace

int synth_render_split(SynthPlayback &p, StereoFrame *out, int count, uint32_t mix_mask, ChannelSums *taps) {
    // The channel list comes from the tracks, which playing never changes.
    const int channels = begin_render(p);
    if (channels < 0) return -1;
    const SynthSong &s = *p.song;
    // This loop writes the echo lines without keeping the fast mixer's
    // counts of what they hold: they no longer hold.
    if (count > 0)
        for (ChannelSlot &c : p.channels) c.echo_zero_frames = c.echo_settled_frames = 0;
    for (int i = 0; i < count; ++i) {
        count_down_to_step(p);
        int32_t left = 0, right = 0;
        ChannelSums *frame_taps = taps ? taps + static_cast<ptrdiff_t>(i) * CHANNEL_SLOTS : nullptr;
        if (frame_taps)
            for (int j = 0; j < CHANNEL_SLOTS; ++j) frame_taps[j] = {0, 0};
        for (int j = 1; j <= channels; ++j) {
            ChannelSlot &c = p.channels[j];
            if (!has_echo_line(s, c)) continue;
            const ChannelSums part = mix_channel_frame(s.channels[j], c, p.echo_pos);
            if (frame_taps) frame_taps[j] = part;
            if ((mix_mask >> j) & 1u) {
                left = wrap_add(left, part.left);
                right = wrap_add(right, part.right);
            }
        }
        out[i] = {mix_clamp_and_scale(left), mix_clamp_and_scale(right)};
        advance_frame_counters(p);
    }
    return 0;
}

int synth_render_reference(SynthPlayback &p, StereoFrame *out, int count) {
    return synth_render_split(p, out, count, ALL_CHANNELS, nullptr);
}
