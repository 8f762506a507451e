// SPDX-License-Identifier: MIT
#include "tools/cli/interrupt.hpp"

#include <cstring>
#include <unistd.h>

namespace {

// A render writes the main output, the mix and up to 29 stems.
constexpr int MAX_TRACKED = 40;
// Every signal whose default action ends the process and that is sent
// rather than caused by a fault: these remove the unfinished files first.
// (A fault, SIGSEGV or SIGABRT say, is a bug; it keeps its default, which
// leaves no file either where the output has no name yet.) SIGKILL cannot
// be caught. SIGPIPE and SIGXFSZ are ignored instead, so that a closed
// pipe or a file size limit is a write error with a message.
constexpr int SENT[] = {SIGHUP,
                        SIGINT,
                        SIGQUIT,
                        SIGUSR1,
                        SIGUSR2,
                        SIGALRM,
                        SIGTERM,
                        SIGXCPU,
                        SIGVTALRM,
                        SIGPROF,
                        SIGIO,
                        SIGPWR
#ifdef SIGSTKFLT
                        ,
                        SIGSTKFLT
#endif
};
constexpr int IGNORED[] = {SIGPIPE, SIGXFSZ};

bool is_sent(int sig) {
    for (int s : SENT)
        if (s == sig) return true;
    return sig >= SIGRTMIN && sig <= SIGRTMAX;  // real-time signals end a process too
}

bool is_ignored(int sig) { return sig == IGNORED[0] || sig == IGNORED[1]; }

// Read by the signal handler. They change only while the guarded signals
// are blocked (see Blocked), so the handler never sees a change half made;
// volatile keeps every change in memory rather than in a register. (A
// lock-free atomic pointer would do as well, but is not lock-free on every
// ARM the program runs on.)
char *volatile tracked_files[MAX_TRACKED];
char *volatile tracked_folder = nullptr;
volatile sig_atomic_t outputs_complete = 0;

sigset_t guarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig = 1; sig < NSIG; ++sig)
        if (is_sent(sig)) sigaddset(&set, sig);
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

// What was there before, by signal number, and which signals were taken
// over, to restore them. Only a default action is taken over: an ignored
// signal stays ignored (nohup), and a handler of the program that runs
// songtool in-process (a fuzzer's timer) stays its own.
struct sigaction previous_actions[NSIG];
bool taken[NSIG];
int install_depth = 0;

void say(const char *text, size_t length) {
    const ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

// Only async-signal-safe calls: unlink, rmdir, write, _exit.
extern "C" void on_interrupt(int) {
    if (outputs_complete) {
        static const char done[] = "songtool: interrupted once the output was complete and in place\n";
        say(done, sizeof done - 1);
        _exit(0);
    }
    bool removed = false;
    for (char *const volatile &slot : tracked_files) {
        char *path = slot;
        if (path && path[0] != '\0' && unlink(path) == 0) removed = true;
    }
    if (char *folder = tracked_folder) rmdir(folder);
    static const char plain[] = "songtool: interrupted\n";
    static const char cleaned[] = "songtool: interrupted; the unfinished files were removed\n";
    if (removed)
        say(cleaned, sizeof cleaned - 1);
    else
        say(plain, sizeof plain - 1);
    _exit(1);
}

}  // namespace

bool signal_ends_program(int sig) { return is_sent(sig); }

void interrupt_guard_install() {
    if (install_depth++ > 0) return;
    outputs_complete = 0;
    struct sigaction act {};
    act.sa_handler = on_interrupt;
    act.sa_mask = guarded_set();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        taken[sig] = false;
        if (!is_sent(sig) && !is_ignored(sig)) continue;
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL) continue;
        taken[sig] = sigaction(sig, is_sent(sig) ? &act : &ignore, &previous_actions[sig]) == 0;
    }
}

void interrupt_guard_remove() {
    if (install_depth == 0 || --install_depth > 0) return;
    for (int sig = 1; sig < NSIG; ++sig)
        if (taken[sig]) sigaction(sig, &previous_actions[sig], nullptr);
    for (char *volatile &slot : tracked_files) slot = nullptr;
    tracked_folder = nullptr;
    outputs_complete = 0;
}

void interrupt_outputs_complete() { outputs_complete = 1; }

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
