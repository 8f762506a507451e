// SPDX-License-Identifier: MIT
// Renders the first second of a song as raw 16-bit little-endian stereo,
// through the C++ interface:
//   render_second_cpp [-o OUT] [SONG]
// SONG is a song file (the built-in song without one); without -o the sound
// goes to standard output. Diagnostics go to standard error.
#include <gp2xsynth/builtin_song.hpp>
#include <gp2xsynth/song.hpp>
#include <gp2xsynth/synth.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

int main(int argc, char **argv) {
    const char *out_name = argc > 2 && std::strcmp(argv[1], "-o") == 0 ? argv[2] : nullptr;
    if (out_name != nullptr) {
        argv += 2;
        argc -= 2;
    }
    const char *name = argc > 1 ? argv[1] : "builtin";
    auto song = std::make_unique<SynthSong>();  // large: the pattern store alone is 400 kB
    synth_init(*song, PLAYER_SAMPLE_RATE);
    SongReport report;
    const int errors = argc > 1 ? song_load_file(*song, name, &report)
                                : song_load_bytes(*song, builtin_song, builtin_song_length, &report);
    for (const Diagnostic &d : report.entries)
        std::fprintf(stderr, "%s:%d: %s: %s\n", name, d.line,
                     d.severity == SEVERITY_ERROR ? "error" : "warning", d.message.c_str());
    SynthPlayback play;
    std::vector<StereoFrame> frames(PLAYER_SAMPLE_RATE);
    if (errors != 0 || playback_start(play, *song) != 0 ||
        synth_render(play, frames.data(), PLAYER_SAMPLE_RATE) != 0) {
        std::fprintf(stderr, "%s: not rendered\n", name);
        return 1;
    }
    std::vector<unsigned char> bytes;  // low byte first, on any machine
    for (const StereoFrame &f : frames)
        for (const int16_t v : {f.left, f.right}) {
            bytes.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFFu));
            bytes.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
        }
    std::FILE *out = out_name != nullptr ? std::fopen(out_name, "wb") : stdout;
    bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) std::perror(out_name != nullptr ? out_name : "standard output");
    return ok ? 0 : 1;
}
