// SPDX-License-Identifier: MIT
// Seeking in slices: synth_seek's work cut into calls that each render at
// most a given number of frames, so a caller with a deadline (an audio
// callback) can move a playback far while another one plays on. Between
// slices the playback is always in a valid state at the frame it has
// reached; dropping the seek there leaves it ready to render or seek again.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"

// What a channel holds besides its echo line and the mixer's counts: what
// must come back for the state to repeat with the echo length's period.
struct SlotFields {
    uint8_t echo_on;
    int32_t volume, filter_prev, track_pos, pattern_pos;
    int64_t phase, increment, slide;
    GainMotion gains;  // format 2's moving gains
};

// A seek under way. checked is the frames of the current period check
// rendered so far (-1: none under way); start and repeats belong to it.
struct SeekSlices {
    uint64_t target = 0;
    uint64_t reached = 0;  // the playback's frame after the last slice: a render in between drops the check
    int32_t checked = -1;
    bool repeats = false;
    SlotFields start[CHANNEL_SLOTS] = {};
};

// Aims a seek at frame: going back restarts the playback at once (clearing
// its echo lines); going forward renders nothing yet. Returns 0, -1 when
// the playback cannot render, -2 (nothing changed) beyond MAX_PLAY_FRAMES.
int seek_slices_aim(SynthPlayback &p, SeekSlices &s, uint64_t frame);

// Goes on towards the target, rendering at most budget frames and taking
// those it renders off budget, and returns 1 once the playback is at the
// target, 0 while it is not yet, -1 as synth_render. Passing over
// repeating echo periods costs no frames. The state reached is
// synth_seek's, whatever the budgets.
int seek_slices_run(SynthPlayback &p, SeekSlices &s, uint64_t &budget);
