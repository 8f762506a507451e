// SPDX-License-Identifier: MIT
// The built-in song: the one the player plays on the handheld, and the
// song songtool takes when none is named. NUL-terminated.
#pragma once

extern const char builtin_song[];
extern const unsigned builtin_song_length;  // characters before the NUL
