// The player's work and memory without the sound device: start-up, the
// built-in song's loading, and its whole play time rendered into one
// static block, as the player renders it. For /usr/bin/time -v (peak
// resident memory); prints a checksum of the stream so the work cannot be
// left out.
#include <cstdint>
#include <cstdio>

#include "builtin_song.hpp"
#include "engine/synth.hpp"
#include "song/song.hpp"

namespace {

constexpr uint64_t PLAY_LIMIT = 8158500;  // the player's: 1992 blocks
SynthState engine;
StereoFrame block[BLOCK_FRAMES];

}  // namespace

int main() {
    synth_init(engine, 44100);
    song_load(engine, builtin_song);
    uint32_t sum = 0;
    do {
        synth_render(engine, block, BLOCK_FRAMES);
        for (const StereoFrame &f : block)
            sum = sum * 31u + static_cast<uint16_t>(f.left) * 65537u + static_cast<uint16_t>(f.right);
    } while (engine.sample_counter <= PLAY_LIMIT);
    std::printf("frames %llu checksum %08x\n", static_cast<unsigned long long>(engine.sample_counter),
                static_cast<unsigned>(sum));
    return 0;
}
