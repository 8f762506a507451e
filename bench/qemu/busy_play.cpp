// SPDX-License-Identifier: MIT
// The busy channel-frames (bench/busy_count.hpp) of the span phase_play
// plays, with the same arguments: the built-in song's (or with "stress"
// "stress2" or "stress3" a stress song's) whole play time, or the number of blocks given last.
// Run apart from the counted runs, so that counting adds no instruction to
// them.
#include <cstdint>
#include <cstdio>
#include <memory>

#include "bench/busy_count.hpp"
#include "bench/qemu/count_song.hpp"
#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"

int main(int argc, char **argv) {
    CountArgs args;
    if (!parse_count_args(argc, argv, args)) {
        std::fprintf(stderr, "usage: busy_play [builtin|stress|stress2|stress3] [blocks 0..100000]\n");
        return 2;
    }
    const uint64_t frames = args.blocks < 0 ? PLAY_FRAMES : static_cast<uint64_t>(args.blocks) * BLOCK_FRAMES;
    auto song = std::make_unique<SynthSong>();
    synth_init(*song, PLAYER_SAMPLE_RATE);
    song_load(*song, args.song_text);
    BusyCount b;
    if (!count_busy(*song, frames, b)) return 1;
    std::printf("channels %d\nframes %llu\nbusy %llu\n", b.channels, static_cast<unsigned long long>(b.frames),
                static_cast<unsigned long long>(b.busy));
    return 0;
}
