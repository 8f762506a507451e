#include "tools/interrupt.hpp"

#include <cstring>
#include <unistd.h>

namespace {

// A render writes the main output, the mix and up to 29 stems.
constexpr int MAX_TRACKED = 40;
constexpr int GUARDED[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int GUARDED_COUNT = sizeof GUARDED / sizeof GUARDED[0];

// Read by the signal handler. They change only while the guarded signals
// are blocked (see Blocked), so the handler never sees a change half made;
// volatile keeps every change in memory rather than in a register. (A
// lock-free atomic pointer would do as well, but is not lock-free on every
// ARM the program runs on.)
char *volatile tracked_files[MAX_TRACKED];
char *volatile tracked_folder = nullptr;

sigset_t guarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : GUARDED) sigaddset(&set, sig);
    return set;
}

// Blocks the guarded signals for its lifetime.
struct Blocked {
    sigset_t previous;
    Blocked() {
        const sigset_t set = guarded_set();
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~Blocked() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    Blocked(const Blocked &) = delete;
    Blocked &operator=(const Blocked &) = delete;
};

struct sigaction previous_actions[GUARDED_COUNT];
struct sigaction previous_pipe;
int install_depth = 0;

void say(const char *text, size_t length) {
    const ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

// Only async-signal-safe calls: unlink, rmdir, write, _exit.
extern "C" void on_interrupt(int) {
    bool removed = false;
    for (char *const volatile &slot : tracked_files) {
        char *path = slot;
        if (path && path[0] != '\0' && unlink(path) == 0) removed = true;
    }
    if (char *folder = tracked_folder) rmdir(folder);
    static const char plain[] = "songtool: interrupted\n";
    static const char cleaned[] = "songtool: interrupted; the unfinished files were removed\n";
    if (removed) say(cleaned, sizeof cleaned - 1);
    else say(plain, sizeof plain - 1);
    _exit(1);
}

}  // namespace

void interrupt_guard_install() {
    if (install_depth++ > 0) return;
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    act.sa_mask = guarded_set();
    for (int i = 0; i < GUARDED_COUNT; ++i) sigaction(GUARDED[i], &act, &previous_actions[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_pipe);
}

void interrupt_guard_remove() {
    if (install_depth == 0 || --install_depth > 0) return;
    for (int i = 0; i < GUARDED_COUNT; ++i) sigaction(GUARDED[i], &previous_actions[i], nullptr);
    sigaction(SIGPIPE, &previous_pipe, nullptr);
    for (char *volatile &slot : tracked_files) slot = nullptr;
    tracked_folder = nullptr;
}

void interrupt_remove_on_signal(char *path) {
    const Blocked blocked;
    for (char *volatile &slot : tracked_files) {
        if (slot == nullptr) {
            slot = path;
            return;
        }
    }
}

void interrupt_forget(const char *path) {
    const Blocked blocked;
    for (char *volatile &slot : tracked_files)
        if (slot == path) slot = nullptr;
}

void interrupt_remove_folder_on_signal(char *path) {
    const Blocked blocked;
    tracked_folder = path;
}

void interrupt_forget_folder(const char *path) {
    const Blocked blocked;
    if (tracked_folder == path) tracked_folder = nullptr;
}

void signals_hold(SignalHold &h) {
    const sigset_t set = guarded_set();
    sigprocmask(SIG_BLOCK, &set, &h.previous);
}

void signals_release(const SignalHold &h) { sigprocmask(SIG_SETMASK, &h.previous, nullptr); }
