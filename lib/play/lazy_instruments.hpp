// SPDX-License-Identifier: MIT
// Instruments rendered as the playing comes to need them, for a front end
// that should sound at once rather than after the whole load: a song
// loaded with RENDER_LATER (lib/text/song.hpp), a scout that runs the
// song's sequencer ahead of the playing to find the frame on which each
// channel first starts a note, and renderings in slices of any size for
// the idle time between blocks. Each instrument is rendered whole before
// the mixer first reads it, in the renderer's own arithmetic: the frames
// are bit for bit those of the song loaded at once.
//
// Only the sequencer's moves are scouted, which never depend on the
// voices: a channel's first note comes on the same step in the scout as in
// any playback of the song.
#pragma once

#include <cstdint>

#include "lib/instrument/instrument.hpp"
#include "lib/play/playback.hpp"
#include "lib/text/song.hpp"

inline constexpr uint64_t NOT_FOUND = UINT64_MAX;  // first_sound of a channel the scout has not seen start

struct LazyInstruments {
    InstrumentLine lines[CHANNEL_SLOTS];
    bool waiting[CHANNEL_SLOTS] = {};     // a line whose samples are not all written
    uint64_t first_sound[CHANNEL_SLOTS];  // frame of the channel's first note, or NOT_FOUND
    InstrumentRendering current;          // the rendering under way, when busy
    bool busy = false;
    SynthPlayback scout;          // the song's sequencer alone, without echo lines
    uint64_t scout_steps = 0;     // steps the scout has made
    bool scout_finished = false;  // every track has ended: no channel starts later
    LazyInstruments();
};

// After a load with RENDER_LATER, from its report: the instruments of the
// channels whose buffers the loader made, all waiting. Returns 0, or -1
// when the song cannot be played (no tempo) or memory runs out; then
// every instrument is rendered at once, as a plain load would have.
int lazy_begin(LazyInstruments &l, SynthSong &s, const SongReport &r);

// Renders now, whole, every waiting instrument whose channel starts a
// note before frame `until` (0 = the song's start): call it before the
// mixer renders or seeks up to that frame.
void lazy_ready_before(LazyInstruments &l, SynthSong &s, uint64_t until);

// Idle-time work: scouts up to frame `horizon`, then writes at most
// `samples` samples of the waiting instruments, the one whose channel
// starts soonest first (those not yet seen to start afterwards, in
// channel order). Returns true when nothing is left to render.
bool lazy_work(LazyInstruments &l, SynthSong &s, uint64_t horizon, int64_t samples);

// Renders every waiting instrument.
void lazy_finish(LazyInstruments &l, SynthSong &s);

// The number of instruments not yet rendered whole.
int lazy_waiting(const LazyInstruments &l);
