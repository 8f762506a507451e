// SPDX-License-Identifier: MIT
/* The POSIX calls the player makes, on the old-ABI system calls. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "oabi.h"

/* execl's arguments, the path's name included. */
#define MAX_EXEC_ARGS 16

long oabi_result(long raw) {
    if (raw < 0 && raw >= -4095) {
        errno = (int)-raw;
        return -1;
    }
    return raw;
}

/* The access modes, O_RDONLY 0, O_WRONLY 1 and O_RDWR 2, are Linux's
 * numbers in newlib too; newlib numbers the other flags differently, and
 * the player uses none, so they are refused. */
int open(const char *path, int flags, ...) {
    if ((flags & ~O_ACCMODE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return (int)oabi_result(OABI_CALL(OABI_OPEN, path, flags, 0));
}

/* The requests the player makes take a pointer to an int. */
int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return (int)oabi_result(OABI_CALL(OABI_IOCTL, fd, request, arg));
}

ssize_t write(int fd, const void *buf, size_t n) { return (ssize_t)oabi_result(OABI_CALL(OABI_WRITE, fd, buf, n)); }

int close(int fd) { return (int)oabi_result(OABI_CALL(OABI_CLOSE, fd, 0, 0)); }

int chdir(const char *path) { return (int)oabi_result(OABI_CALL(OABI_CHDIR, path, 0, 0)); }

int execve(const char *path, char *const argv[], char *const envp[]) {
    return (int)oabi_result(OABI_CALL(OABI_EXECVE, path, argv, envp));
}

/* execve with this process's environment. */
int execl(const char *path, const char *arg, ...) {
    char *args[MAX_EXEC_ARGS + 1];
    int count = 0;
    va_list ap;
    va_start(ap, arg);
    for (const char *a = arg; a != NULL; a = va_arg(ap, const char *)) {
        if (count == MAX_EXEC_ARGS) {
            va_end(ap);
            errno = E2BIG;
            return -1;
        }
        args[count++] = (char *)a;
    }
    va_end(ap);
    args[count] = NULL;
    return execve(path, args, environ);
}

void _exit(int status) {
    for (;;) OABI_CALL(OABI_EXIT, status, 0, 0);
}
