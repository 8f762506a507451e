// SPDX-License-Identifier: MIT
// A strict JSON reader for the tests (RFC 8259): one value and nothing
// after it, strings of valid UTF-8 without raw control characters, every
// escape checked, \u surrogates only in pairs. Strings come back as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Parses JSON text by recursive descent into a tree of values that tests look up by key or index.
// json_parse sets up a Reader whose single cursor moves forward over the text; value() looks at
// the next byte and hands over to the method for that kind, and object() and array() call value()
// again for what they hold. Each method leaves the cursor just past what it read. A failure
// returns false up through all the callers, with the first message kept.
struct JsonValue {
    enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;                                    // a boolean's value
    std::string text;                                        // a string's UTF-8, or a number as written
    std::vector<JsonValue> items;                            // an array's values
    // Duplicate keys are all kept here; a lookup by key finds the first.
    std::vector<std::pair<std::string, JsonValue>> members;  // an object's, in order

    // The member named key; a null value when there is none.
    const JsonValue &operator[](const std::string &key) const {
        // Shared and constant, so the returned reference stays valid and lookups can be chained
        // through absent keys: a null value has no members, so the next lookup gives null too.
        static const JsonValue none;
        for (const auto &m : members)
            if (m.first == key) return m.second;
        return none;
    }
    // Tells a member that is present with the value null from one that is absent, which operator[]
    // cannot.
    bool has(const std::string &key) const {
        for (const auto &m : members)
            if (m.first == key) return true;
        return false;
    }
    // A whole number's value (0 for anything else).
    uint64_t number() const {
        uint64_t v = 0;
        for (char c : text)
            if (c >= '0' && c <= '9') v = v * 10 + static_cast<uint64_t>(c - '0');
        return v;
    }
};

namespace json_reader {

struct Reader {
    // A reference, not a copy: the text must outlive the reader.
    const std::string &s;
    size_t at = 0;
    std::string error;

    // Keeps the first error, so a caller can add its broader message on the way out without hiding
    // the precise one. Returns false so that callers can return it directly.
    bool fail(const std::string &why) {
        if (error.empty()) error = why + " at byte " + std::to_string(at);
        return false;
    }
    // Gives 0 at the end of the text, which matches no JSON token, so callers need no bounds
    // check. A zero byte in the text looks the same; string() tells them apart by the position.
    unsigned char peek() const { return at < s.size() ? static_cast<unsigned char>(s[at]) : 0; }
    void skip_space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
    }
    bool literal(const char *word) {
        for (size_t i = 0; word[i] != '\0'; ++i, ++at)
            if (at >= s.size() || s[at] != word[i]) return fail(std::string("expected ") + word);
        return true;
    }

