// The busy channel-frames (bench/busy_count.hpp) of the span phase_play
// plays: the built-in song's whole play time, or the number of blocks given
// as the only argument. Run apart from the counted runs, so that counting
// adds no instruction to them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/busy_count.hpp"
#include "gp2xsynth/builtin_song.hpp"
#include "gp2xsynth/song.hpp"
#include "gp2xsynth/synth.hpp"

int main(int argc, char **argv) {
    uint64_t frames = PLAY_FRAMES;
    if (argc > 1) {
        char *end = nullptr;
        const long blocks = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || blocks < 0 || blocks > 100000) {
            std::fprintf(stderr, "usage: busy_play [blocks 0..100000]\n");
            return 2;
        }
        frames = static_cast<uint64_t>(blocks) * BLOCK_FRAMES;
    }
    auto song = std::make_unique<SynthSong>();
    synth_init(*song, PLAYER_SAMPLE_RATE);
    song_load(*song, builtin_song);
    BusyCount b;
    if (!count_busy(*song, frames, b)) return 1;
    std::printf("channels %d\nframes %llu\nbusy %llu\n", b.channels, static_cast<unsigned long long>(b.frames),
                static_cast<unsigned long long>(b.busy));
    return 0;
}
