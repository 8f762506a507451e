// SPDX-License-Identifier: MIT
// Busy channel-frames: how much of a song's playing actually sounds, so
// that a mixer's time can be divided by the work it could not skip.
//
// Channel j is busy in frame i when, as the mixer comes to it in that frame
// (after the frame's sequencer step, if one runs), its voice sounds (phase
// not negative: an instrument sample is read) or its echo line is live:
// it holds at least one value other than 0 and -1. A line of only 0 and -1
// is settled (halving keeps both values), and one of only 0 is silent.
// Channels without an echo line (no instrument) are never busy.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"

struct BusyCount {
    uint64_t frames = 0;          // frames counted, from the song's start
    int channels = 0;             // channel_count of the song
    uint64_t channel_frames = 0;  // channels * frames
    uint64_t busy = 0;            // busy channel-frames among them
};

// Plays a fresh playback of the song frame by frame with
// synth_render_reference over its first `frames` frames and counts the
// busy channel-frames exactly, from the playback's public state only.
// Takes somewhat longer than the reference renderer needs for the span
// (2 to 3 s for the play time of a song of 25 to 29 channels on a desktop
// core). Returns false when the song cannot be played, or when a step seen
// apart from the playback disagrees with the playback's own (the mixer then
// changed fields that only the sequencer should).
bool count_busy(const SynthSong &song, uint64_t frames, BusyCount &out);
