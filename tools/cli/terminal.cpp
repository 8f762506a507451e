// SPDX-License-Identifier: MIT
#include "tools/cli/terminal.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tools/cli/interrupt.hpp"

namespace {

// Read by the signal handlers, so they cannot be passed to them: the
// terminal to put back and its two settings, the pipe that wakes the main
// loop, and what was seen. Set before the handlers are installed and
// cleared after they are removed.
volatile sig_atomic_t handler_tty_fd = -1;
termios handler_saved{};
termios handler_keys{};
volatile sig_atomic_t wake_fd = -1;
volatile sig_atomic_t seen_signal = 0;
volatile sig_atomic_t seen_continue = 0;

// Raised by writes (to a pipe with no reader, past a file size limit): the
// writing thread takes them, so they are never blocked.
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};
constexpr int JOB_SIGNALS[] = {SIGTSTP, SIGCONT};

struct sigaction previous[NSIG];
bool taken[NSIG];
int pipe_fds[2] = {-1, -1};

const char SHOW_CURSOR[] = "\x1b[?25h";
const char HIDE_CURSOR[] = "\x1b[?25l";

bool is_write_signal(int sig) { return sig == WRITE_SIGNALS[0] || sig == WRITE_SIGNALS[1]; }

bool ends_play(int sig) { return signal_ends_program(sig) || is_write_signal(sig); }

void say(int fd, const char *text, size_t n) {
    const ssize_t ignored = write(fd, text, n);
    (void)ignored;
}

// The handlers below make only async-signal-safe calls: tcsetattr,
// tcgetpgrp, getpgrp, write, sigaction, sigprocmask, raise and _exit.
void put_back_terminal() {
    const int tty = handler_tty_fd;
    if (tty < 0) return;
    tcsetattr(tty, TCSANOW, &handler_saved);
    say(STDERR_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
}

// Only in the foreground: a job in the background that sets the terminal
// is stopped for it (SIGTTOU), and it gets its keys back with "fg".
void key_mode_again() {
    const int tty = handler_tty_fd;
    if (tty < 0 || tcgetpgrp(tty) != getpgrp()) return;
    tcsetattr(tty, TCSANOW, &handler_keys);
    say(STDERR_FILENO, HIDE_CURSOR, sizeof HIDE_CURSOR - 1);
}

void wake() {
    const int fd = wake_fd;
    if (fd >= 0) say(fd, "!", 1);
}

extern "C" void on_stop_signal(int sig) {
    const int saved_errno = errno;
    put_back_terminal();
    // A write raises its signal again while the main loop ends the play.
    if (seen_signal != 0 && !is_write_signal(sig)) {
        // The main loop has not ended the play on the first: this one does.
        static const char text[] = "songtool: interrupted\n";
        say(STDERR_FILENO, text, sizeof text - 1);
        _exit(1);
    }
    seen_signal = sig;
    wake();
    errno = saved_errno;
}

// The program goes on from a stop; also when a stop did not happen (an
// orphaned process group ignores SIGTSTP's default).
void went_on() {
    key_mode_again();
    seen_continue = 1;
    wake();
}

// Stops with the terminal as it was: the default action, raised again
// with this handler out of the way, then the handler back for next time.
extern "C" void on_suspend(int) {
    const int saved_errno = errno;
    put_back_terminal();
    struct sigaction stop {
    }, mine{};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t only, before;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, &before);
    raise(SIGTSTP);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    went_on();
    errno = saved_errno;
}

extern "C" void on_continue(int) {
    const int saved_errno = errno;
    went_on();
    errno = saved_errno;
}

// Takes sig over where it has its default action.
void take(int sig, void (*handler)(int)) {
    taken[sig] = false;
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) return;
    struct sigaction act {};
    act.sa_handler = handler;
    act.sa_mask = stop_signal_set();
    act.sa_flags = SA_RESTART;
    taken[sig] = sigaction(sig, &act, &previous[sig]) == 0;
}

}  // namespace

void terminal_begin(Terminal &t) {
    if (!isatty(STDIN_FILENO) || !isatty(STDERR_FILENO)) return;
    if (tcgetattr(STDIN_FILENO, &t.saved) != 0) return;
    termios raw = t.saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    t.fd = STDIN_FILENO;
    t.keys = raw;
    t.active = true;
    say(STDERR_FILENO, HIDE_CURSOR, sizeof HIDE_CURSOR - 1);  // while the status redraws
}

void terminal_end(Terminal &t) {
    if (!t.active) return;
    tcsetattr(t.fd, TCSANOW, &t.saved);
    say(STDERR_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
    t.active = false;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; ++sig)
        if (signal_ends_program(sig)) sigaddset(&set, sig);
    for (int sig : JOB_SIGNALS) sigaddset(&set, sig);
    return set;
}

int stop_signals_install(const Terminal &t) {
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    handler_saved = t.saved;
    handler_keys = t.keys;
    handler_tty_fd = t.active ? t.fd : -1;
    wake_fd = pipe_fds[1];
    seen_signal = 0;
    seen_continue = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
        taken[sig] = false;
        if (ends_play(sig)) take(sig, on_stop_signal);
    }
    take(SIGTSTP, on_suspend);
    take(SIGCONT, on_continue);
    return pipe_fds[0];
}

void stop_signals_remove() {
    for (int sig = 1; sig < NSIG; ++sig)
        if (taken[sig]) sigaction(sig, &previous[sig], nullptr);
    handler_tty_fd = -1;
    wake_fd = -1;
    for (int &fd : pipe_fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int stop_signal_seen() { return seen_signal; }

bool terminal_continued() {
    if (!seen_continue) return false;
    seen_continue = 0;
    return true;
}

std::string signal_name(int sig) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    if (const char *name = sigabbrev_np(sig)) return std::string("SIG") + name;
#endif
    return "signal " + std::to_string(sig);
}
