// SPDX-License-Identifier: MIT
// Messages on standard error: errors always, warnings and notes unless -q.
#pragma once

struct Console {
    bool quiet = false;
};

// "songtool: MESSAGE"
[[gnu::format(printf, 1, 2)]] void report_error(const char *format, ...);
// "songtool: warning: MESSAGE", unless quiet.
[[gnu::format(printf, 2, 3)]] void report_warning(const Console &console, const char *format, ...);
// "songtool: MESSAGE", unless quiet.
[[gnu::format(printf, 2, 3)]] void report_note(const Console &console, const char *format, ...);
