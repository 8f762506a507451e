// SPDX-License-Identifier: MIT
// Building the loader's report: entries, counts, and song words quoted so
// a musician can find them.
#pragma once

#include <string>
#include <vector>

#include "lib/text/song.hpp"

// Adds an entry and counts it. Running out of memory for the entry still
// counts it, so the number of errors stays true.
void report_error(SongReport &r, int line, const std::string &message);
void report_warning(SongReport &r, int line, const std::string &message);

// A word of the song in double quotes, shortened to its first 24
// characters ("..." marks the cut, never inside a character). UTF-8 that
// shows is kept as it is ("zwölf"); a tab is written \t, and control and
// invisible characters (a non-breaking or zero-width space, a direction
// mark) and bytes that are not UTF-8 as \xNN for each byte, so they show.
std::string quoted(const char *word);

// Words listed in a message: "a", "a or b", "a, b and c", with `last`
// ("and", "or") before the final one.
std::string word_list(const std::vector<const char *> &words, const char *last);
