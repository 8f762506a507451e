// SPDX-License-Identifier: MIT
/* Preloaded into songtool by the stems tests: at the Nth call
 * (SONGTOOL_KILL_AT=N) that gives a file a name or moves one (link, linkat,
 * rename, renameat, renameat2), the process sends itself a signal
 * (SONGTOOL_KILL_SIGNAL, SIGKILL by default) before the call is made, so a
 * test can stop a commit between any two of its steps. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Calls seen so far: the count must outlive each call. */
static int calls;

static void count_call(void) {
    const char *at = getenv("SONGTOOL_KILL_AT");
    if (!at || ++calls != atoi(at)) return;
    const char *sig = getenv("SONGTOOL_KILL_SIGNAL");
    raise(sig ? atoi(sig) : SIGKILL);
}

/* dlsym returns an object pointer; copying its bytes into a function
 * pointer is the form ISO C accepts without a cast between the two. */
static void find(void *slot, size_t size, const char *name) {
    void *sym = dlsym(RTLD_NEXT, name);
    memcpy(slot, &sym, size);
}

int link(const char *from, const char *to) {
    count_call();
    int (*real)(const char *, const char *);
    find(&real, sizeof real, "link");
    return real(from, to);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
    count_call();
    int (*real)(int, const char *, int, const char *, int);
    find(&real, sizeof real, "linkat");
    return real(from_dir, from, to_dir, to, flags);
}

int rename(const char *from, const char *to) {
    count_call();
    int (*real)(const char *, const char *);
    find(&real, sizeof real, "rename");
    return real(from, to);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    count_call();
    int (*real)(int, const char *, int, const char *);
    find(&real, sizeof real, "renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    count_call();
    int (*real)(int, const char *, int, const char *, unsigned);
    find(&real, sizeof real, "renameat2");
    return real(from_dir, from, to_dir, to, flags);
}
