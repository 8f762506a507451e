// SPDX-License-Identifier: MIT
// The song text before it is read line by line: compaction, the split into
// lines, and a tokenizer with strtok's rules but its cursor in plain sight,
// so two texts can be read at once (by two engines in one process).
#pragma once

#include "lib/model/song_record.hpp"

// A token cursor: the text still to be read, or null once it is used up.
struct Tokenizer {
    char *rest = nullptr;
};

// strtok's rules on t.rest: skip leading delimiters, return the run of
// non-delimiters that follows (null when none is left), overwrite the
// delimiter that ends it with a NUL and continue after it.
char *next_token(Tokenizer &t, const char *delimiters);

// Deletes every space and carriage return in place and ends the text with
// a NUL. Returns the 1-based line of the first carriage return that is not
// part of a line end (one that joins two lines), or 0 when there is none.
int compact_text(char *text);

struct SongLine {
    char *text;  // NUL-terminated, never empty
    int number;  // 1-based line in the original text (blank lines count)
};

struct SongLines {
    SongLine line[MAX_SONG_LINES];
    int count = 0;          // lines stored, at most MAX_SONG_LINES
    int first_ignored = 0;  // line number of the first non-empty line beyond them; 0 = none
};

// Splits a compacted text at line feeds. Empty lines vanish; the first
// MAX_SONG_LINES non-empty lines are stored, and the rest of the text is
// left as it is (only the start of the next line is looked for).
void split_lines(char *text, SongLines &lines);
