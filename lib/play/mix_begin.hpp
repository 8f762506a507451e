// SPDX-License-Identifier: MIT
// What both mixers do before their frames: the start of a render call,
// and the test for a channel that is mixed at all.
#pragma once

#include <cstddef>

#include "lib/play/playback.hpp"

// Refuses without a playable song, starts the countdown on the first call,
// re-derives echo_pos from the frame counter and silences any voice that
// stands outside its buffer. Returns the number of channels to mix, or -1
// when the call is refused.
int begin_render(SynthPlayback &p);

// A channel without a full echo line (no instrument line) plays silence.
inline bool has_echo_line(const SynthSong &s, const ChannelSlot &c) {
    return !c.echo_buffer.empty() && c.echo_buffer.size() >= static_cast<std::size_t>(s.echo_length);
}
