// SPDX-License-Identifier: MIT
// The terminal while playing: keys one at a time, no echo, and the
// settings put back on every exit, a signal included; and the signals that
// stop playing, turned into a byte on a pipe the main loop waits on.
#pragma once

#include <csignal>
#include <string>
#include <termios.h>

struct Terminal {
    bool active = false;  // standard input and error are a terminal, now in key mode
    int fd = -1;          // standard input
    termios saved{};
    termios keys{};  // key mode, put back after a stop
};

// Key mode when standard input and standard error are both terminals;
// otherwise leaves t inactive. Ctrl-C arrives as a key (byte 3).
void terminal_begin(Terminal &t);
// Puts the saved settings back (and shows the cursor). Safe to repeat.
void terminal_end(Terminal &t);

// Handlers, for the signals at their default action: every signal that
// ends the program (signal_ends_program, and SIGPIPE and SIGXFSZ, which
// the sound library's writes may raise) puts the terminal back at once,
// then wakes the main loop through the pipe; a second one ends the
// program there. SIGTSTP puts the terminal back before the program stops,
// SIGCONT puts key mode back (when the program is in the foreground).
// Returns the pipe's read end, or -1.
int stop_signals_install(const Terminal &t);
void stop_signals_remove();
// The signal that arrived to end the program, or 0.
int stop_signal_seen();
// True once after the program went on from a stop: the screen is the
// shell's meanwhile, so the status is drawn anew.
bool terminal_continued();
// The signals the main loop takes; other threads block them (all but
// SIGPIPE and SIGXFSZ, which go to the thread that writes).
sigset_t stop_signal_set();
// "SIGTERM", or "signal 40" where the name is not known.
std::string signal_name(int sig);
