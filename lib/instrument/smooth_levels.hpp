// SPDX-License-Identifier: MIT
// Smooth playback's levels (the format 2 instrument option "smooth"): the
// rendered instrument band-limited once per octave, made at load with an
// integer low-pass filter whose taps come from the engine's own sine, so
// every platform makes the same levels. The mixer reads them with
// smooth_sample (lib/play/mix_frame.hpp).
#pragma once

#include "lib/model/song_record.hpp"

// Makes c.smooth_samples and c.smooth_start from c.inst_samples[0,
// inst_length) when c.smooth is set, and clears them otherwise. False when
// the levels do not fit in memory: then they stay empty, and the channel
// plays its instrument as it is.
bool smooth_levels_build(ChannelSetup &c);

// The entries of all the levels of an instrument of `length` entries.
int64_t smooth_levels_entries(int64_t length);
