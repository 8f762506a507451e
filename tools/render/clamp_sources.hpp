// SPDX-License-Identifier: MIT
// Where a render meets the mixer's clamp: for each frame at the clamp, the
// channel with the largest part in the clamped side, counted with the
// first time it happens. The render marks the blocks that met the clamp;
// afterwards a playback of its own goes through the song again and splits
// only those blocks into their channels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/facts/sound_end.hpp"
#include "lib/play/playback.hpp"
#include "tools/render/render_plan.hpp"

struct ClampBlocks {
    uint64_t start = 0;          // the span's first frame: block k begins at start + k * BLOCK_FRAMES
    std::vector<uint8_t> block;  // 1 for a block in which the mixed output met the clamp
    bool any = false;
};

struct ClampSource {
    uint64_t frames = 0;          // frames at the clamp this channel drove
    uint64_t first = UINT64_MAX;  // the first of them, from the song's start
};

struct ClampSources {
    ClampSource channel[CHANNEL_SLOTS];
};

// Room for every block of the span, none marked. Returns -1 when memory
// runs out (the render then says nothing of where it clips).
int clamp_blocks_begin(ClampBlocks &c, const Span &span);
// The block that begins at frame pos met the clamp.
void clamp_blocks_mark(ClampBlocks &c, uint64_t pos);

// Plays the song from its start in a playback of its own and splits the
// marked blocks (faded as the span fades them) among the mixed channels,
// telling progress (when given) how far it has played. Returns 0, or -1
// when no playback can be started.
int find_clamp_sources(const SynthSong &s, const ClampBlocks &c, const Span &span, uint32_t mixed, ClampSources &out,
                       const SearchProgress *progress = nullptr);

// "channel 3 in 1200 frames from 0:12.345, channel 1 in 30 from 1:02.000",
// the most frames first; empty when there are none.
std::string clamp_sources_text(const ClampSources &c);
