// SPDX-License-Identifier: MIT
#include "lib/play/lazy_instruments.hpp"

#include <algorithm>

#include "lib/facts/timeline.hpp"
#include "lib/instrument/smooth_levels.hpp"

namespace {

// A rendering of any length in one call.
constexpr int64_t WHOLE = INT64_MAX;

// Steps the scout until its next step would come on frame `until` or
// later, noting each channel's first note (its voice set going, phase 0).
void scout_to(LazyInstruments &l, const SynthSong &s, uint64_t until) {
    SynthPlayback &p = l.scout;
    while (!l.scout_finished && step_frame(s, l.scout_steps) < until) {
        sequencer_step(p);
        const uint64_t frame = step_frame(s, l.scout_steps);
        ++l.scout_steps;
        bool running = false;
        for (int j = 1; j <= p.listed; ++j) {
            if (l.first_sound[j] == NOT_FOUND && p.channels[j].phase >= 0) l.first_sound[j] = frame;
            if (p.channels[j].track_pos != END_MARK) running = true;
        }
        l.scout_finished = !running;
    }
}

// Renders up to `samples` of channel j's instrument, one rendering at a
// time; returns the samples written (at least 1, so a caller's budget
// always shrinks).
int64_t render_some(LazyInstruments &l, SynthSong &s, int j, int64_t samples) {
    if (!l.busy) {
        instrument_render_begin(l.current, s, j, l.lines[j]);
        l.busy = true;
    }
    const int64_t before = l.current.written;
    const bool done = instrument_render_more(s, l.current, samples);
    const int64_t wrote = std::max<int64_t>(l.current.written - before, 1);
    if (!done) return wrote;
    // A smooth instrument's levels are made from the whole rendering, at
    // once (false, out of memory, leaves it played as it is).
    smooth_levels_build(s.channels[j]);
    l.busy = false;
    l.waiting[j] = false;
    l.current = InstrumentRendering{};
    return wrote;
}

void render_whole(LazyInstruments &l, SynthSong &s, int j) {
    if (l.busy && l.current.channel != j) render_some(l, s, l.current.channel, WHOLE);
    if (l.waiting[j]) render_some(l, s, j, WHOLE);
}

// The waiting channel to work on: the one under way, else the one that
// starts soonest, else the lowest; 0 when none waits.
int next_channel(const LazyInstruments &l) {
    if (l.busy) return l.current.channel;
    int best = 0;
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if (l.waiting[j] && (best == 0 || l.first_sound[j] < l.first_sound[best])) best = j;
    return best;
}

}  // namespace

LazyInstruments::LazyInstruments() { std::fill(std::begin(first_sound), std::end(first_sound), NOT_FOUND); }

int lazy_begin(LazyInstruments &l, SynthSong &s, const SongReport &r) {
    l.busy = false;
    l.current = InstrumentRendering{};
    l.scout_steps = 0;
    l.scout_finished = false;
    std::fill(std::begin(l.first_sound), std::end(l.first_sound), NOT_FOUND);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const InstrumentInfo &i = r.info.instruments[j];
        l.waiting[j] = i.defined && s.channels[j].has_instrument_line;
        l.lines[j] = {i.wave, i.A, i.D, i.S, i.R, i.M, i.P};
    }
    if (playback_start(l.scout, s) < 0) {
        lazy_finish(l, s);
        return -1;
    }
    // The scout only steps: its echo lines are never read.
    for (ChannelSlot &c : l.scout.channels) std::vector<int32_t>().swap(c.echo_buffer);
    return 0;
}

void lazy_ready_before(LazyInstruments &l, SynthSong &s, uint64_t until) {
    scout_to(l, s, until);
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if (l.waiting[j] && l.first_sound[j] < until) render_whole(l, s, j);
}

bool lazy_work(LazyInstruments &l, SynthSong &s, uint64_t horizon, int64_t samples) {
    scout_to(l, s, horizon);
    while (samples > 0) {
        const int j = next_channel(l);
        if (j == 0) return true;
        samples -= render_some(l, s, j, samples);
    }
    return next_channel(l) == 0;
}

void lazy_finish(LazyInstruments &l, SynthSong &s) {
    for (int j = next_channel(l); j != 0; j = next_channel(l)) render_whole(l, s, j);
}

int lazy_waiting(const LazyInstruments &l) {
    return static_cast<int>(std::count(std::begin(l.waiting), std::end(l.waiting), true));
}
