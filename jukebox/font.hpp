// SPDX-License-Identifier: MIT
// The jukebox's built-in bitmap font.
#pragma once

#include <cstdint>

inline constexpr char FONT_FIRST = ' ';
inline constexpr char FONT_LAST = '_';
inline constexpr int FONT_ROWS = 7;

// The 7 rows of a character's glyph, bit 4 the leftmost of 5 columns.
const uint8_t *glyph(char c);
