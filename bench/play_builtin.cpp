// SPDX-License-Identifier: MIT
// The player's work and memory without the sound device: start-up, the
// built-in song's loading, and its whole play time rendered into one
// static block, as the player renders it. For /usr/bin/time -v (peak
// resident memory); prints a checksum of the stream so the work cannot be
// left out.
#include <cstdint>
#include <cstdio>

#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"

namespace {

// As in the player: the song, its playback and the output block, in
// static storage.
struct Player {
    SynthSong song;
    SynthPlayback playback;
    StereoFrame block[BLOCK_FRAMES];
};
Player player;

}  // namespace

int main() {
    synth_init(player.song, PLAYER_SAMPLE_RATE);
    song_load(player.song, builtin_song);
    if (playback_start(player.playback, player.song) < 0) return 1;
    uint32_t sum = 0;
    do {
        synth_render(player.playback, player.block, BLOCK_FRAMES);
        for (const StereoFrame &f : player.block)
            sum = sum * 31u + static_cast<uint16_t>(f.left) * 65537u + static_cast<uint16_t>(f.right);
    } while (player.playback.sample_counter <= PLAY_LIMIT);
    std::printf("frames %llu checksum %08x\n", static_cast<unsigned long long>(player.playback.sample_counter),
                static_cast<unsigned>(sum));
    return 0;
}
