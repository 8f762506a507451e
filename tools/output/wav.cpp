// SPDX-License-Identifier: MIT
#include "tools/output/wav.hpp"

#include <cstring>

namespace {

void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void put32(uint8_t *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

}  // namespace

void wav_header(uint8_t out[WAV_HEADER_BYTES], uint64_t frames) {
    const uint32_t data_bytes = static_cast<uint32_t>(frames * FRAME_BYTES);
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, data_bytes + 36);  // the rest of the file after this field
    std::memcpy(out + 8, "WAVE", 4);
    std::memcpy(out + 12, "fmt ", 4);
    put32(out + 16, 16);                                // size of the format chunk
    put16(out + 20, 1);                                 // PCM
    put16(out + 22, 2);                                 // channels
    put32(out + 24, PLAYER_SAMPLE_RATE);                // frames per second
    put32(out + 28, PLAYER_SAMPLE_RATE * FRAME_BYTES);  // bytes per second
    put16(out + 32, FRAME_BYTES);                       // bytes per frame
    put16(out + 34, 16);                                // bits per sample
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}

void encode_frames(const StereoFrame *frames, int count, uint8_t *out) {
    for (int i = 0; i < count; ++i, out += FRAME_BYTES) {
        // Two's complement bit patterns, low byte first.
        put16(out, static_cast<uint16_t>(frames[i].left));
        put16(out + 2, static_cast<uint16_t>(frames[i].right));
    }
}
