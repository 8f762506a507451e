// The player's work without the sound device: engine start-up and the
// built-in song's loading (which renders every instrument, in software
// floating point on the handheld), then blocks of BLOCK_FRAMES frames
// rendered as the player renders them: the whole play time by default, or
// the number of blocks given as the only argument. Run with 0 blocks it is
// the load phase alone; the instructions of a run with N blocks minus those
// of a run with 0 are the cost of N blocks of playback.
//
// Prints the size of the work, so that a count can be divided by it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "builtin_song.hpp"
#include "engine/synth.hpp"
#include "song/song.hpp"

namespace {

constexpr uint64_t PLAY_LIMIT = 8158500;  // the player's: 1992 blocks
SynthState engine;
StereoFrame block[BLOCK_FRAMES];

}  // namespace

int main(int argc, char **argv) {
    long blocks = -1;  // -1: the player's play time
    if (argc > 1) {
        char *end = nullptr;
        blocks = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || blocks < 0 || blocks > 100000) {
            std::fprintf(stderr, "usage: phase_play [blocks 0..100000]\n");
            return 2;
        }
    }
    synth_init(engine, 44100);
    song_load(engine, builtin_song);

    long done = 0;
    while (blocks < 0 ? engine.sample_counter <= PLAY_LIMIT : done < blocks) {
        synth_render(engine, block, BLOCK_FRAMES);
        ++done;
    }
    std::printf("channels %d\nblocks %ld\nframes %llu\n", channel_count(engine), done,
                static_cast<unsigned long long>(engine.sample_counter));
    return 0;
}
