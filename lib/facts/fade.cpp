// SPDX-License-Identifier: MIT
#include "lib/facts/fade.hpp"

namespace {

// sample * remaining / frames, rounded toward zero; remaining <= frames,
// so the result fits in 16 bits.
int16_t scaled(int16_t sample, uint64_t remaining, uint64_t frames) {
    return static_cast<int16_t>(int64_t{sample} * static_cast<int64_t>(remaining) / static_cast<int64_t>(frames));
}

}  // namespace

void fade_frames(const Fade &fade, uint64_t first, StereoFrame *frames, int n) {
    if (fade.frames == 0) return;
    const uint64_t end = fade.start + fade.frames;
    for (int i = 0; i < n; ++i) {
        const uint64_t f = first + static_cast<uint64_t>(i);
        if (f < fade.start) continue;
        const uint64_t remaining = f < end ? end - f : 0;
        frames[i] = {scaled(frames[i].left, remaining, fade.frames), scaled(frames[i].right, remaining, fade.frames)};
    }
}
