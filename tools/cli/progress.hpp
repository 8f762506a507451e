// SPDX-License-Identifier: MIT
// The progress line on standard error: only when it is a terminal, not
// with -q, and only once a job has taken more than a second.
#pragma once

#include <cstdint>
#include <string>

struct Progress {
    bool enabled = false;
    std::string what;    // "rendering builtin.wav", "looking for the end of tune.txt"
    uint64_t total = 0;  // frames; 0 when not known (only the position is shown)
    int64_t began_ms = 0;
    int64_t shown_ms = 0;
    bool shown = false;
};

// Starts a job; enabled unless quiet or standard error is not a terminal.
void progress_begin(Progress &p, bool quiet, const std::string &what, uint64_t total);
// The job has reached frame done.
void progress_update(Progress &p, uint64_t done);
// Removes the line.
void progress_clear(Progress &p);
