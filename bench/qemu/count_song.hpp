// SPDX-License-Identifier: MIT
// The song the counted programs play, and the arguments they share:
// an optional song name (builtin, the default, or stress) and an optional
// number of blocks. The stress song's text is compiled in
// (stress_song_text.cpp, made by CMakeLists.txt from bench/stress_song.txt),
// since the programs run under qemu and should not depend on where they
// are started.
#pragma once

struct CountArgs {
    const char *song_text = nullptr;
    long blocks = -1;  // -1: the player's play time
};

// Reads "[builtin|stress] [blocks 0..100000]"; false on anything else.
bool parse_count_args(int argc, char **argv, CountArgs &out);
