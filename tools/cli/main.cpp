// SPDX-License-Identifier: MIT
// songtool's entry point; everything else is in songtool_core.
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
    return songtool_main(argc, argv);
}
