// SPDX-License-Identifier: MIT
#include "tools/cli/progress.hpp"

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "tools/cli/time_text.hpp"

namespace {

constexpr int64_t SHOW_AFTER_MS = 1000;  // a job shorter than this shows nothing
constexpr int64_t SHOW_EVERY_MS = 250;

int64_t now_ms() {
    using namespace std::chrono;
    // The steady clock never goes back, so setting the system time cannot upset the intervals.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void progress_begin(Progress &p, bool quiet, const std::string &what, uint64_t total) {
    // Must come before the new state is set: it wipes the previous job's line and resets shown, so
    // the new job's first line waits only for SHOW_AFTER_MS.
    progress_clear(p);
    // Redirected output gets no progress, which would fill a log with control codes.
    p.enabled = !quiet && isatty(STDERR_FILENO);
    p.what = what;
    p.total = total;
    p.began_ms = now_ms();
}

void progress_update(Progress &p, uint64_t done) {
    if (!p.enabled) return;
    const int64_t now = now_ms();
    if (now - p.began_ms < SHOW_AFTER_MS || (p.shown && now - p.shown_ms < SHOW_EVERY_MS)) return;
    char at[64], of[64];
    clock_text_into(at, sizeof at, done);
    clock_text_into(of, sizeof of, p.total);
    // "\033[K" clears the rest of the line, in case the last one was longer.
    if (p.total > 0)
        std::fprintf(stderr, "\rsongtool: %s: %3u%% (%s of %s)\033[K", p.what.c_str(),
                     static_cast<unsigned>(done * 100 / p.total), at, of);
    else
        std::fprintf(stderr, "\rsongtool: %s: %s\033[K", p.what.c_str(), at);
    p.shown = true;
    p.shown_ms = now;
}

void progress_clear(Progress &p) {
    // Writes nothing unless a line is showing, so repeated calls are harmless; a later update may
    // draw again.
    if (p.shown) std::fputs("\r\033[K", stderr);
    p.shown = false;
}
