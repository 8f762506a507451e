// SPDX-License-Identifier: MIT
/* The POSIX calls the player makes, on the old-ABI system calls. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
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
 * the programs use none but O_CLOEXEC, so the others are refused.
 * O_CLOEXEC is left out: Linux 2.4 has no such flag, and the programs
 * close their files before they start the menu. */
int open(const char *path, int flags, ...) {
    flags &= ~O_CLOEXEC;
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

void sync(void) { (void)OABI_CALL(OABI_SYNC, 0, 0, 0); }

/* Linux 2.4's sigaction of the old ABI takes its old_sigaction: handler,
 * a one-word mask, flags and a restorer, which returns from the handler
 * through sigreturn. newlib orders its own structure differently. */
struct kernel_sigaction {
    void (*handler)(int);
    unsigned long mask;
    unsigned long flags;
    void (*restorer)(void);
};
#define KERNEL_SA_RESTORER 0x04000000ul

/* The handler returns here: sigreturn puts back what the signal
 * interrupted. */
__attribute__((naked)) static void return_from_signal(void) { __asm__("swi %0" ::"i"(0x900000 + OABI_SIGRETURN)); }

int sigaction(int signal, const struct sigaction *act, struct sigaction *old) {
    struct kernel_sigaction k = {0}, was = {0};
    if (act != NULL) {
        k.handler = act->sa_handler;
        k.mask = (unsigned long)act->sa_mask;
        k.flags = KERNEL_SA_RESTORER;
        k.restorer = return_from_signal;
    }
    const int result = (int)oabi_result(OABI_CALL(OABI_SIGACTION, signal, act ? &k : NULL, &was));
    if (result == 0 && old != NULL) {
        old->sa_handler = was.handler;
        old->sa_mask = (sigset_t)was.mask;
        old->sa_flags = 0;
    }
    return result;
}

/* mmap2 takes six words, r0 to r5, and the offset in 4096-byte pages.
 * newlib's off_t is 32 bits: an offset from 2 GiB up (the handheld's
 * registers are at 3 GiB) comes as a negative number and is read back as
 * the unsigned one it stands for. */
void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) {
    if ((offset & 4095) != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    register long r0 __asm__("r0") = (long)address;
    register long r1 __asm__("r1") = (long)length;
    register long r2 __asm__("r2") = protection;
    register long r3 __asm__("r3") = flags;
    register long r4 __asm__("r4") = fd;
    register long r5 __asm__("r5") = (long)((unsigned long)offset >> 12);
    __asm__ __volatile__("swi %[nr]"
                         : "+r"(r0)
                         : [nr] "i"(0x900000 + OABI_MMAP2), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5)
                         : "memory", "cc");
    if (r0 < 0 && r0 >= -4095) {
        errno = (int)-r0;
        return MAP_FAILED;
    }
    return (void *)r0;
}

int munmap(void *address, size_t length) { return (int)oabi_result(OABI_CALL(OABI_MUNMAP, address, length, 0)); }
