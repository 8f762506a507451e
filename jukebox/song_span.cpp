// SPDX-License-Identifier: MIT
#include "jukebox/song_span.hpp"

#include <algorithm>

namespace {

// Once every track has ended and every voice is silent, only the echo
// tails sound and no instrument is read again: a copy of the playback
// plays them on until they settle, as the search for the end does, and the
// end is known before the frames before it are written. Frames are fed to
// the search in its own blocks from here, each seeing the history before
// it.
void find_end_ahead(SongSpan &span, const SynthPlayback &p) {
    SynthPlayback ahead = p;
    std::vector<StereoFrame> history = span.history;
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    SettleDetector settle;
    settle_begin(settle, static_cast<int32_t>(history.size()), history.data());
    const uint64_t length = history.size();
    for (uint64_t frame = span.fed; frame < SOUND_SEARCH_FRAMES;) {
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, SOUND_SEARCH_FRAMES - frame));
        if (synth_render(ahead, block.data(), n) < 0) break;
        for (int i = 0; i < n; ++i) {
            const uint64_t f = frame + static_cast<uint64_t>(i);
            uint64_t end = 0;
            if (settle_feed(settle, f, block[static_cast<size_t>(i)], end)) {
                span.end = end;
                span.end_known = true;
                return;
            }
            history[static_cast<size_t>(f % length)] = block[static_cast<size_t>(i)];
        }
        frame += static_cast<uint64_t>(n);
    }
    span.end = SOUND_SEARCH_FRAMES;  // the tails never settle: the ceiling
    span.end_known = true;
}

}  // namespace

bool span_begin(SongSpan &span, const SynthSong &s, const SongTimeline &t, const SynthPlayback &p) {
    span = SongSpan{};
    if (!synth_can_render(s)) return false;
    if (!t.ends) {
        DefaultLength d;
        default_length(s, t, LengthRule{}, d);  // worked out from the timeline: a song that loops is not played
        span.end = d.end_frame;
        span.fade = d.fade;
        span.end_known = true;
        return true;
    }
    if (t.end_frame >= SOUND_SEARCH_FRAMES) {  // the tracks outlast the ceiling
        span.end = SOUND_SEARCH_FRAMES;
        span.end_known = true;
        return true;
    }
    span.end = SOUND_SEARCH_FRAMES;
    span.tracks_end = t.end_frame;
    span.history.assign(static_cast<size_t>(s.echo_length), StereoFrame{0, 0});
    if (playback_silent(p)) find_end_ahead(span, p);  // a song without channels: from its start
    return true;
}

void span_fixed(SongSpan &span, uint64_t frames) {
    span = SongSpan{};
    span.end = frames;
    span.end_known = true;
}

void span_feed(SongSpan &span, const SynthPlayback &p, const StereoFrame *frames, int n) {
    const uint64_t length = span.history.size();
    if (!span.end_known)
        for (int i = 0; i < n; ++i)
            span.history[static_cast<size_t>((span.fed + static_cast<uint64_t>(i)) % length)] = frames[i];
    span.fed += static_cast<uint64_t>(n);
    // Checked between the search's blocks, as it checks them.
    if (!span.end_known && span.fed % BLOCK_FRAMES == 0 && span.fed > span.tracks_end && playback_silent(p))
        find_end_ahead(span, p);
}

int span_next_block(const SongSpan &span) {
    const uint64_t left = span.end > span.fed ? span.end - span.fed : 0;
    return static_cast<int>(std::min<uint64_t>(JUKEBOX_BLOCK, left));
}
