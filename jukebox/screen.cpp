// SPDX-License-Identifier: MIT
#include "jukebox/screen.hpp"

#include <algorithm>
#include <cstring>

#include "jukebox/font.hpp"

namespace {

// Draws into pixels and works out which rows differ from shown. Drawing is clipped to the screen
// and widens a single range of dirty rows; screen_flush compares the rows in that range, joins
// changed neighbours into runs and copies them to shown. The caller has to write out the runs it
// gets, since the next flush takes those rows as already on screen.
void touch_rows(Screen &s, int first, int end) {
    s.dirty_first = std::min(s.dirty_first, first);
    s.dirty_end = std::max(s.dirty_end, end);
}

bool row_changed(const Screen &s, int y) {
    const size_t at = static_cast<size_t>(y) * SCREEN_WIDTH;
    return std::memcmp(&s.pixels[at], &s.shown[at], SCREEN_WIDTH * sizeof(uint16_t)) != 0;
}

}  // namespace

void fill_rect(Screen &s, int x, int y, int w, int h, uint16_t color) {
    const int x0 = std::max(x, 0), x1 = std::min(x + w, SCREEN_WIDTH);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, SCREEN_HEIGHT);
    // Leaving here keeps a rectangle wholly off the screen from widening the dirty range.
    if (x0 >= x1 || y0 >= y1) return;
    for (int row = y0; row < y1; ++row) {
        uint16_t *line = &s.pixels[static_cast<size_t>(row) * SCREEN_WIDTH];
        std::fill(line + x0, line + x1, color);
    }
    touch_rows(s, y0, y1);
}

void draw_text(Screen &s, int x, int y, const std::string &text, uint16_t fg, uint16_t bg) {
    for (char c : text) {
        // A cell at x = 314 still fits; one at 315 ends the text.
        if (x + GLYPH_WIDTH > SCREEN_WIDTH) break;
        // A cell that starts left of the screen is skipped whole, not cut.
        if (x < 0) {
            x += GLYPH_WIDTH;
            continue;
        }
        // This also marks the rows dirty, which covers the glyph pixels set directly below.
        fill_rect(s, x, y, GLYPH_WIDTH, GLYPH_HEIGHT, bg);
        const uint8_t *rows = glyph(c);
        for (int r = 0; r < FONT_ROWS; ++r) {
            const int row = y + r;
            if (row < 0 || row >= SCREEN_HEIGHT) continue;
            for (int col = 0; col < 5; ++col)
                if (rows[r] & (0x10 >> col))
                    s.pixels[static_cast<size_t>(row) * SCREEN_WIDTH + static_cast<size_t>(x + col)] = fg;
        }
        x += GLYPH_WIDTH;
    }
}

std::vector<RowRun> screen_flush(Screen &s) {
    std::vector<RowRun> runs;
    for (int y = s.dirty_first; y < s.dirty_end; ++y) {
        if (!s.whole && !row_changed(s, y)) continue;
        // Changed rows 3, 4 and 7 give the runs {3, 2} and {7, 1}.
        if (!runs.empty() && runs.back().first + runs.back().rows == y)
            ++runs.back().rows;
        else
            runs.push_back({y, 1});
        const size_t at = static_cast<size_t>(y) * SCREEN_WIDTH;
        std::memcpy(&s.shown[at], &s.pixels[at], SCREEN_WIDTH * sizeof(uint16_t));
    }
    // An empty range: the next touch_rows replaces both bounds through its min and max.
    s.dirty_first = SCREEN_HEIGHT;
    s.dirty_end = 0;
    s.whole = false;
    return runs;
}
