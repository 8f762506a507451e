// SPDX-License-Identifier: MIT
// The command line of "songtool render" and "songtool play".
#pragma once

#include <cstdint>
#include <string>

#include "lib/play/playback.hpp"
#include "lib/facts/default_length.hpp"
#include "tools/output/output_format.hpp"

struct RenderOptions {
    const char *song = nullptr;    // null: the built-in song; "-": standard input
    const char *output = nullptr;  // null: the default name
    OutputFormat format = FORMAT_AUTO;
    bool to_end = false;                  // --to-end: the built-in song to its end too; a length is a limit
    bool length_given = false;            // --frames or --seconds
    uint64_t length = 0;                  // frames to write (a limit with --to-end)
    uint64_t start = 0;                   // frames dropped from the front
    bool start_in_steps = false;          // --start as bar.beat.step: start_step, made frames once the song is read
    uint64_t start_step = 0;              // 0-based step (bars of 16, beats of 4)
    uint64_t loops = DEFAULT_LOOPS;       // passes of each loop in a song that loops
    uint64_t fade = DEFAULT_FADE_FRAMES;  // frames of the fade after them
    bool fade_given = false;              // --fade: also fades a looping song cut by a length
    bool solo_given = false;
    uint32_t solo = 0;  // bit j: channel j
    uint32_t mute = 0;
    const char *stems = nullptr;  // folder for the per-channel files
    bool gain_given = false;      // --gain
    double gain_db = 0;
    bool normalize = false;  // --normalize: the peak to -1 dBFS
    bool quiet = false;
    bool help = false;
};

struct LoadedSong;
// With --start given as bar.beat.step, sets start to the frame of that
// step in the loaded song. Returns STATUS_OK, or prints why and returns
// STATUS_USAGE when the start is beyond the ceiling.
int resolve_start(RenderOptions &o, const LoadedSong &song, const char *command);

// What "songtool play" adds to render's options (and it has no -o,
// --format, --stems, --gain or --normalize).
struct PlayExtras {
    const char *device = nullptr;  // ALSA device; null: "default"
    bool watch = false;            // reload the song when its file is saved
};

// render --help, with the table of formats.
std::string render_help();

// Reads argv[first..]: render's options, or with play play's. Returns
// STATUS_OK, or STATUS_USAGE after a message.
int parse_render_options(int argc, char **argv, int first, RenderOptions &o, PlayExtras *play = nullptr);

// "songs/tune.txt" gives "tune.wav" (in the current folder), the built-in
// song "builtin.wav".
std::string default_output_name(const char *song);
