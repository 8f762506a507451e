// SPDX-License-Identifier: MIT
// The player's work without the sound device: start-up and the loading of
// the built-in song, or of the stress song with "stress" as the first
// argument (which renders every instrument, in software floating point on
// the handheld), then blocks of BLOCK_FRAMES frames rendered as the player
// renders them: the whole play time by default, or the number of blocks
// given as the last argument. Run with 0 blocks it is the load phase
// alone; the instructions of a run with N blocks minus those of a run with
// 0 are the cost of N blocks of playback.
//
// Prints the size of the work, so that a count can be divided by it.
#include <cstdint>
#include <cstdio>

#include "bench/qemu/count_song.hpp"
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

int main(int argc, char **argv) {
    CountArgs args;
    if (!parse_count_args(argc, argv, args)) {
        std::fprintf(stderr, "usage: phase_play [builtin|stress] [blocks 0..100000]\n");
        return 2;
    }
    const long blocks = args.blocks;
    synth_init(player.song, PLAYER_SAMPLE_RATE);
    song_load(player.song, args.song_text);
    if (playback_start(player.playback, player.song) < 0) return 1;

    long done = 0;
    while (blocks < 0 ? player.playback.sample_counter <= PLAY_LIMIT : done < blocks) {
        synth_render(player.playback, player.block, BLOCK_FRAMES);
        ++done;
    }
    std::printf("channels %d\nblocks %ld\nframes %llu\n", channel_count(player.song), done,
                static_cast<unsigned long long>(player.playback.sample_counter));
    return 0;
}
