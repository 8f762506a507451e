// SPDX-License-Identifier: MIT
// Exit statuses of every songtool subcommand.
#pragma once

inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_SONG_OR_FILE = 1;  // a song or file problem; the message names the file
inline constexpr int STATUS_USAGE = 2;
// The reader of a pipe written to went away (render -o - | head): the
// program ends as SIGPIPE ends others, quietly, with the status a shell
// gives that, 128 + SIGPIPE.
inline constexpr int STATUS_BROKEN_PIPE = 141;
