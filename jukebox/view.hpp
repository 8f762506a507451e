// SPDX-License-Identifier: MIT
// What the jukebox's screen shows: the song's name and number, its
// position and length, pause and volume, the tracks' positions as a small
// arrangement, a level meter per side, a message line and the keys. Each
// part is drawn again only when what it shows has changed.
#pragma once

#include <cstdint>
#include <string>

#include "jukebox/screen.hpp"
#include "lib/model/song_record.hpp"

struct ViewState {
    std::string title;  // the song's name
    int number = 0;     // 1-based, of count
    int count = 0;
    uint64_t position = 0;  // frames from the song's start
    uint64_t length = 0;    // frames, when known
    bool length_known = false;
    bool paused = false;
    int volume = 0;                       // 0..100
    int channels = 0;                     // tracks shown, 0..29
    int entries[CHANNEL_SLOTS] = {};      // pattern entries of each track before its end or loop
    int track_pos[CHANNEL_SLOTS] = {};    // the entry playing; -1 before the first, entries after the end
    int level_left = 0, level_right = 0;  // peak of the last block, 0..16384
    std::string message;                  // an error line, or ""
};

struct View {
    ViewState shown;
    bool drawn = false;  // the fixed parts and every part once
};

// m:ss of a frame count at 44100 Hz (h:mm:ss from an hour).
std::string clock_text(uint64_t frames);

// Draws what changed since the last call.
void view_draw(View &v, Screen &s, const ViewState &now);
