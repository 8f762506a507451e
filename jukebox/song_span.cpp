// SPDX-License-Identifier: MIT
#include "jukebox/song_span.hpp"

#include <algorithm>

namespace {

// No instrument is read again once the tails are left alone, so the copy
// renders whatever the lazy renderings have not reached.
void start_search(SongSpan &span, const SynthPlayback &p) {
    span.searching = true;
    span.ahead = p;
    span.ahead_fed = span.fed;
    span.ahead_history = span.history;
    settle_begin(span.settle, static_cast<int32_t>(span.ahead_history.size()), span.ahead_history.data());
}

void found(SongSpan &span, uint64_t end) {
    span.end = end;
    span.end_known = true;
    span.searching = false;
    span.ahead = SynthPlayback{};
    std::vector<StereoFrame>().swap(span.ahead_history);
}

// Renders up to `frames` more frames of the copy, in the search's blocks,
// feeding each to the settling test.
void search(SongSpan &span, uint64_t frames) {
    StereoFrame block[JUKEBOX_BLOCK];
    const uint64_t length = span.ahead_history.size();
    const uint64_t until = std::min(span.ahead_fed + frames, SOUND_SEARCH_FRAMES);
    while (span.searching && span.ahead_fed < until) {
        const int n = static_cast<int>(std::min<uint64_t>(JUKEBOX_BLOCK, until - span.ahead_fed));
        if (synth_render(span.ahead, block, n) < 0) {
            found(span, SOUND_SEARCH_FRAMES);
            return;
        }
        for (int i = 0; i < n; ++i) {
            const uint64_t f = span.ahead_fed + static_cast<uint64_t>(i);
            uint64_t end = 0;
            if (settle_feed(span.settle, f, block[i], end)) {
                found(span, end);
                return;
            }
            span.ahead_history[static_cast<size_t>(f % length)] = block[i];
        }
        span.ahead_fed += static_cast<uint64_t>(n);
    }
    if (span.searching && span.ahead_fed >= SOUND_SEARCH_FRAMES) found(span, SOUND_SEARCH_FRAMES);  // never settles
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
    if (playback_silent(p)) start_search(span, p);  // a song without channels: from its start
    return true;
}

void span_fixed(SongSpan &span, uint64_t frames) {
    span = SongSpan{};
    span.end = frames;
    span.end_known = true;
}

int span_next_block(SongSpan &span) {
    // The end is at least an echo length (the settling window) before the
    // last frame the search has seen: frames before that are the song's.
    if (span.searching) {
        const uint64_t needed = span.fed + JUKEBOX_BLOCK + span.settle.window;
        if (span.ahead_fed < needed) search(span, needed - span.ahead_fed);
    }
    const uint64_t left = span.end > span.fed ? span.end - span.fed : 0;
    return static_cast<int>(std::min<uint64_t>(JUKEBOX_BLOCK, left));
}

void span_feed(SongSpan &span, const SynthPlayback &p, const StereoFrame *frames, int n) {
    const uint64_t length = span.history.size();
    const bool watching = !span.end_known && !span.searching;
    if (watching)
        for (int i = 0; i < n; ++i)
            span.history[static_cast<size_t>((span.fed + static_cast<uint64_t>(i)) % length)] = frames[i];
    span.fed += static_cast<uint64_t>(n);
    // Checked between the search's blocks, as it checks them.
    if (watching && span.fed % BLOCK_FRAMES == 0 && span.fed > span.tracks_end && playback_silent(p))
        start_search(span, p);
}

void span_work(SongSpan &span, uint64_t frames) {
    if (span.searching) search(span, frames);
}
