// SPDX-License-Identifier: MIT
// Counts busy channel-frames (busy_count.hpp) by playing one frame per
// render call and looking at the playback between calls.
//
// Between frames the playback shows each voice's phase, but on a frame
// with a sequencer step the mixer sees the phase the step leaves (a note
// started there already sounds, a "stop" already silences). That phase
// comes from a second playback that only steps: before each step frame
// it takes the channels' fields from the real one and runs sequencer_step.
//
// Echo lines are not scanned per frame: a frame writes only the sample at
// the echo index of each channel, so a count of live samples per channel,
// kept up to date from that one sample, tells whether the line is live.
#include "bench/busy_count.hpp"

#include <cstddef>
#include <memory>

namespace {

bool live_sample(int32_t e) { return e != 0 && e != -1; }

// A channel the mixers mix: one with a whole echo line.
bool mixed(const SynthSong &s, const ChannelSlot &c) {
    return !c.echo_buffer.empty() && c.echo_buffer.size() >= static_cast<std::size_t>(s.echo_length);
}

// Every field of a channel but its echo line.
void copy_fields(const ChannelSlot &from, ChannelSlot &to) {
    to.echo_on = from.echo_on;
    to.volume = from.volume;
    to.filter_prev = from.filter_prev;
    to.phase = from.phase;
    to.increment = from.increment;
    to.slide = from.slide;
    to.track_pos = from.track_pos;
    to.pattern_pos = from.pattern_pos;
}

// What the mixer leaves alone: after a step frame the real playback must
// agree with the stepping one on these (the volume too, unless a format 2
// slide moves it every frame).
bool same_sequencer_fields(const ChannelSlot &a, const ChannelSlot &b, const GainMotion &g) {
    return a.echo_on == b.echo_on && (g.volume_delta != 0 || a.volume == b.volume) && a.slide == b.slide &&
        a.track_pos == b.track_pos && a.pattern_pos == b.pattern_pos;
}

}  // namespace

bool count_busy(const SynthSong &song, uint64_t frames, BusyCount &out) {
    out = {};
    if (!synth_can_render(song)) return false;
    auto p = std::make_unique<SynthPlayback>();
    if (playback_start(*p, song) < 0) return false;
    auto stepper = std::make_unique<SynthPlayback>(*p);

    int mixed_channels[CHANNEL_SLOTS];
    int n_mixed = 0;
    int64_t live_count[CHANNEL_SLOTS] = {};
    for (int j = 1; j <= p->listed; ++j) {
        const ChannelSlot &c = p->channels[j];
        if (!mixed(song, c)) continue;
        mixed_channels[n_mixed++] = j;
        for (int32_t e : c.echo_buffer) live_count[j] += live_sample(e) ? 1 : 0;
    }

    const uint64_t echo_length = static_cast<uint64_t>(song.echo_length);
    uint64_t busy = 0;
    StereoFrame frame;
    for (uint64_t i = 0; i < frames; ++i) {
        // The countdown as the frame sees it: -1 before the first call.
        const int32_t countdown = p->step_countdown == -1 ? song.samples_per_step : p->step_countdown;
        const bool step = countdown == 0;
        if (step) {
            for (int k = 0; k < n_mixed; ++k) {
                const int j = mixed_channels[k];
                copy_fields(p->channels[j], stepper->channels[j]);
                stepper->gains[j] = p->gains[j];
            }
            stepper->samples_per_step = p->samples_per_step;
            sequencer_step(*stepper);
        }
        const std::size_t pos = static_cast<std::size_t>(p->sample_counter % echo_length);
        bool was_live[CHANNEL_SLOTS];
        for (int k = 0; k < n_mixed; ++k) {
            const int j = mixed_channels[k];
            const ChannelSlot &c = p->channels[j];
            const int64_t phase = step ? stepper->channels[j].phase : c.phase;
            if (phase >= 0 || live_count[j] > 0) ++busy;
            was_live[j] = live_sample(c.echo_buffer[pos]);
        }
        if (synth_render_reference(*p, &frame, 1) < 0) return false;
        for (int k = 0; k < n_mixed; ++k) {
            const int j = mixed_channels[k];
            const ChannelSlot &c = p->channels[j];
            live_count[j] += (live_sample(c.echo_buffer[pos]) ? 1 : 0) - (was_live[j] ? 1 : 0);
            if (step && !same_sequencer_fields(c, stepper->channels[j], stepper->gains[j])) return false;
        }
    }
    out.frames = frames;
    out.channels = channel_count(song);
    out.channel_frames = frames * static_cast<uint64_t>(out.channels);
    out.busy = busy;
    return true;
}
