// SPDX-License-Identifier: MIT
/* Stand-ins for the sound device and the platform menu, preloaded into the
 * player (LD_PRELOAD) by the end-to-end test, so the real binary runs
 * without a sound card and without root.
 *
 * Every call the player makes to the outside world is written to the event
 * log, one line per call, in the order made:
 *   open <path> <flags> -> <fd>            ("dsp" for the pretended device)
 *   ioctl <request> <value> -> <result>      (value: the int it points to)
 *   write <bytes asked> -> <result>
 *   close -> 0                               (the pretended device)
 *   close <fd> -> <result>                   (any other descriptor)
 *   chdir <path> -> 0
 *   execl <path> <argument count> <arguments...>
 * Descriptors above 2 are logged as "fd", since their numbers depend on
 * what else the process has open (an emulator has more); 0, 1 and 2 by
 * number. The device on one of those is logged as "dsp-on-fd-<n>". Only
 * calls on the pretended device are logged as ioctl and write; those on
 * other descriptors pass through untouched.
 *
 * Environment:
 *   PLAYER_STANDIN_LOG          event log (without it every call passes through)
 *   PLAYER_STANDIN_AUDIO        file that receives the bytes written to the
 *                               device ("/dev/null" when unset)
 *   PLAYER_STANDIN_NO_DSP       when set, "/dev/dsp" is missing (ENOENT)
 *   PLAYER_STANDIN_CHOPPY       when set, the device takes writes the way a
 *                               busy one may: every other call is
 *                               interrupted (EINTR), the others accept at
 *                               most CHOPPY_CHUNK bytes
 *   PLAYER_STANDIN_ANSWERS      how the device answers the requests: "fail"
 *                               refuses each (ENOTTY, as a file would);
 *                               "<format>:<stereo>:<rate>" takes each and
 *                               writes that value back for SNDCTL_DSP_SETFMT,
 *                               SNDCTL_DSP_STEREO and SNDCTL_DSP_SPEED (colons,
 *                               as qemu's -E splits its values at commas).
 *                               Unset, each is taken and nothing written back
 *   PLAYER_STANDIN_MENU_STATUS  when set, execl "succeeds": the process ends
 *                               there with this status, as if replaced by
 *                               the menu; otherwise execl fails (ENOENT)
 *
 * Plain C with dlsym(RTLD_NEXT), so it builds for the handheld as well.
 * The player is single-threaded; so is this. */
#define _GNU_SOURCE
/* This file defines both names of a call (open and open64, ioctl and
 * __ioctl_time64) itself, so the headers must not rename one to the other. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* 4000 does not divide a 16384-byte block, so a chopped block ends in a
 * short piece and the player must carry on from the middle of a frame. */
#define CHOPPY_CHUNK 4000
#define MAX_EXEC_ARGS 16
/* The OSS requests, _IOWR('P', n, int), whose answers can be set. */
#define SNDCTL_DSP_SPEED 0xC0045002ul
#define SNDCTL_DSP_STEREO 0xC0045003ul
#define SNDCTL_DSP_SETFMT 0xC0045005ul

typedef int open_fn(const char *, int, ...);
typedef int ioctl_fn(int, unsigned long, ...);
typedef ssize_t write_fn(int, const void *, size_t);
typedef int close_fn(int);
typedef int chdir_fn(const char *);
typedef int execv_fn(const char *, char *const[]);

static open_fn *real_open;
static ioctl_fn *real_ioctl;
static write_fn *real_write;
static close_fn *real_close;
static chdir_fn *real_chdir;
static execv_fn *real_execv;

static int ready;  /* environment read, real functions found */
static int active; /* PLAYER_STANDIN_LOG is set */
static int log_fd = -1;
static int device_fd = -1; /* the audio file that stands for "/dev/dsp" */
static int no_dsp;
static int choppy;
static long write_calls; /* device writes so far, for the choppy pattern */
static int answers_fail; /* PLAYER_STANDIN_ANSWERS=fail */
static int answers_set;  /* PLAYER_STANDIN_ANSWERS gives values */
static int answers[3];   /* format, stereo, rate */

/* dlsym returns an object pointer; copying its bytes into a function
 * pointer is the form ISO C accepts without a cast between the two. */
static void find(void *slot, size_t size, const char *name) {
    void *sym = dlsym(RTLD_NEXT, name);
    memcpy(slot, &sym, size);
}

static void set_up(void) {
    if (ready) return;
    ready = 1;
    find(&real_open, sizeof real_open, "open");
    find(&real_ioctl, sizeof real_ioctl, "ioctl");
    find(&real_write, sizeof real_write, "write");
    find(&real_close, sizeof real_close, "close");
    find(&real_chdir, sizeof real_chdir, "chdir");
    find(&real_execv, sizeof real_execv, "execv");
    const char *log_path = getenv("PLAYER_STANDIN_LOG");
    if (log_path == NULL || real_open == NULL || real_write == NULL) return;
    log_fd = real_open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    /* Kept above the standard descriptors: a player started with one of
     * them closed must find it closed. */
    if (log_fd >= 0 && log_fd <= 2) {
        int high = fcntl(log_fd, F_DUPFD_CLOEXEC, 10);
        real_close(log_fd);
        log_fd = high;
    }
    active = log_fd >= 0;
    no_dsp = getenv("PLAYER_STANDIN_NO_DSP") != NULL;
    choppy = getenv("PLAYER_STANDIN_CHOPPY") != NULL;
    const char *given = getenv("PLAYER_STANDIN_ANSWERS");
    if (given != NULL) {
        answers_fail = strcmp(given, "fail") == 0;
        answers_set = !answers_fail && sscanf(given, "%d:%d:%d", &answers[0], &answers[1], &answers[2]) == 3;
    }
}

