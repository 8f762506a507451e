// SPDX-License-Identifier: MIT
/* The process entry Linux starts: it calls newlib's and the C++ runtime's
 * initialisers, then main, then exit. */
#include <stdlib.h>
#include <unistd.h>

extern int main(int argc, char **argv, char **envp);
extern void __libc_init_array(void);
extern void __libc_fini_array(void);
void gp2x_start(long *stack) __attribute__((noreturn, used));

/* Linux leaves sp at argc, followed by argv[0..argc-1], a null, the
 * environment, a null, and the auxiliary vector. The calls below want sp
 * 8-byte aligned (AAPCS); fp is cleared to end the frame chain. */
__attribute__((naked, noreturn)) void _start(void) {
    __asm__(
        "mov r0, sp\n\t"
        "bic sp, sp, #7\n\t"
        "mov fp, #0\n\t"
        "bl gp2x_start\n\t");
}

void gp2x_start(long *stack) {
    const int argc = (int)stack[0];
    char **argv = (char **)(stack + 1);
    char **envp = argv + argc + 1;
    environ = envp; /* newlib's, which execl hands on */
    __libc_init_array();
    atexit(__libc_fini_array);
    exit(main(argc, argv, envp));
}
