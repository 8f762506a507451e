// SPDX-License-Identifier: MIT
// The start of a render call, shared by the fast mixer and the plain one.
#include <cstddef>

#include "lib/play/mix_begin.hpp"

int begin_render(SynthPlayback &p) {
    if (p.song == nullptr || !synth_can_render(*p.song)) return -1;
    const SynthSong &s = *p.song;
    if (p.step_countdown == -1) p.step_countdown = p.samples_per_step = s.samples_per_step;
    p.echo_pos = static_cast<int32_t>(p.sample_counter % static_cast<uint64_t>(s.echo_length));
    const int channels = p.listed;
    for (int j = 1; j <= channels; ++j) {
        // A voice may only sound inside its buffer; a state put together by
        // hand could break that.
        const ChannelSetup &setup = s.channels[j];
        ChannelSlot &c = p.channels[j];
        const bool in_buffer = c.phase >= 0 && static_cast<size_t>(setup.inst_length) <= setup.inst_samples.size() &&
            (c.phase >> PHASE_FRAC_BITS) < setup.inst_length;
        if (!in_buffer) c.phase = SILENT, p.gains[j].release_gain = 0;
    }
    return channels;
}
