// SPDX-License-Identifier: MIT
#include "tools/cli/console.hpp"

#include <cstdarg>
#include <cstdio>

namespace {

// Takes a va_list so that the three variadic functions can share it; the caller keeps the duty of
// va_end. A null kind adds no prefix.
void vreport(const char *kind, const char *format, va_list args) {
    std::fputs("songtool: ", stderr);
    if (kind) std::fputs(kind, stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

}  // namespace

// Takes no Console, so quiet cannot silence an error.
void report_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vreport(nullptr, format, args);
    va_end(args);
}

void report_warning(const Console &console, const char *format, ...) {
    // Returning before va_start leaves no va_end owed.
    if (console.quiet) return;
    va_list args;
    va_start(args, format);
    vreport("warning: ", format, args);
    va_end(args);
}

void report_note(const Console &console, const char *format, ...) {
    if (console.quiet) return;
    va_list args;
    va_start(args, format);
    vreport(nullptr, format, args);
    va_end(args);
}
