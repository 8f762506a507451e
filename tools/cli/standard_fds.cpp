// SPDX-License-Identifier: MIT
#include "tools/cli/standard_fds.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool open_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor: fd, since those below it are open.
        const int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (opened < 0) return false;
        if (opened != fd) {
            close(opened);
            return false;
        }
    }
    return true;
}
