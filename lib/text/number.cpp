// SPDX-License-Identifier: MIT
// The song's number reader: strtol's base-10 rules with a fixed 32-bit
// result.
#include "lib/text/number.hpp"

namespace {

// White space as the C locale's isspace sees it; spelled out so the
// locale cannot change what a song means.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// 2^31: the largest magnitude a negative 32-bit number can have. Digits
// beyond it only matter for the clamp, so accumulation stops there and
// cannot overflow however many digits follow.
constexpr uint64_t MAGNITUDE_LIMIT = uint64_t{1} << 31;

}  // namespace

NumberRead read_number_at(const char *text) {
    NumberRead r;
    r.end = text;
    if (text == nullptr) return r;
    const char *p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t magnitude = 0;
    bool over = false;
    for (; is_digit(*p); ++p) {
        r.has_digits = true;
        if (over) continue;
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        if (magnitude > MAGNITUDE_LIMIT) over = true;
    }
    if (!r.has_digits) return r;  // strtol reads nothing and leaves end at the start
    r.end = p;
    if (negative) {
        r.clamped = over;  // exactly -2^31 fits
        r.value = over || magnitude == MAGNITUDE_LIMIT ? INT32_MIN : -static_cast<int32_t>(magnitude);
    } else {
        r.clamped = over || magnitude == MAGNITUDE_LIMIT;
        r.value = r.clamped ? INT32_MAX : static_cast<int32_t>(magnitude);
    }
    return r;
}

int32_t read_number(const char *text) { return read_number_at(text).value; }
