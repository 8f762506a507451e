// SPDX-License-Identifier: MIT
// The live status of "songtool play" on the terminal (standard error):
// position and length, each track's pattern, a level meter with a clip
// mark, the muted and soloed channels. Messages go above it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/play/play_engine.hpp"

struct StatusView {
    std::string song;
    uint64_t position = 0;  // the frame heard now
    uint64_t length = 0;    // the end of the play
    bool paused = false;
    bool ended = false;  // at the end, waiting for a save (--watch)
    int channels = 0;
    uint32_t mute = 0, solo = 0;  // bit j: channel j
    uint64_t underruns = 0;
    NowPlaying now{};
    int tempo = 0;                 // bpm; 0 = none
    int32_t samples_per_step = 0;  // the song's, for the step heard now
    std::string pending;           // an "m N" or "s N" being typed: "m 2"
};

struct StatusScreen {
    int lines = 0;                       // lines of status drawn below the messages
    int width = 80;                      // the terminal's width
    PlayClock::time_point clip_until{};  // the clip mark stays a second
};

void status_draw(StatusScreen &screen, const StatusView &v);
// A line above the status (the status is drawn again by the next draw).
void status_message(StatusScreen &screen, const std::string &line);
// Takes the status off the screen.
void status_clear(StatusScreen &screen);
// Takes the status off the screen and leaves one line in its place: where
// the play stopped, in the forms --start takes.
void status_leave(StatusScreen &screen, const StatusView &v);

// The step heard at a frame of the song (0 before the first) and its
// place in bars of 16 steps, "3.2.1"; "" without a tempo.
std::string step_position(uint64_t frame, int32_t samples_per_step);
// The status lines for a terminal `width` columns wide, none longer than
// width - 1 (for the tests).
std::vector<std::string> status_text(StatusScreen &screen, const StatusView &v);
