// SPDX-License-Identifier: MIT
// How far the jukebox plays a song: songtool's default length
// (lib/facts/default_length.hpp), worked out while it plays. A song that
// loops plays its loops twice and fades; one that ends plays to where its
// sound settles, which shows only some frames after the fact: once every
// track has ended and every voice is silent, a copy of the playback plays
// the echo tails on ahead of the playing, a little between blocks, as the
// search for the end does, and the playing stays an echo length behind it
// until the end is found. Both stop at the one-hour ceiling.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/facts/default_length.hpp"

// Frames are rendered in blocks of this many (a divisor of BLOCK_FRAMES,
// so the blocks in which the search for the end checks the voices are
// the jukebox's too); a block is one of the sound device's fragments.
inline constexpr int JUKEBOX_BLOCK = 1024;
static_assert(BLOCK_FRAMES % JUKEBOX_BLOCK == 0, "the end search's blocks must be whole jukebox blocks");

struct SongSpan {
    uint64_t end = 0;                  // frames the song plays, once known
    bool end_known = false;            // a song that loops, or is too long, or whose end was found
    Fade fade;                         // of a song that loops
    uint64_t tracks_end = 0;           // the frame on which the last track ends (a song that ends)
    uint64_t fed = 0;                  // frames the playing has rendered
    std::vector<StereoFrame> history;  // the last echo_length frames, history[f % echo_length]
    // The search ahead, once only the tails are left.
    bool searching = false;
    SynthPlayback ahead;                     // the copy that plays on
    uint64_t ahead_fed = 0;                  // frames it has rendered
    std::vector<StereoFrame> ahead_history;  // its own history, as history
    SettleDetector settle;                   // reads ahead_history
};

// Sets the span up for a song from its timeline and its playback, just
// started; false when the song cannot be played.
bool span_begin(SongSpan &span, const SynthSong &s, const SongTimeline &t, const SynthPlayback &p);

// A span of a fixed length: the built-in song's is the player's play time
// (PLAY_FRAMES), as songtool renders it.
void span_fixed(SongSpan &span, uint64_t frames);

// Frames of the next block: JUKEBOX_BLOCK, or fewer before a known end or
// the ceiling; 0 at the end. While the end is searched for, first moves
// the search on so that no frame past the end can be rendered.
int span_next_block(SongSpan &span);

// Sees frames [span.fed, span.fed + n) just rendered by the playback p
// (after the fade); once only the tails are left, starts the search.
void span_feed(SongSpan &span, const SynthPlayback &p, const StereoFrame *frames, int n);

// Idle-time work: moves the search on by up to `frames` frames.
void span_work(SongSpan &span, uint64_t frames);
