// SPDX-License-Identifier: MIT
/* The system layer newlib's C library and libstdc++ call into. Only what
 * the player can reach does something; the rest reports that it is not
 * there. */
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

#include "oabi.h"

int _write(int fd, const void *buf, size_t n) { return (int)write(fd, buf, n); }

int _read(int fd, void *buf, size_t n) { return (int)oabi_result(OABI_CALL(OABI_READ, fd, buf, n)); }

int _close(int fd) { return close(fd); }

int _lseek(int fd, int offset, int whence) { return (int)oabi_result(OABI_CALL(OABI_LSEEK, fd, offset, whence)); }

/* abort() ends in these: the signal then comes from the kernel. */
int _getpid(void) { return (int)OABI_CALL(OABI_GETPID, 0, 0, 0); }

int _kill(int pid, int signal) { return (int)oabi_result(OABI_CALL(OABI_KILL, pid, signal, 0)); }

/* newlib's stat differs from the kernel's; no stream of the player needs
 * it, and without it stdio buffers as for a file. */
int _fstat(int fd, struct stat *st) {
    (void)fd;
    (void)st;
    errno = ENOSYS;
    return -1;
}

int _isatty(int fd) {
    (void)fd;
    errno = ENOTTY;
    return 0;
}

/* malloc's memory: the program break, moved with brk. brk answers the new
 * break, or the old one when it cannot move it; brk(0) asks where it is.
 * Asking each time keeps no state here. */
void *_sbrk(ptrdiff_t increment) {
    const long current = OABI_CALL(OABI_BRK, 0, 0, 0);
    if (increment == 0) return (void *)current;
    const long wanted = current + increment;
    if (OABI_CALL(OABI_BRK, wanted, 0, 0) != wanted) {
        errno = ENOMEM;
        return (void *)-1;
    }
    return (void *)current;
}

/* std::random_device would read it; the player has no use for it. */
int getentropy(void *buf, size_t n) {
    (void)buf;
    (void)n;
    errno = ENOSYS;
    return -1;
}
