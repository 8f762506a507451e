// SPDX-License-Identifier: MIT
// "songtool info": what a composer wants to know about a song.
#pragma once

extern const char INFO_HELP[];

// argv[first..] are the options and the song. Returns the exit status.
int run_info(int argc, char **argv, int first);
