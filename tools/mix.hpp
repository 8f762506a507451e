// Rendering with a chosen set of channels in the mix, and with each
// channel's own contribution on the side (for --solo, --mute, --stems).
//
// synth_render only gives the sum of all channels. This is the same render
// loop, frame for frame and channel for channel, with the sums split: every
// channel still runs (sequencer, voice, echo, filter), only the sums leave
// some out. With every channel in the mask the output is byte for byte
// synth_render's (the tests check this on real songs).
#pragma once

#include <cstdint>

#include "engine/synth.hpp"

// One channel's part of one frame, after volume and pan, before the sums
// are clamped.
struct ChannelSums {
    int32_t left;
    int32_t right;
};

// Bit j set: channel j is added to the mix.
inline constexpr uint32_t ALL_CHANNELS = ~uint32_t{0};

// As synth_render(s, out, count), but only the channels whose bit is set in
// mix_mask are added into out. When taps is not null it receives
// taps[i * CHANNEL_SLOTS + j] = channel j's contribution to frame i, for
// every slot j (0, 0 for slots outside the channel list). Returns -1 without
// touching anything when synth_render would refuse.
int mix_render_split(SynthState &s, StereoFrame *out, int count, uint32_t mix_mask,
                     ChannelSums *taps);

// A sum or contribution limited and scaled to the output's 16-bit range,
// as the mixer does with the frame's sums.
int16_t mix_clamp_and_scale(int32_t sum);
