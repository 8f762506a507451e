// SPDX-License-Identifier: MIT
#include "lib/facts/sound_end.hpp"

#include <algorithm>
#include <vector>

namespace {

bool same_frame(StereoFrame a, StereoFrame b) { return a.left == b.left && a.right == b.right; }

}  // namespace

void settle_begin(SettleDetector &d, int32_t echo_length, const StereoFrame *history) {
    d = SettleDetector{};
    d.echo_length = echo_length;
    // However short the echo, the window is at least SETTLE_MIN_FRAMES, so a shorter quiet stretch
    // does not count as settled.
    d.window = static_cast<uint64_t>(std::max<int32_t>(echo_length, SETTLE_MIN_FRAMES));
    d.history = history;
}

// Frames must come in order, one call each. The sound has settled once a whole window is either
// flat (each side within SETTLED_SPREAD) or an exact repeat of what came echo_length frames
// earlier; end_frame is then the first frame of that stretch, not f.
bool settle_feed(SettleDetector &d, uint64_t f, StereoFrame v, uint64_t &end_frame) {
    const uint64_t length = static_cast<uint64_t>(d.echo_length);
    const int32_t sides[2] = {v.left, v.right};
    bool spread_ok = d.flat_open;
    // Measured against the extremes of the whole stretch and not the previous frame, so a slow
    // drift ends it too.
    if (spread_ok)
        for (int k = 0; k < 2; ++k)
            if (std::max(d.high[k], sides[k]) - std::min(d.low[k], sides[k]) > SETTLED_SPREAD) spread_ok = false;
    if (spread_ok) {
        for (int k = 0; k < 2; ++k) {
            d.high[k] = std::max(d.high[k], sides[k]);
            d.low[k] = std::min(d.low[k], sides[k]);
        }
    } else {  // a new flat stretch starts at this frame
        d.flat_open = true;
        d.flat_start = f;
        for (int k = 0; k < 2; ++k) d.low[k] = d.high[k] = sides[k];
    }
    // Frame f counts too: with a window of 1000 and a stretch from frame 5000, this first holds at
    // f = 5999 and the end is 5000.
    if (f + 1 - d.flat_start >= d.window) {
        end_frame = d.flat_start;
        return true;
    }
    // This slot still holds frame f - length because the caller stores v only after this call;
    // before f reaches length there is no such frame.
    const bool repeated = f >= length && same_frame(v, d.history[static_cast<size_t>(f % length)]);
    d.repeats = repeated ? d.repeats + 1 : 0;
    if (d.repeats >= d.window) {
        end_frame = f + 1 - d.window;
        return true;
    }
    return false;
}

int find_sound_end(const SynthSong &s, const SongTimeline &t, uint64_t limit, SoundEnd &out,
                   const SearchProgress *progress) {
    if (!synth_can_render(s)) return -1;
    out = SoundEnd{};
    out.end_frame = limit;
    if (!t.ends) {
        out.kind = SOUND_LOOPS;
        return 0;
    }
    // No need to play: the tracks alone run to the limit.
    if (t.end_frame >= limit) {
        out.kind = SOUND_TOO_LONG;
        return 0;
    }
    SynthPlayback play;
    if (playback_start(play, s) < 0) return -1;
    const uint64_t length = static_cast<uint64_t>(s.echo_length);
    std::vector<StereoFrame> history(static_cast<size_t>(length), StereoFrame{0, 0});
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    SettleDetector settle;
    bool watching = playback_silent(play);  // a song without channels is silent from the start
    if (watching) settle_begin(settle, s.echo_length, history.data());
    for (uint64_t frame = 0; frame < limit;) {
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, limit - frame));
        if (synth_render(play, block.data(), n) < 0) return -1;
        for (int i = 0; i < n; ++i) {
            const uint64_t f = frame + static_cast<uint64_t>(i);
            uint64_t end = 0;
            if (watching && settle_feed(settle, f, block[static_cast<size_t>(i)], end)) {
                out.kind = SOUND_ENDS;
                out.end_frame = end;
                return 0;
            }
            // Stored after settle_feed has compared against the old frame, and also while not
            // watching, so that the earlier output is there when watching begins.
            history[static_cast<size_t>(f % length)] = block[static_cast<size_t>(i)];
        }
        frame += static_cast<uint64_t>(n);
        if (progress != nullptr && progress->played != nullptr) progress->played(progress->context, frame);
        // Checked between blocks: the tails are watched from the first
        // block boundary after the last voice has gone quiet.
        if (!watching && frame > t.end_frame && playback_silent(play)) {
            settle_begin(settle, s.echo_length, history.data());
            watching = true;
        }
    }
    // The limit was played through without settling, and end_frame still holds it from the start.
    out.kind = SOUND_NEVER_SETTLES;
    return 0;
}
