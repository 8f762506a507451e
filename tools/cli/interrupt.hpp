// SPDX-License-Identifier: MIT
// Interruption while writing: on any signal sent to end it (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, ...) the program
// removes the temporary files it is writing (and a stems folder it made),
// says so and ends with status 1, so that no partial output is left and no
// existing file is touched. Standard output and devices are written in
// place; what already reached them stays.
#pragma once

#include <csignal>

// Installs the handlers (and ignores SIGPIPE and SIGXFSZ, so a closed pipe
// or a file size limit is a write error with a message rather than a
// silent death) for the signals at their default action. Balanced by
// interrupt_guard_remove, which restores what was there before.
void interrupt_guard_install();
void interrupt_guard_remove();

// Whether sig is one of the signals sent to end a process (SIGINT,
// SIGTERM, SIGUSR1, the real-time signals, ...): not a fault, not SIGPIPE.
bool signal_ends_program(int sig);

// Registers a path buffer for removal; it must stay valid and in place
// until forgotten. Register before creating the file, so there is no
// moment in which it exists unregistered.
void interrupt_remove_on_signal(char *path);
void interrupt_forget(const char *path);
// The same for a folder the program created (removed if empty).
void interrupt_remove_folder_on_signal(char *path);
void interrupt_forget_folder(const char *path);

// Every output is in place: a signal from here on (one held back during
// the commit, say) ends the program with success, status 0, saying so.
// Call with the signals held. interrupt_guard_remove clears it.
void interrupt_outputs_complete();

// Holds the signals back while files are put into place and forgotten.
struct SignalHold {
    sigset_t previous;
};
void signals_hold(SignalHold &h);
void signals_release(const SignalHold &h);
