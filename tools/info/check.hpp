// SPDX-License-Identifier: MIT
// "songtool check": a song's errors and warnings in the form editors read.
#pragma once

extern const char CHECK_HELP[];

// argv[first..] are the options and songs. Returns the exit status.
int run_check(int argc, char **argv, int first);
