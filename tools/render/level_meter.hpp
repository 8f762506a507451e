// SPDX-License-Identifier: MIT
// The level line after a render: the peak of the written samples, the
// share of frames at the mixer's clamp (or clipped by the gain), and the
// integrated loudness (EBU R128, through libebur128). Fed block by block
// with what the main output receives.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/play/playback.hpp"

struct Loudness;  // libebur128's measurement
struct LoudnessFree {
    void operator()(Loudness *l) const;
};

struct LevelMeter {
    std::unique_ptr<Loudness, LoudnessFree> loudness;
    std::vector<short> interleaved;  // one block for libebur128
    int peak = 0;                    // the largest sample magnitude, 0..32768
    uint64_t frames = 0;
    uint64_t clamped = 0;     // frames at the clamp or clipped
    std::string clamp_where;  // which channels drove the mix to the clamp, and when first
};

// Allocates what the loudness needs for blocks of up to block_frames (a
// meter never started counts the rest). Returns 0, or -1 when memory runs
// out.
int level_meter_start(LevelMeter &m, int block_frames);
// Takes n written frames; at_clamp[i] is 1 for a frame at the clamp.
void level_meter_add(LevelMeter &m, const StereoFrame *frames, int n, const uint8_t *at_clamp);
// "level: peak -6.0 dBFS, 0.0 % of frames at the clamp, -18.3 LUFS integrated";
// with frames at the clamp, clamp_where after the share: "2.1 % of frames at
// the clamp (channel 3 in 1200 frames from 0:12.345)".
std::string level_line(LevelMeter &m);

// Sets at_clamp[i] to 1 for each mixed frame that either side holds at the
// value the mixer's clamp gives, else 0.
void mark_clamped(const StereoFrame *frames, int n, uint8_t *at_clamp);
// The largest sample magnitude of n frames, 0..32768.
int frames_peak(const StereoFrame *frames, int n);
// 20 log10(peak / 32768), "-inf" for 0, one decimal.
std::string peak_dbfs_text(int peak);
