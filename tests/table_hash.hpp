// SPDX-License-Identifier: MIT
// A 64-bit FNV-1a hash of what the loader puts in a song's tables: timing,
// tracks, patterns and every channel's setup with its rendered samples.
#pragma once

#include <cstdint>
#include <cstring>

#include "lib/play/playback.hpp"

inline void hash_bytes(uint64_t &h, const void *data, size_t size) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001B3u;
    }
}

inline uint64_t song_tables_hash(const SynthSong &s) {
    uint64_t h = 0xCBF29CE484222325u;
    hash_bytes(h, &s.samples_per_step, sizeof s.samples_per_step);
    hash_bytes(h, &s.echo_length, sizeof s.echo_length);
    hash_bytes(h, s.tracks, sizeof s.tracks);
    hash_bytes(h, s.patterns, sizeof s.patterns);
    for (const ChannelSetup &c : s.channels) {
        const uint8_t has_instrument_line = c.has_instrument_line ? 1 : 0;
        hash_bytes(h, &has_instrument_line, 1);
        hash_bytes(h, &c.inst_length, sizeof c.inst_length);
        hash_bytes(h, &c.pan, sizeof c.pan);
        hash_bytes(h, &c.filter, sizeof c.filter);
        const uint64_t n = c.inst_samples.size();  // 64 bits on every host, so the hash is the same
        hash_bytes(h, &n, sizeof n);
        if (n > 0) hash_bytes(h, c.inst_samples.data(), c.inst_samples.size() * sizeof c.inst_samples[0]);
    }
    return h;
}
