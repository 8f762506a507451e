// SPDX-License-Identifier: MIT
// The song the counted programs play, and the arguments they share:
// an optional song name (builtin, the default, stress, or stress2, the
// stress song of format 2) and an optional number of blocks. The stress
// songs' texts are compiled in (stress_song_text.cpp and
// stress_song2_text.cpp, made by CMakeLists.txt from bench/),
// since the programs run under qemu and should not depend on where they
// are started.
#pragma once

struct CountArgs {
    const char *song_text = nullptr;
    long blocks = -1;  // -1: the player's play time
};

// Reads "[builtin|stress|stress2] [blocks 0..100000]"; false on anything else.
bool parse_count_args(int argc, char **argv, CountArgs &out);
