// SPDX-License-Identifier: MIT
// Where the sound of a song ends: after every track has ended and every
// voice has fallen silent, the echo tails still sound for a while.
// They never reach exact silence: shifts round towards minus infinity, so
// an echo value halves down to -1 and stays there, and a filter's memory
// settles at a small negative value (or, at 100 %, holds its value). So the
// tails count as over once the output has settled, which is one whole echo
// length (3 steps, the time an echo takes to come round; at least
// SETTLE_MIN_FRAMES, so that an absurd tempo with an echo of a few frames
// cannot pass a handful of equal frames for silence) in which either
//   - neither side's frames spread over more than SETTLED_SPREAD steps of
//     the 16-bit scale (about -78 dB of full scale: a constant offset is
//     inaudible), or
//   - every frame repeats the frame one echo length before it exactly
//     (nothing changes any more, whatever level it rests at).
// The sound ends where that stretch begins.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"
#include "lib/facts/timeline.hpp"

inline constexpr int SETTLED_SPREAD = 4;
inline constexpr int SETTLE_MIN_FRAMES = 4410;  // 0.1 s; echoes are shorter only above 450 bpm

enum SoundEndKind {
    SOUND_ENDS,          // the tails settled at end_frame
    SOUND_LOOPS,         // a track loops for ever; end_frame is the limit
    SOUND_TOO_LONG,      // the tracks end only after the limit
    SOUND_NEVER_SETTLES  // the output was still moving at the limit
};

struct SoundEnd {
    SoundEndKind kind = SOUND_ENDS;
    uint64_t end_frame = 0;  // frames from the song's start: where it settled, or the limit
};

// Told after every block of the search how many frames it has played.
struct SearchProgress {
    void (*played)(void *context, uint64_t frames) = nullptr;
    void *context = nullptr;  // passed on to played
};

// Plays the song from its start in a playback of its own, as far as
// needed, at most limit frames. Reports its position to progress when
// given. Returns -1 when no playback can be started (the song has no
// tempo, or memory runs out).
int find_sound_end(const SynthSong &s, const SongTimeline &t, uint64_t limit, SoundEnd &out,
                   const SearchProgress *progress = nullptr);

// The settling test, one frame at a time (public for the tests).
struct SettleDetector {
    int32_t echo_length = 0;                    // frames, 1..793800
    uint64_t window = 0;                        // frames the output must stay settled
    const StereoFrame *history = nullptr;       // ring of the last echo_length frames
    uint64_t flat_start = 0;                    // start of the current flat stretch
    bool flat_open = false;                     // a flat stretch has begun
    int32_t low[2] = {0, 0}, high[2] = {0, 0};  // its lowest and highest value per side, -16384..16383
    uint64_t repeats = 0;                       // frames in a row equal to one echo length earlier
};

// Starts watching at frame `from`; history must hold the frames before it
// (history[f % echo_length] is frame f).
void settle_begin(SettleDetector &d, int32_t echo_length, const StereoFrame *history);
// Frame number f with value v (before it is stored in the history).
// Returns true, with the end in end_frame, once the output has settled.
bool settle_feed(SettleDetector &d, uint64_t f, StereoFrame v, uint64_t &end_frame);
