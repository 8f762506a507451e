// SPDX-License-Identifier: MIT
/* System calls of the old ARM ABI, as Linux 2.4 on the GP2X takes them:
 * the call's number is in the instruction itself, swi 0x900000 + N, its
 * arguments in r0 to r2 and the result in r0, where -4095 to -1 stand for
 * -errno. The kernel keeps every other register. */
#ifndef GP2X_OABI_H
#define GP2X_OABI_H

/* Linux's ARM system call numbers (the same as i386's for these). */
enum {
    OABI_EXIT = 1,
    OABI_READ = 3,
    OABI_WRITE = 4,
    OABI_OPEN = 5,
    OABI_CLOSE = 6,
    OABI_EXECVE = 11,
    OABI_CHDIR = 12,
    OABI_LSEEK = 19,
    OABI_GETPID = 20,
    OABI_SYNC = 36,
    OABI_KILL = 37,
    OABI_BRK = 45,
    OABI_IOCTL = 54,
    OABI_MUNMAP = 91,
    OABI_SIGACTION = 67,
    OABI_SIGRETURN = 119,
    OABI_GETDENTS = 141,
    OABI_MMAP2 = 192
};

/* One call with up to three word arguments; the raw result. The number
 * must be a constant: it is encoded into the swi. */
#define OABI_CALL(number, a, b, c)                                               \
    __extension__({                                                              \
        register long r0_ __asm__("r0") = (long)(a);                             \
        register long r1_ __asm__("r1") = (long)(b);                             \
        register long r2_ __asm__("r2") = (long)(c);                             \
        __asm__ __volatile__("swi %[nr]"                                         \
                             : "+r"(r0_)                                         \
                             : [nr] "i"(0x900000 + (number)), "r"(r1_), "r"(r2_) \
                             : "memory", "cc");                                  \
        r0_;                                                                     \
    })

/* The raw result as the C library reports it: -1 with errno set for an
 * error. The kernel's errno numbers below 35 (EINTR, ENOENT, ENOTTY, ...)
 * are newlib's too. */
long oabi_result(long raw);

#endif
