// SPDX-License-Identifier: MIT
// "songtool check": a song's errors and warnings in the form editors read.
#pragma once

extern const char CHECK_HELP[];

// argv[first..] are the options and songs. Returns the exit status.
int run_check(int argc, char **argv, int first);

struct ArgReader;
struct Arg;
// Reads the value of "--bar N" (steps of a bar, 1..MAX_BAR_STEPS) into
// bar; prints a usage message and returns false when it is no such number.
bool parse_bar_option(ArgReader &r, const Arg &a, const char *command, int &bar);
