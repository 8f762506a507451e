// songtool: render, check and describe songs on the host.
#pragma once

#include <cstdint>

// Exit statuses of every subcommand.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_SONG_OR_FILE = 1;  // a song or file problem; the message names the file
inline constexpr int STATUS_USAGE = 2;

inline constexpr int SONG_RATE = 44100;  // the player's sample rate
// The player's play time: it renders 4096-frame blocks while sample_counter
// is at most 8158500, which makes 1992 blocks.
inline constexpr uint64_t PLAY_FRAMES = uint64_t{1992} * 4096;
// --to-end stops a song that never ends after one hour.
inline constexpr uint64_t TO_END_LIMIT_FRAMES = uint64_t{3600} * SONG_RATE;

// Runs one command line (argv[0] is the program name) and returns its exit
// status. Reads and writes the process's standard streams; installs signal
// handlers only while a render runs and restores them afterwards, so it
// can be called repeatedly in one process.
int songtool_main(int argc, char **argv);
