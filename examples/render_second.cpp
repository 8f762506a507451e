// SPDX-License-Identifier: MIT
// Renders the first second of a song as raw 16-bit little-endian stereo,
// through the C++ interface:
//   render_second_cpp [-o OUT] [SONG]
// in any order. SONG is a song file (the built-in song without one);
// without -o the sound goes to standard output, which must not be a
// terminal. Diagnostics go to standard error.
#include <gp2xsynth/gp2xsynth.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static int usage() {
    std::fputs("usage: render_second_cpp [-o OUT] [SONG]\n", stderr);
    return 2;
}

int main(int argc, char **argv) {
    const char *out_name = nullptr, *song_name = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            out_name = argv[++i];
        else if (argv[i][0] == '-' || song_name != nullptr)
            return usage();
        else
            song_name = argv[i];
    }
    // Raw samples would only garble the terminal.
    if (out_name == nullptr && isatty(STDOUT_FILENO)) {
        std::fputs("render_second_cpp: standard output is a terminal: give -o OUT, or pipe it (| aplay -f cd)\n",
                   stderr);
        return 2;
    }
    const char *name = song_name != nullptr ? song_name : "builtin";
    std::vector<unsigned char> bytes;  // low byte first, on any machine
    try {
        const gp2xsynth::Song song =
            song_name != nullptr ? gp2xsynth::Song::from_file(song_name) : gp2xsynth::Song::builtin();
        for (const gp2xsynth::Diagnostic &d : song.diagnostics())
            std::fprintf(stderr, "%s:%d: %s: %s\n", name, d.line, d.error ? "error" : "warning", d.message.c_str());
        if (song.errors() > 0) {
            std::fprintf(stderr, "%s: not rendered\n", name);
            return 1;
        }
        gp2xsynth::Playback play(song);
        for (const int16_t v : play.render(GP2XSYNTH_SAMPLE_RATE)) {
            bytes.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) & 0xFFu));
            bytes.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
        }
    } catch (const gp2xsynth::Error &e) {
        std::fprintf(stderr, "%s: not rendered: %s\n", name, e.what());
        return 1;
    }
    std::FILE *out = out_name != nullptr ? std::fopen(out_name, "wb") : stdout;
    bool ok = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) std::perror(out_name != nullptr ? out_name : "standard output");
    return ok ? 0 : 1;
}
