// SPDX-License-Identifier: MIT
// The fade at the end of a song that loops: linear, in integer
// arithmetic on the 16-bit output frames, the same for songtool's main
// output, mix.wav and every stem, and for the C interface's callers.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"

// Frames [start, start + frames) of the song fade out: frame f is scaled
// by (start + frames - f) / frames, so the first is as it was and the
// last is 1 / frames of it. frames == 0: no fade.
struct Fade {
    uint64_t start = 0;   // first faded frame, from the song's start
    uint64_t frames = 0;  // frames of the fade, 0 = none
};

// Fades frames[0..n), which are the song's frames first, first + 1, ...
void fade_frames(const Fade &fade, uint64_t first, StereoFrame *frames, int n);
