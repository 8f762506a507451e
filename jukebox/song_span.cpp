// SPDX-License-Identifier: MIT
#include "jukebox/song_span.hpp"

#include <algorithm>

namespace {

void start_watching(SongSpan &span) {
    settle_begin(span.settle, static_cast<int32_t>(span.history.size()), span.history.data());
    span.watching = true;
    span.watch_start = span.fed;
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
    if (playback_silent(p)) start_watching(span);  // a song without channels: from its start
    return true;
}

void span_feed(SongSpan &span, const SynthPlayback &p, const StereoFrame *frames, int n) {
    if (span.end_known && span.history.empty()) {
        span.fed += static_cast<uint64_t>(n);
        return;
    }
    const uint64_t length = span.history.size();
    for (int i = 0; i < n && !span.end_known; ++i) {
        const uint64_t f = span.fed + static_cast<uint64_t>(i);
        uint64_t end = 0;
        if (span.watching && settle_feed(span.settle, f, frames[i], end)) {
            span.end = end;
            span.end_known = true;
        }
        span.history[static_cast<size_t>(f % length)] = frames[i];
    }
    span.fed += static_cast<uint64_t>(n);
    if (!span.end_known && !span.watching && span.fed % BLOCK_FRAMES == 0 && span.fed > span.tracks_end &&
        playback_silent(p))
        start_watching(span);
}

uint64_t span_sure(const SongSpan &span) {
    if (span.end_known) return std::min(span.fed, span.end);
    if (!span.watching) return span.fed;
    const uint64_t window = span.settle.window;
    return std::max(span.watch_start, span.fed >= window ? span.fed - window : 0);
}

int span_next_block(const SongSpan &span) {
    const uint64_t left = span.end > span.fed ? span.end - span.fed : 0;
    return static_cast<int>(std::min<uint64_t>(JUKEBOX_BLOCK, left));
}
