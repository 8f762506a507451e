// SPDX-License-Identifier: MIT
// The picture the jukebox shows, 320 x 240 RGB565, drawn into memory with
// a small built-in font; only the rows that changed since the last flush
// go to the frame buffer, so a frame is a few short writes rather than a
// full redraw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int SCREEN_WIDTH = 320;
inline constexpr int SCREEN_HEIGHT = 240;
inline constexpr int GLYPH_WIDTH = 6;   // 5 columns of the glyph and a space
inline constexpr int GLYPH_HEIGHT = 8;  // 7 rows and a space

// RGB565: red in bits 11..15, green 5..10, blue 0..4.
constexpr uint16_t rgb565(int r, int g, int b) {
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

struct Screen {
    std::vector<uint16_t> pixels = std::vector<uint16_t>(SCREEN_WIDTH * SCREEN_HEIGHT, 0);  // to be shown
    std::vector<uint16_t> shown = std::vector<uint16_t>(SCREEN_WIDTH * SCREEN_HEIGHT, 0);   // as last flushed
    int dirty_first = 0;            // rows drawn into since the last flush: [dirty_first, dirty_end)
    int dirty_end = SCREEN_HEIGHT;  // all of them at first
    bool whole = true;              // the first flush takes every row: the frame buffer held something else
};

void fill_rect(Screen &s, int x, int y, int w, int h, uint16_t color);

// Text in the built-in font (printable ASCII; lower case shown as upper
// case, other characters as "?"), cut at the right edge; each character
// cell's background is filled.
void draw_text(Screen &s, int x, int y, const std::string &text, uint16_t fg, uint16_t bg);

// One run of changed rows: [first, first + rows).
struct RowRun {
    int first;
    int rows;
};

// The runs of rows that differ from what was last flushed (among those
// drawn into), which are then taken as shown.
std::vector<RowRun> screen_flush(Screen &s);
