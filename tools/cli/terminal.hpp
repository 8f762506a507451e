// SPDX-License-Identifier: MIT
// The terminal while playing: keys one at a time, no echo, and the
// settings put back on every exit, a signal included; and the signals that
// stop playing, turned into a byte on a pipe the main loop waits on.
#pragma once

#include <termios.h>

struct Terminal {
    bool active = false;  // standard input and error are a terminal, now in key mode
    int fd = -1;          // standard input
    termios saved{};
};

// Key mode when standard input and standard error are both terminals;
// otherwise leaves t inactive. Ctrl-C arrives as a key (byte 3).
void terminal_begin(Terminal &t);
// Puts the saved settings back (and shows the cursor). Safe to repeat.
void terminal_end(Terminal &t);

// Handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT (where they have their
// default action): each puts the terminal back at once, then wakes the
// main loop through the pipe. Returns the pipe's read end, or -1.
int stop_signals_install(const Terminal &t);
void stop_signals_remove();
// The signal that arrived, or 0.
int stop_signal_seen();
