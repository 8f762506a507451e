// SPDX-License-Identifier: MIT
// Compaction, line split and tokenizer of the song text.
#include "lib/text/text.hpp"

#include <climits>
#include <cstring>

namespace {

// Line numbers saturate rather than overflow on an absurdly long text.
void next_line(int &line) {
    if (line < INT_MAX) ++line;
}

}  // namespace

char *next_token(Tokenizer &t, const char *delimiters) {
    // A used-up cursor stays null, so further calls keep returning null.
    if (t.rest == nullptr) return nullptr;
    char *start = t.rest + std::strspn(t.rest, delimiters);
    if (*start == '\0') {
        t.rest = nullptr;
        return nullptr;
    }
    char *end = start + std::strcspn(start, delimiters);
    if (*end == '\0') {
        // Stays on the NUL instead of stepping past it; the next call finds nothing there and sets
        // rest to null.
        t.rest = end;
    } else {
        *end = '\0';
        t.rest = end + 1;
    }
    return start;
}

int compact_text(char *text) {
    int line = 1;
    int lone_cr_line = 0;
    bool pending_cr = false;  // a carriage return seen since the last kept character
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in) {
        const char c = *in;
        if (c == '\r') {
            pending_cr = true;
            continue;
        }
        if (c == ' ') continue;
        if (pending_cr && c != '\n' && lone_cr_line == 0) lone_cr_line = line;
        pending_cr = false;
        if (c == '\n') next_line(line);
        *out++ = c;
    }
    *out = '\0';
    return lone_cr_line;
}

void split_lines(char *text, SongLines &lines) {
    lines.count = 0;
    lines.first_ignored = 0;
    int number = 1;
    char *p = text;
    while (true) {
        while (*p == '\n') {
            next_line(number);
            ++p;
        }
        if (*p == '\0') return;
        // Checked after blank lines are skipped, so trailing line feeds behind the last line that
        // fits do not count as ignored text.
        if (lines.count == MAX_SONG_LINES) {
            lines.first_ignored = number;
            return;
        }
        // Stores a pointer into text, which must outlive lines.
        lines.line[lines.count++] = {p, number};
        p += std::strcspn(p, "\n");
        if (*p == '\n') {
            *p++ = '\0';
            next_line(number);
        }
    }
}
