// The song compiled into the player: writable, because the loader edits the
// text in place, and NUL-terminated.
#pragma once

extern char builtin_song[];
extern const unsigned builtin_song_length;  // characters before the NUL
