// SPDX-License-Identifier: MIT
// How long a song plays when nobody says otherwise. A song that ends plays
// to where its sound settles: every track ended, every voice silent, the
// echo settled (sound_end.hpp), found by playing it, and the search gives
// up after SOUND_SEARCH_FRAMES. A song that loops plays each loop `loops`
// times and then fades out over `fade_frames` (loop_length.hpp, fade.hpp).
// songtool's render, play and info, the C interface and the page all take
// their default length from here.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"
#include "lib/facts/timeline.hpp"
#include "lib/facts/fade.hpp"
#include "lib/facts/loop_length.hpp"
#include "lib/facts/sound_end.hpp"

inline constexpr uint64_t DEFAULT_LOOPS = 2;
inline constexpr uint64_t MAX_LOOPS = 1000000;
inline constexpr uint64_t DEFAULT_FADE_FRAMES = uint64_t{5} * PLAYER_SAMPLE_RATE;  // 5 s
// The fade's end stays far from overflow: LOOPS_END_LIMIT twice.
inline constexpr uint64_t MAX_FADE_FRAMES = LOOPS_END_LIMIT;
// The search for the end of a song whose sound never settles (or whose
// tracks end only later) stops after one hour, and so does every default
// length: a song that loops for longer stops there too (capped), whatever
// its loops and fade would need.
inline constexpr uint64_t SOUND_SEARCH_FRAMES = uint64_t{3600} * PLAYER_SAMPLE_RATE;

// The rule's settings.
struct LengthRule {
    uint64_t loops = DEFAULT_LOOPS;               // passes of each loop, 1..MAX_LOOPS
    uint64_t fade_frames = DEFAULT_FADE_FRAMES;   // frames of the fade after them, 0..MAX_FADE_FRAMES
    uint64_t search_limit = SOUND_SEARCH_FRAMES;  // frames after which the search for the end gives up
};

struct DefaultLength {
    // SOUND_LOOPS: a track loops, so the song plays its loops and fades;
    // otherwise what the search for the end of the sound found.
    SoundEndKind kind = SOUND_ENDS;
    uint64_t end_frame = 0;       // frames played from the song's start, at most SOUND_SEARCH_FRAMES
    uint64_t full_end_frame = 0;  // what the loops and the fade need; end_frame unless capped
    bool capped = false;          // a song that loops would play past SOUND_SEARCH_FRAMES: it stops there
    Fade fade;                    // the fade of a song that loops, ending at full_end_frame; none otherwise
};

// The default length of a loaded song and its timeline. A song that loops
// is worked out from the timeline; a song that ends is played, in a
// playback of its own, reporting to progress when given. Returns -1 when
// a song that ends cannot be played (no tempo, or no memory).
int default_length(const SynthSong &s, const SongTimeline &t, const LengthRule &rule, DefaultLength &out,
                   const SearchProgress *progress = nullptr);
