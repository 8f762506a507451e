// SPDX-License-Identifier: MIT
// Heads that begin with a character nobody sees: a tab, a byte-order mark
// an editor put at the start of the file, a non-breaking space pasted
// from a web page. The loader deletes only spaces (and carriage returns),
// so such a head is no "bpm" and begins with no "i", "p" or "t", and the
// line is ignored without a word; this names the character.
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"

namespace {

struct HiddenCharacter {
    const char *bytes;  // its encoding
    const char *name;
    const char *fix;
    bool whole_file = false;  // it spoils the whole text, whatever the line holds
};

// Multi-byte sequences first; a lone byte is looked at after them.
constexpr HiddenCharacter HIDDEN[] = {
    {"\xEF\xBB\xBF", "a UTF-8 byte-order mark", "save the file as UTF-8 without a byte-order mark"},
    {"\xFF\xFE", "a UTF-16 byte-order mark", "save the file as UTF-8 or ASCII, not UTF-16", true},
    {"\xFE\xFF", "a UTF-16 byte-order mark", "save the file as UTF-8 or ASCII, not UTF-16", true},
    {"\xC2\xA0", "a non-breaking space", "delete it (plain spaces are fine)"},
    {"\xC2\xAD", "a soft hyphen", "delete it"},
    {"\xE2\x80\x8B", "a zero-width space", "delete it"},
    {"\xE2\x80\x8C", "a zero-width non-joiner", "delete it"},
    {"\xE2\x80\x8D", "a zero-width joiner", "delete it"},
    {"\xE2\x80\x8E", "a left-to-right mark", "delete it"},
    {"\xE2\x80\x8F", "a right-to-left mark", "delete it"},
    {"\xE2\x80\xA8", "a line separator", "delete it"},
    {"\xE2\x80\xA9", "a paragraph separator", "delete it"},
    {"\xE2\x80\xAF", "a narrow non-breaking space", "delete it (plain spaces are fine)"},
    {"\xE2\x81\x9F", "a medium mathematical space", "delete it (plain spaces are fine)"},
    {"\xE2\x81\xA0", "a word joiner", "delete it"},
    {"\xE3\x80\x80", "an ideographic space", "delete it (plain spaces are fine)"},
    {"\t", "a tab", "delete the tab (leading spaces are fine)"},
    {"\x0B", "a vertical tab", "delete it"},
    {"\x0C", "a form feed", "delete it"},
    {"\x7F", "a delete control character", "delete it"},
    {"\xA0", "a Latin-1 non-breaking space", "delete it and save the file as UTF-8 or ASCII"},
};

constexpr HiddenCharacter CONTROL = {"", "a control character", "delete it"};
constexpr HiddenCharacter EN_SPACE = {"", "a typographic space", "delete it (plain spaces are fine)"};

// The hidden character at p and its length in bytes; 0 when there is none.
int hidden_at(const char *p, const HiddenCharacter *&found) {
    for (const HiddenCharacter &h : HIDDEN) {
        const std::size_t n = std::strlen(h.bytes);
        if (std::strncmp(p, h.bytes, n) == 0) {
            found = &h;
            return static_cast<int>(n);
        }
    }
    const auto u = [p](int i) { return static_cast<unsigned char>(p[i]); };
    if (u(0) >= 0x01 && u(0) < 0x20) {  // line feeds and carriage returns are gone by now
        found = &CONTROL;
        return 1;
    }
    if (u(0) == 0xE2 && u(1) == 0x80 && u(2) >= 0x80 && u(2) <= 0x8A) {
        found = &EN_SPACE;
        return 3;
    }
    if (u(0) == 0xC2 && u(1) >= 0x80 && u(1) <= 0x9F) {
        found = &CONTROL;
        return 2;
    }
    return 0;
}

// What the head would be read as without the hidden characters; null when
// it would be ignored all the same (a comment, an unknown head, nothing).
const char *kind_without(const char *rest) {
    if (std::strcmp(rest, "bpm") == 0) return "a tempo line";
    switch (rest[0]) {
    case 'i': return "an instrument line";
    case 'p': return "a pattern line";
    case 't': return "a track line";
    default: return nullptr;
    }
}

std::string byte_list(const char *p, int n) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out = n > 1 ? "bytes " : "byte ";
    for (int i = 0; i < n; ++i) {
        const unsigned char b = static_cast<unsigned char>(p[i]);
        if (i > 0) out += ' ';
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
    return out;
}

// "U+00A0, bytes C2 A0" for a UTF-8 sequence, "byte 09" for a byte.
std::string code_and_bytes(const char *p, int n) {
    const auto u = [p](int i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])); };
    unsigned code = 0;
    if (n == 2 && (u(0) & 0xE0) == 0xC0) code = (u(0) & 0x1F) << 6 | (u(1) & 0x3F);
    if (n == 3 && (u(0) & 0xF0) == 0xE0) code = (u(0) & 0x0F) << 12 | (u(1) & 0x3F) << 6 | (u(2) & 0x3F);
    char text[16] = "";
    if (code != 0) std::snprintf(text, sizeof text, "U+%04X, ", code);
    return text + byte_list(p, n);
}

}  // namespace

bool warn_hidden_head(Loader &l, const char *head) {
    const HiddenCharacter *first = nullptr;
    const int first_length = hidden_at(head, first);
    if (first_length == 0) return false;
    const char *rest = head + first_length;
    int more = 0;
    const HiddenCharacter *next = nullptr;
    for (int n; (n = hidden_at(rest, next)) > 0; rest += n) ++more;
    const char *kind = kind_without(rest);
    if (kind == nullptr && !first->whole_file) return false;
    std::string message =
        "the head " + quoted(head) + " begins with " + first->name + " (" + code_and_bytes(head, first_length) + ")";
    if (more > 0) message += " and " + num(more) + " more invisible character" + (more > 1 ? "s" : "");
    if (kind != nullptr) message += ", so it is not read as " + std::string(kind) + " " + quoted(rest);
    message += ": the line is ignored; " + std::string(first->fix);
    loader_warning(l, message);
    return true;
}
