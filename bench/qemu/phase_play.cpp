// The player's work without the sound device: start-up and the built-in
// song's loading (which renders every instrument, in software floating
// point on the handheld), then blocks of BLOCK_FRAMES frames rendered as
// the player renders them: the whole play time by default, or the number
// of blocks given as the only argument. Run with 0 blocks it is the load
// phase alone; the instructions of a run with N blocks minus those of a
// run with 0 are the cost of N blocks of playback.
//
// Prints the size of the work, so that a count can be divided by it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gp2xsynth/builtin_song.hpp"
#include "gp2xsynth/song.hpp"
#include "gp2xsynth/synth.hpp"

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
    long blocks = -1;  // -1: the player's play time
    if (argc > 1) {
        char *end = nullptr;
        blocks = std::strtol(argv[1], &end, 10);
        if (*end != '\0' || blocks < 0 || blocks > 100000) {
            std::fprintf(stderr, "usage: phase_play [blocks 0..100000]\n");
            return 2;
        }
    }
    synth_init(player.song, PLAYER_SAMPLE_RATE);
    song_load(player.song, builtin_song);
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
