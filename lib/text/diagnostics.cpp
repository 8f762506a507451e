// SPDX-License-Identifier: MIT
// The loader's report entries.
#include "lib/text/diagnostics.hpp"

#include <new>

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

void append_escaped(std::string &out, char c) {
    static const char HEX[] = "0123456789abcdef";
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\t') {
        out += "\\t";
    } else if (u < 0x20 || u >= 0x7f) {
        out += "\\x";
        out += HEX[u >> 4];
        out += HEX[u & 0xf];
    } else {
        out += c;
    }
}

}  // namespace

void report_error(SongReport &r, int line, const std::string &message) { add_entry(r, line, SEVERITY_ERROR, message); }

void report_warning(SongReport &r, int line, const std::string &message) {
    add_entry(r, line, SEVERITY_WARNING, message);
}

std::string quoted(const char *word) {
    std::string out = "\"";
    std::size_t n = 0;
    for (; word != nullptr && word[n] != '\0' && n < QUOTE_LIMIT; ++n) append_escaped(out, word[n]);
    if (word != nullptr && word[n] != '\0') out += "...";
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
