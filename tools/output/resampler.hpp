// SPDX-License-Identifier: MIT
// The render at 48000 Hz for Opus, which takes no 44100 Hz: libsamplerate's
// streaming interface, fed one block at a time, so that the blocks join
// without a seam and the last one flushes the converter's delay. N frames
// come out as N x 48000 / 44100 rounded to the nearest frame.
#pragma once

#include <cstdint>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;  // libsamplerate's converter

inline constexpr int RESAMPLED_RATE = 48000;  // Hz, the rate Opus is written at

struct Resampler {
    SRC_STATE *state = nullptr;
    std::vector<float> in;           // the block fed, interleaved stereo, -1..1
    std::vector<float> out;          // what the last step gave, interleaved
    const float *pending = nullptr;  // the frames of the block not taken yet
    long pending_frames = 0;
    bool end = false;    // the block fed is the last
    uint64_t fed = 0;    // frames fed in all
    uint64_t given = 0;  // frames given in all
};

// Makes a stereo converter for blocks of up to block_frames. Returns 0, or
// a libsamplerate error code (resampler_error).
int resampler_start(Resampler &r, int block_frames);
// Takes n interleaved stereo frames (end: the last ones; n may be 0);
// resampler_step then gives what they make.
void resampler_feed(Resampler &r, const short *interleaved, int n, bool end);
// The next output frames, in r.out: how many, 0 once the block fed is used
// up (after the last block: once the converter has given everything), or a
// libsamplerate error code negated.
long resampler_step(Resampler &r);
// The text of a libsamplerate error code.
const char *resampler_error(int code);
// Frees the converter. Safe to call more than once.
void resampler_stop(Resampler &r);
