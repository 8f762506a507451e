// SPDX-License-Identifier: MIT
// A loaded song's playable part as bytes: the tempo, tracks, patterns and
// each channel's rendered instrument and settings, all a playback reads.
// One instance of the library loads a text (a worker, with time to spare)
// and another (an audio thread) takes the song over from the bytes at the
// cost of copying them, without parsing or rendering instruments again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/model/song_record.hpp"

// The bytes of a song's playable part, little-endian 32-bit words ending
// in a checksum of the words before it.
std::vector<uint8_t> play_record_bytes(const SynthSong &s);

// Fills a song prepared by synth_init at PLAYER_SAMPLE_RATE from such
// bytes. Returns 0, or -1 when they are cut short, changed, or describe no
// song a playback can take (a wrong sample rate or tempo, an instrument
// longer than its samples): then the song is partly filled, to be dropped.
int play_record_load(SynthSong &s, const uint8_t *bytes, std::size_t size);
