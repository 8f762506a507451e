// SPDX-License-Identifier: MIT
// The two output formats: canonical WAV (16-bit PCM, stereo, 44100 Hz) and
// raw interleaved signed 16-bit little-endian stereo, the player's stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/play/playback.hpp"

inline constexpr int WAV_HEADER_BYTES = 44;
inline constexpr int FRAME_BYTES = 4;  // left then right, 16 bits each
// The RIFF size field (data + 36) must fit in 32 bits.
inline constexpr uint64_t WAV_MAX_FRAMES = (uint64_t{0xFFFFFFFF} - 36) / FRAME_BYTES;

// The 44-byte header of a WAV file holding frames frames (at most WAV_MAX_FRAMES).
void wav_header(uint8_t out[WAV_HEADER_BYTES], uint64_t frames);

// Writes count frames as little-endian bytes, whatever the host's order:
// count * FRAME_BYTES bytes.
void encode_frames(const StereoFrame *frames, int count, uint8_t *out);
