// SPDX-License-Identifier: MIT
#include "bench/qemu/count_song.hpp"

#include <cstdlib>
#include <cstring>

#include "lib/text/builtin_song.hpp"

// Turns a command line into a song text and a block count: an optional song name is taken first,
// then an optional number, and anything left over fails the parse.
extern const char stress_song_text[];
extern const char stress_song2_text[];
extern const char stress_song3_text[];

namespace {

bool parse_blocks(const char *text, long &blocks) {
    char *end = nullptr;
    blocks = std::strtol(text, &end, 10);
    // An empty argument would otherwise pass as 0, since strtol stops at once on the terminator;
    // "12x" fails on the x, and an overflowing number is clamped beyond the range.
    return *text != '\0' && *end == '\0' && blocks >= 0 && blocks <= 100000;
}

}  // namespace

bool parse_count_args(int argc, char **argv, CountArgs &out) {
    out.song_text = builtin_song;
    out.blocks = -1;
    int next = 1;
    if (next < argc && std::strcmp(argv[next], "builtin") == 0) {
        ++next;
    } else if (next < argc && std::strcmp(argv[next], "stress") == 0) {
        out.song_text = stress_song_text;
        ++next;
    } else if (next < argc && std::strcmp(argv[next], "stress2") == 0) {
        out.song_text = stress_song2_text;
        ++next;
    } else if (next < argc && std::strcmp(argv[next], "stress3") == 0) {
        out.song_text = stress_song3_text;
        ++next;
    }
    // An unknown song name is not skipped above, so it lands here and fails as a number.
    if (next < argc && !parse_blocks(argv[next++], out.blocks)) return false;
    return next == argc;
}
