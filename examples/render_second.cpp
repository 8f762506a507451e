// SPDX-License-Identifier: MIT
// Renders the first second of a song as raw 16-bit little-endian stereo,
// through the C++ interface:
//   render_second_cpp [-o OUT] [SONG]
// in any order. SONG is a song file (the built-in song without one);
// without -o the sound goes to standard output, which must not be a
// terminal. Diagnostics go to standard error.
#include <gp2xsynth/builtin_song.hpp>
#include <gp2xsynth/song.hpp>
#include <gp2xsynth/synth.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

static int usage() {
    std::fputs("usage: render_second_cpp [-o OUT] [SONG]\n", stderr);
    return 2;
}

int main(int argc, char **argv) {
    const char *out_name = nullptr, *song_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) out_name = argv[++i];
        else if (argv[i][0] == '-' || song_name != nullptr) return usage();
        else song_name = argv[i];
    }
    // Raw samples would only garble the terminal.
    if (out_name == nullptr && isatty(STDOUT_FILENO)) {
        std::fputs("render_second_cpp: standard output is a terminal: give -o OUT, or pipe it (| aplay -f cd)\n",
                   stderr);
        return 2;
    }
    const char *name = song_name != nullptr ? song_name : "builtin";
    auto song = std::make_unique<SynthSong>();  // large: the pattern store alone is 400 kB
    synth_init(*song, PLAYER_SAMPLE_RATE);
    SongReport report;
    const int errors = song_name != nullptr ? song_load_file(*song, name, &report)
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
