// SPDX-License-Identifier: MIT
#include "tools/cli/terminal.hpp"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Read by the signal handler, so they cannot be passed to it: the
// terminal to put back and its settings, the pipe that wakes the main
// loop, and the signal seen. Set before the handlers are installed and
// cleared after they are removed.
volatile sig_atomic_t handler_tty_fd = -1;
termios handler_saved{};
volatile sig_atomic_t wake_fd = -1;
volatile sig_atomic_t seen_signal = 0;

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previous[sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]];
bool taken[sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]];
int pipe_fds[2] = {-1, -1};

const char SHOW_CURSOR[] = "\x1b[?25h";

void say(int fd, const char *text, size_t n) {
    const ssize_t ignored = write(fd, text, n);
    (void)ignored;
}

// Only async-signal-safe calls: tcsetattr and write.
extern "C" void on_stop_signal(int sig) {
    const int tty = handler_tty_fd;
    if (tty >= 0) {
        tcsetattr(tty, TCSANOW, &handler_saved);
        say(STDERR_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
    }
    seen_signal = sig;
    const int fd = wake_fd;
    if (fd >= 0) say(fd, "!", 1);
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
    t.active = true;
    say(STDERR_FILENO, "\x1b[?25l", 6);  // hide the cursor while the status redraws
}

void terminal_end(Terminal &t) {
    if (!t.active) return;
    tcsetattr(t.fd, TCSANOW, &t.saved);
    say(STDERR_FILENO, SHOW_CURSOR, sizeof SHOW_CURSOR - 1);
    t.active = false;
}

int stop_signals_install(const Terminal &t) {
    if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    handler_saved = t.saved;
    handler_tty_fd = t.active ? t.fd : -1;
    wake_fd = pipe_fds[1];
    seen_signal = 0;
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    for (int sig : STOP_SIGNALS) sigaddset(&act.sa_mask, sig);
    for (size_t i = 0; i < sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]; ++i) {
        struct sigaction now {};
        taken[i] = sigaction(STOP_SIGNALS[i], nullptr, &now) == 0 && now.sa_handler == SIG_DFL &&
            !(now.sa_flags & SA_SIGINFO) && sigaction(STOP_SIGNALS[i], &act, &previous[i]) == 0;
    }
    return pipe_fds[0];
}

void stop_signals_remove() {
    for (size_t i = 0; i < sizeof STOP_SIGNALS / sizeof STOP_SIGNALS[0]; ++i)
        if (taken[i]) sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
    handler_tty_fd = -1;
    wake_fd = -1;
    for (int &fd : pipe_fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

int stop_signal_seen() { return seen_signal; }
