// SPDX-License-Identifier: MIT
// The loader's report entries.
#include "lib/text/diagnostics.hpp"

#include <cstdint>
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

// The length of the UTF-8 sequence at s (1..4), or 0 when it is not one
// (overlong, a surrogate, beyond U+10FFFF, cut short); cp its code point.
std::size_t utf8_sequence(const unsigned char *s, uint32_t &cp) {
    const unsigned char b = s[0];
    std::size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || (b >= 0xF0 && n != 4)) return 0;
    cp = b & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;  // also a NUL: the word ends there
        cp = (cp << 6) | (s[i] & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Characters a reader cannot see or tell from a space: shown as bytes.
bool invisible(uint32_t cp) {
    const uint32_t ranges[][2] = {{0x80, 0xA0},     {0xAD, 0xAD},     {0x34F, 0x34F},   {0x61C, 0x61C},
                                  {0x115F, 0x1160}, {0x1680, 0x1680}, {0x180B, 0x180E}, {0x2000, 0x200F},
                                  {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164},
                                  {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFF}, {0xE0000, 0xE0FFF}};
    for (const auto &r : ranges)
        if (cp >= r[0] && cp <= r[1]) return true;
    return false;
}

}  // namespace

void report_error(SongReport &r, int line, const std::string &message) { add_entry(r, line, SEVERITY_ERROR, message); }

void report_warning(SongReport &r, int line, const std::string &message) {
    add_entry(r, line, SEVERITY_WARNING, message);
}

// Visible UTF-8 characters as they are, anything else as escaped bytes;
// at most QUOTE_LIMIT characters.
std::string quoted(const char *word) {
    std::string out = "\"";
    std::size_t n = 0;
    for (std::size_t shown = 0; word != nullptr && word[n] != '\0' && shown < QUOTE_LIMIT; ++shown) {
        uint32_t cp = 0;
        const std::size_t length = utf8_sequence(reinterpret_cast<const unsigned char *>(word + n), cp);
        if (length > 1 && !invisible(cp)) {
            out.append(word + n, length);
            n += length;
        } else {
            append_escaped(out, word[n++]);
        }
    }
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
