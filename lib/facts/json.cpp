// SPDX-License-Identifier: MIT
#include "lib/facts/json.hpp"

#include "lib/text/utf8.hpp"

#include <cstdio>

namespace {

// Before a value: the comma after the previous member and the indentation.
void separate(JsonWriter &w) {
    // No open object or array: this is the outermost value, which gets neither comma nor line
    // break.
    if (w.has_member.empty()) return;
    if (w.has_member.back()) w.out += ',';
    w.has_member.back() = true;
    w.out += '\n';
    w.out.append(2 * w.has_member.size(), ' ');
}

void begin_value(JsonWriter &w) {
    if (w.after_key) {
        w.after_key = false;
        return;
    }
    separate(w);
}

void close(JsonWriter &w, char bracket) {
    // Read before the pop removes it. Without members the bracket follows directly, giving {} or
    // []; otherwise it goes on its own line, indented for the parent since the level is already
    // gone.
    const bool had = w.has_member.back();
    w.has_member.pop_back();
    if (had) {
        w.out += '\n';
        w.out.append(2 * w.has_member.size(), ' ');
    }
    w.out += bracket;
    // Closing the outermost object or array ends the text with a line break.
    if (w.has_member.empty()) w.out += '\n';
}

}  // namespace

void json_quote(std::string &out, std::string_view text) {
    out += '"';
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            // Six characters and the terminating zero, so the eight bytes suffice.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A length of 0 marks a byte that starts no valid sequence. Only that one byte is
            // skipped, so a good character right after it survives.
            const size_t length = utf8_sequence(p + i, n - i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
                continue;
            }
            out.append(text.data() + i, length);
            i += length;
            continue;
        }
        ++i;
    }
    out += '"';
}

void json_begin_object(JsonWriter &w) {
    begin_value(w);
    w.out += '{';
    w.has_member.push_back(false);
}

void json_end_object(JsonWriter &w) { close(w, '}'); }

void json_begin_array(JsonWriter &w) {
    begin_value(w);
    w.out += '[';
    w.has_member.push_back(false);
}

void json_end_array(JsonWriter &w) { close(w, ']'); }

void json_key(JsonWriter &w, const char *key) {
    // Calls separate and not begin_value, as the key is what takes the comma and the new line;
    // after_key then keeps the value on the same line.
    separate(w);
    json_quote(w.out, key);
    w.out += ": ";
    w.after_key = true;
}

void json_int(JsonWriter &w, int64_t v) {
    begin_value(w);
    w.out += std::to_string(v);
}

void json_uint(JsonWriter &w, uint64_t v) {
    begin_value(w);
    w.out += std::to_string(v);
}

void json_bool(JsonWriter &w, bool v) {
    begin_value(w);
    w.out += v ? "true" : "false";
}

void json_null(JsonWriter &w) {
    begin_value(w);
    w.out += "null";
}

void json_string(JsonWriter &w, std::string_view v) {
    begin_value(w);
    json_quote(w.out, v);
}

void json_number_text(JsonWriter &w, const std::string &v) {
    begin_value(w);
    w.out += v;
}