/* Writes all of buf to fd with the real write, retrying short writes. */
static void put_all(int fd, const char *buf, size_t n) {
    while (n > 0) {
        ssize_t done = real_write(fd, buf, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        buf += done;
        n -= (size_t)done;
    }
}

static void log_line(const char *fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line - 1, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    size_t len = (size_t)n < sizeof line - 1 ? (size_t)n : sizeof line - 2;
    line[len++] = '\n';
    int saved = errno; /* logging must not disturb what the player sees */
    put_all(log_fd, line, len);
    errno = saved;
}

static int open_device(const char *path, int flags) {
    int fd;
    if (no_dsp) {
        fd = -1;
        errno = ENOENT;
    } else {
        const char *audio = getenv("PLAYER_STANDIN_AUDIO");
        if (audio == NULL) audio = "/dev/null";
        fd = real_open(audio, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) device_fd = fd;
    }
    int saved = errno;
    if (fd > 2)
        log_line("open %s %d -> dsp", path, flags);
    else if (fd >= 0)
        log_line("open %s %d -> dsp-on-fd-%d", path, flags, fd);
    else
        log_line("open %s %d -> -1", path, flags);
    errno = saved;
    return fd;
}

/* A descriptor as the log names it: "fd" above 2, else its number. */
static const char *fd_name(int fd, char *buf, size_t size) {
    if (fd > 2) return "fd";
    snprintf(buf, size, "%d", fd);
    return buf;
}

static int intercept_open(const char *path, int flags, mode_t mode) {
    set_up();
    if (active && path != NULL && strcmp(path, "/dev/dsp") == 0) return open_device(path, flags);
    int fd = real_open(path, flags, mode);
    if (active) {
        int saved = errno;
        char name[16];
        log_line("open %s %d -> %s", path != NULL ? path : "(null)", flags, fd_name(fd, name, sizeof name));
        errno = saved;
    }
    return fd;
}

/* The mode argument exists only when the flags ask to create a file. */
static mode_t mode_argument(int flags, va_list ap) {
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(ap, int);
    return 0;
}

int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return intercept_open(path, flags, mode);
}

/* 32-bit builds with 64-bit file offsets call open64 instead. */
int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    return intercept_open(path, flags, mode);
}

static int intercept_ioctl(int fd, unsigned long request, void *arg) {
    set_up();
    if (!active || fd < 0 || fd != device_fd) return real_ioctl(fd, request, arg);
    int value = arg != NULL ? *(const int *)arg : 0;
    if (answers_fail) {
        log_line("ioctl 0x%lx %d -> -1", request, value);
        errno = ENOTTY;
        return -1;
    }
    log_line("ioctl 0x%lx %d -> 0", request, value);
    /* A real device writes back what it accepted; unset, this accepts all. */
    int slot = request == SNDCTL_DSP_SETFMT ? 0
        : request == SNDCTL_DSP_STEREO      ? 1
        : request == SNDCTL_DSP_SPEED       ? 2
                                            : -1;
    if (answers_set && slot >= 0 && arg != NULL) *(int *)arg = answers[slot];
    return 0;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return intercept_ioctl(fd, request, arg);
}

/* 32-bit builds with 64-bit time call this name instead. */
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return intercept_ioctl(fd, request, arg);
}

ssize_t write(int fd, const void *buf, size_t n) {
    set_up();
    if (!active || fd < 0 || fd != device_fd) return real_write(fd, buf, n);
    ssize_t result;
    ++write_calls;
    if (choppy && write_calls % 2 == 1) {
        result = -1;
    } else {
        size_t take = choppy && n > CHOPPY_CHUNK ? CHOPPY_CHUNK : n;
        put_all(fd, buf, take);
        result = (ssize_t)take;
    }
    log_line("write %zu -> %zd", n, result);
    if (result < 0) errno = EINTR;
    return result;
}

int close(int fd) {
    set_up();
    if (!active) return real_close(fd);
    if (fd < 0 || fd != device_fd) {
        int result = real_close(fd);
        int saved = errno;
        char name[16];
        log_line("close %s -> %d", fd_name(fd, name, sizeof name), result);
        errno = saved;
        return result;
    }
    device_fd = -1;
    int result = real_close(fd);
    log_line("close -> %d", result);
    return result;
}

/* The working directory stays as it is; the test only needs the request. */
int chdir(const char *path) {
    set_up();
    if (!active) return real_chdir(path);
    log_line("chdir %s -> 0", path);
    return 0;
}

int execl(const char *path, const char *arg, ...) {
    set_up();
    char *args[MAX_EXEC_ARGS + 1];
    int count = 0;
    va_list ap;
    va_start(ap, arg);
    for (const char *a = arg; a != NULL; a = va_arg(ap, const char *))
        if (count < MAX_EXEC_ARGS) args[count++] = (char *)a;
    va_end(ap);
    args[count] = NULL;

    if (active) {
        char line[900];
        size_t used = 0;
        line[0] = '\0';
        for (int i = 0; i < count && used < sizeof line; ++i) {
            int n = snprintf(line + used, sizeof line - used, " %s", args[i]);
            if (n < 0) break;
            used += (size_t)n;
        }
        log_line("execl %s %d%s", path, count, line);
        const char *status = getenv("PLAYER_STANDIN_MENU_STATUS");
        if (status != NULL) _exit(atoi(status));
        errno = ENOENT;
        return -1;
    }
    return real_execv(path, args);
}