    bool value(JsonValue &v, int depth) {
        // Bounds the recursion, and so the stack. The outermost value has depth 0, so a value
        // inside 65 nested arrays is refused.
        if (depth > 64) return fail("too deep");
        skip_space();
        const unsigned char c = peek();
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v.kind = JsonValue::STRING;
            return string(v.text);
        }
        if (c == 't' || c == 'f') {
            v.kind = JsonValue::BOOLEAN;
            v.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v.kind = JsonValue::NUL;
            return literal("null");
        }
        // Whatever starts no other kind is tried as a number, so empty input or a stray letter
        // fails with "expected a digit".
        v.kind = JsonValue::NUMBER;
        return number(v.text);
    }

    bool object(JsonValue &v, int depth) {
        v.kind = JsonValue::OBJECT;
        ++at;
        skip_space();
        if (peek() == '}') return ++at, true;
        for (;;) {
            skip_space();
            std::string key;
            // After a comma this also refuses a closing brace, so a trailing comma is an error.
            if (peek() != '"' || !string(key)) return fail("expected a key");
            skip_space();
            if (peek() != ':') return fail("expected ':'");
            ++at;
            JsonValue member;
            if (!value(member, depth + 1)) return false;
            v.members.emplace_back(std::move(key), std::move(member));
            skip_space();
            if (peek() == '}') return ++at, true;
            if (peek() != ',') return fail("expected ',' or '}'");
            ++at;
        }
    }

    bool array(JsonValue &v, int depth) {
        v.kind = JsonValue::ARRAY;
        ++at;
        skip_space();
        if (peek() == ']') return ++at, true;
        for (;;) {
            JsonValue item;
            // In "[1,]" the bracket after the comma reaches value(), which fails on it as a
            // number.
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skip_space();
            if (peek() == ']') return ++at, true;
            if (peek() != ',') return fail("expected ',' or ']'");
            ++at;
        }
    }

    bool digits() {
        const size_t from = at;
        while (peek() >= '0' && peek() <= '9') ++at;
        return at > from || fail("expected a digit");
    }

    bool number(std::string &out) {
        const size_t from = at;
        if (peek() == '-') ++at;
        // A leading zero stands alone: "01" stops after the 0, and the caller then fails on the 1.
        if (peek() == '0')
            ++at;
        else if (!digits())
            return false;
        if (peek() == '.' && (++at, !digits())) return false;
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-') ++at;
            if (!digits()) return false;
        }
        out = s.substr(from, at - from);
        return true;
    }

    // Appends c in one to four bytes, the lead byte holding the top bits and each later byte six
    // more: 0xE9 becomes C3 A9. The caller must have ruled out surrogates.
    static void put_utf8(std::string &out, uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 63));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 63));
            out += static_cast<char>(0x80 | (c & 63));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 63));
            out += static_cast<char>(0x80 | ((c >> 6) & 63));
            out += static_cast<char>(0x80 | (c & 63));
        }
    }

    bool hex4(uint32_t &c) {
        c = 0;
        for (int i = 0; i < 4; ++i, ++at) {
            const unsigned char h = peek();
            const int d = h >= '0' && h <= '9' ? h - '0'
                : h >= 'a' && h <= 'f'         ? h - 'a' + 10
                : h >= 'A' && h <= 'F'         ? h - 'A' + 10
                                               : -1;
            if (d < 0) return fail("expected a hex digit");
            c = c * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    bool escape(std::string &out) {
        const unsigned char e = peek();
        ++at;
        // The two strings run in parallel: the letter at an index in plain stands for the
        // character at the same index in meant.
        const char *plain = "\"\\/bfnrt";
        const char *meant = "\"\\/\b\f\n\r\t";
        for (int i = 0; plain[i] != '\0'; ++i)
            if (e == static_cast<unsigned char>(plain[i])) return out += meant[i], true;
        if (e != 'u') return fail("unknown escape");
        uint32_t c = 0;
        if (!hex4(c)) return false;
        // The low half of a proper pair is consumed below together with its high half, so one met
        // here has no partner.
        if (c >= 0xDC00 && c <= 0xDFFF) return fail("a lone low surrogate");
        if (c >= 0xD800 && c <= 0xDBFF) {
            uint32_t low = 0;
            // Each step moves the cursor only after the check before it passed. If hex4 fails, its
            // own message is the one kept.
            if (peek() != '\\' || (++at, peek() != 'u') || (++at, !hex4(low)) || low < 0xDC00 || low > 0xDFFF)
                return fail("a high surrogate without its low one");
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(out, c);
        return true;
    }

    // A raw UTF-8 sequence: its length, or 0 when it is not valid.
    size_t utf8_length() const {
        const unsigned char c = peek();
        // C0, C1 and F5 upwards can start no valid sequence, and 80 to BF only continue one, so
        // all of these give 0.
        size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || at + n > s.size()) return 0;
        // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four.
        uint32_t code = c & (0x3Fu >> (n - 1));
        for (size_t i = 1; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(s[at + i]);
            if ((b & 0xC0) != 0x80) return 0;
            code = (code << 6) | (b & 0x3Fu);
        }
        // The smallest code that needs n bytes. Anything below it is an overlong form: E0 80 80
        // decodes to 0 and is refused.
        const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        return code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0 : n;
    }

    // Expects the cursor on the opening quote and appends to out, which callers pass in empty.
    bool string(std::string &out) {
        ++at;
        for (;;) {
            const unsigned char c = peek();
            // Must come before the control character check, since peek() gives 0 at the end as
            // well.
            if (at >= s.size()) return fail("an unclosed string");
            if (c == '"') return ++at, true;
            if (c < 0x20) return fail("a raw control character in a string");
            if (c == '\\') {
                ++at;
                if (!escape(out)) return false;
            } else if (c < 0x80) {
                out += static_cast<char>(c);
                ++at;
            } else {
                const size_t n = utf8_length();
                if (n == 0) return fail("a byte that is not UTF-8");
                out.append(s, at, n);
                at += n;
            }
        }
    }
};

}  // namespace json_reader

// Reads text as one JSON value; false, with where and why in error, when
// it is not exactly that.
inline bool json_parse(const std::string &text, JsonValue &out, std::string &error) {
    json_reader::Reader r{text, 0, {}};
    // Clears an earlier result, because parsing appends to text, items and members. After a
    // failure out may hold the part read so far.
    out = JsonValue{};
    bool ok = r.value(out, 0);
    r.skip_space();
    if (ok && r.at != text.size()) ok = r.fail("text after the value");
    // Empty after a success, so an old message does not linger.
    error = r.error;
    return ok;
}
