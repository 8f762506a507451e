// SPDX-License-Identifier: MIT
// songtool's entry point; everything else is in songtool_core.
#include <csignal>
#include <cstdio>

#include "tools/cli/songtool.hpp"
#include "tools/cli/standard_fds.hpp"
#include "tools/cli/status.hpp"

int main(int argc, char **argv) {
    // Before anything is opened.
    if (!open_standard_fds()) {
        std::fputs("songtool: cannot open /dev/null for a closed standard descriptor\n", stderr);
        return STATUS_SONG_OR_FILE;
    }
    const int status = songtool_main(argc, argv);
    if (status == STATUS_BROKEN_PIPE) {
        // Ended by the signal itself, as a shell and its pipeline expect.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        std::raise(SIGPIPE);
    }
    return status;
}
