// SPDX-License-Identifier: MIT
// What a render or a play takes from a song: which channels are mixed and
// which frames are played. Shared by "songtool render" and "songtool play".
#pragma once

#include <cstdint>

#include "lib/facts/timeline.hpp"
#include "tools/cli/console.hpp"
#include "lib/facts/fade.hpp"
#include "tools/render/render_options.hpp"
#include "tools/cli/song_source.hpp"

// Frames [start, end) of the song, counted from its start, and the fade
// of a song that loops (it may begin before start; it ends at end or, when
// a limit cuts the render, after it).
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
    Fade fade;
    bool at_hour_limit = false;  // the default length stopped at its ceiling of an hour
    uint64_t frames() const { return end - start; }
};

// Which channels the mix takes.
struct MixPlan {
    uint32_t played = 0;  // bits 1..K: the channel list
    uint32_t mixed = 0;   // the channels added into the output: the mix mask
};

// The channels the mix takes; warns about channels the song does not play.
MixPlan plan_mix(const RenderOptions &o, int channels, const LoadedSong &song, const Console &con);

// The frames the options ask for: --start, --frames/--seconds, and
// otherwise the song's end (the built-in song's only with --to-end): a
// looping song's loops and fade, or where the sound of a song that ends
// settles, whose search may warn. Returns STATUS_OK or STATUS_SONG_OR_FILE
// after a message.
int plan_span(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con, Span &span);
// The same without the check of --start against the end: where the
// options end this song and its fade, for a song reloaded while it plays.
int plan_end(const RenderOptions &o, const LoadedSong &song, const SongTimeline &t, const Console &con, Span &span);

// Why no playback of the song could be started.
void report_cannot_play(const LoadedSong &song);
