// SPDX-License-Identifier: MIT
#include "tools/render/clamp_sources.hpp"

#include <algorithm>
#include <new>

#include "lib/facts/fade.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// Finds which channels drive a mix into its clamp, without splitting channels during the render
// itself. clamp_blocks_begin sets up one flag per block of the span and clamp_blocks_mark raises
// the flags as the render goes. find_clamp_sources then renders just the flagged blocks again,
// split by channel, and count_block credits each clamped frame to at most one channel.
// clamp_sources_text words the totals. Both passes must be given the same span, because block
// positions come from its start and the last block's length from its end.
bool at_clamp(int16_t v) { return v == MIX_OUTPUT_HIGH || v == MIX_OUTPUT_LOW; }

// The mixed channel with the largest part towards the clamped value on one
// side (the most positive part at the top, the most negative at the
// bottom), and that part's size; 0 when none pushes that way.
int strongest(const ChannelSums *frame, uint32_t mixed, bool left, bool top, int64_t &size) {
    int best = 0;
    size = 0;
    for (int j = 1; j < CHANNEL_SLOTS; ++j) {
        if (!(mixed & (uint32_t{1} << j))) continue;
        const int64_t part = left ? frame[j].left : frame[j].right;
        const int64_t towards = top ? part : -part;
        // Starting from 0 shuts out channels that pull away from the clamp, and the strict
        // comparison gives a tie to the lower channel. With parts 900, -200, 900, the top side
        // picks the first channel and the bottom side the second, with size 200.
        if (towards > size) {
            size = towards;
            best = j;
        }
    }
    return best;
}

void count_block(const StereoFrame *out, const ChannelSums *taps, int n, uint64_t pos, uint32_t mixed,
                 ClampSources &sources) {
    for (int i = 0; i < n; ++i) {
        const StereoFrame f = out[i];
        // The taps lie frame after frame, CHANNEL_SLOTS entries to each, so an entry's index
        // within its frame is the channel number.
        const ChannelSums *frame = taps + static_cast<size_t>(i) * CHANNEL_SLOTS;
        int channel = 0;
        int64_t size = 0;
        if (at_clamp(f.left)) channel = strongest(frame, mixed, true, f.left == MIX_OUTPUT_HIGH, size);
        if (at_clamp(f.right)) {
            int64_t right_size = 0;
            const int right = strongest(frame, mixed, false, f.right == MIX_OUTPUT_HIGH, right_size);
            // A frame clamped on both sides counts once, for the side with the larger part; on a
            // tie the left side's channel keeps it.
            if (right_size > size) channel = right;
        }
        // Neither side is at the clamp, or no mixed channel pushes towards it.
        if (channel == 0) continue;
        ClampSource &c = sources.channel[channel];
        ++c.frames;
        c.first = std::min(c.first, pos + static_cast<uint64_t>(i));
    }
}

}  // namespace

int clamp_blocks_begin(ClampBlocks &c, const Span &span) {
    c = ClampBlocks{};
    c.start = span.start;
    try {
        // Rounded up, so a span of BLOCK_FRAMES + 1 frames has two flags, the second for a block
        // of one frame.
        c.block.assign(static_cast<size_t>((span.frames() + BLOCK_FRAMES - 1) / BLOCK_FRAMES), 0);
    } catch (const std::bad_alloc &) {
        // The flags stay empty here, so later marks fall outside them and find_clamp_sources has
        // nothing to do.
        return -1;
    }
    return 0;
}

void clamp_blocks_mark(ClampBlocks &c, uint64_t pos) {
    const uint64_t k = (pos - c.start) / BLOCK_FRAMES;
    // A pos before the start makes the subtraction above wrap, but k is not used until this test
    // has passed.
    if (pos < c.start || k >= c.block.size()) return;
    c.block[static_cast<size_t>(k)] = 1;
    c.any = true;
}

int find_clamp_sources(const SynthSong &s, const ClampBlocks &c, const Span &span, uint32_t mixed, ClampSources &out,
                       const SearchProgress *progress) {
    // Cleared before the early return, so the caller never reads counts of an earlier search.
    out = ClampSources{};
    if (!c.any) return 0;
    SynthPlayback play;
    if (playback_start(play, s) < 0) return -1;
    std::vector<StereoFrame> frames(BLOCK_FRAMES);
    std::vector<ChannelSums> taps(static_cast<size_t>(BLOCK_FRAMES) * CHANNEL_SLOTS);
    for (size_t k = 0; k < c.block.size(); ++k) {
        if (!c.block[k]) continue;
        const uint64_t pos = c.start + k * BLOCK_FRAMES;
        // The span may end inside its last block; frames past the end are not counted.
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, span.end - pos));
        if (synth_seek(play, pos) < 0) return -1;
        if (synth_render_split(play, frames.data(), n, mixed, taps.data()) < 0) return -1;
        // The fade comes before counting, so a frame that it moves off the limit is not charged to
        // a channel.
        fade_frames(span.fade, pos, frames.data(), n);
        count_block(frames.data(), taps.data(), n, pos, mixed, out);
        if (progress != nullptr && progress->played != nullptr) progress->played(progress->context, pos);
    }
    return 0;
}

std::string clamp_sources_text(const ClampSources &c) {
    std::vector<int> order;
    for (int j = 1; j < CHANNEL_SLOTS; ++j)
        if (c.channel[j].frames > 0) order.push_back(j);
    // Stable, so channels with equal counts stay in channel order.
    std::stable_sort(order.begin(), order.end(),
                     [&c](int a, int b) { return c.channel[a].frames > c.channel[b].frames; });
    std::string text;
    for (int j : order) {
        if (!text.empty()) text += ", ";
        text += "channel " + std::to_string(j) + " in " + std::to_string(c.channel[j].frames) +
            (c.channel[j].frames == 1 ? " frame" : " frames") + " from " + clock_text(c.channel[j].first);
    }
    return text;
}
