// SPDX-License-Identifier: MIT
// The loader's report entries.
#include "lib/text/diagnostics.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#include "lib/text/utf8.hpp"

namespace {

constexpr std::size_t QUOTE_LIMIT = 24;  // characters of a word shown in a message

void add_entry(SongReport &r, int line, Severity severity, const std::string &message) {
    if (severity == SEVERITY_ERROR)
        ++r.errors;
    else
        ++r.warnings;
    try {
        r.entries.push_back({line, severity, message});
    } catch (const std::bad_alloc &) {
        // The count above still says something was wrong.
    }
}

void append_hex(std::string &out, unsigned char u) {
    static const char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[u >> 4];
    out += HEX[u & 0xf];
}

// Characters that show nothing, or turn the text around them: C1
// controls, spaces other than the plain one, zero-width characters and
// joiners, direction marks and overrides, variation selectors, the byte
// order mark, tags.
bool is_invisible(uint32_t c) {
    return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 ||
        c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x2000 && c <= 0x200F) ||
        (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 || c == 0x3164 ||
        (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
        (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The character at p (n bytes left) as shown; returns the bytes it took.
std::size_t append_shown(std::string &out, const char *p, std::size_t n) {
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    uint32_t code = 0;
    const std::size_t length = utf8_sequence(u, n, &code);
    if (length == 0) {
        append_hex(out, u[0]);  // not UTF-8
        return 1;
    }
    if (code == '\t') {
        out += "\\t";
    } else if (code < 0x20 || code == 0x7f || is_invisible(code)) {
        for (std::size_t i = 0; i < length; ++i) append_hex(out, u[i]);
    } else {
        out.append(p, length);
    }
    return length;
}

}  // namespace

void report_error(SongReport &r, int line, const std::string &message) { add_entry(r, line, SEVERITY_ERROR, message); }

void report_warning(SongReport &r, int line, const std::string &message) {
    add_entry(r, line, SEVERITY_WARNING, message);
}

std::string quoted(const char *word) {
    std::string out = "\"";
    const std::size_t size = word != nullptr ? std::strlen(word) : 0;
    std::size_t at = 0;
    for (std::size_t shown = 0; at < size && shown < QUOTE_LIMIT; ++shown)
        at += append_shown(out, word + at, size - at);
    if (at < size) out += "...";
    out += '"';
    return out;
}

std::string word_list(const std::vector<const char *> &words, const char *last) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += i + 1 == words.size() ? std::string(" ") + last + " " : ", ";
        out += words[i];
    }
    return out;
}
