// SPDX-License-Identifier: MIT
// The plain mixer: per frame, step timing, then every listed channel's
// voice, echo, filter, volume and pan, summed, clamped and scaled to 16
// bits. The fast mixer (mixer.cpp) must match it bit for bit, also with a
// mix mask; this one also splits the sums, for stems.
#include "lib/play/mix_begin.hpp"
#include "lib/play/mix_frame.hpp"
#include "lib/play/wrap.hpp"
#include "lib/play/playback.hpp"

namespace {

// Steps are samples_per_step + 1 frames apart: a step runs only on a frame
// where the countdown is already 0.
void count_down_to_step(SynthPlayback &p) {
    if (p.step_countdown != 0) {
        --p.step_countdown;
    } else {
        sequencer_step(p);  // may change the tempo, from this step on
        p.step_countdown = p.samples_per_step;
    }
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
            const ChannelSums part = mix_channel_frame(s.channels[j], c, p.gains[j], p.echo_pos);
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
