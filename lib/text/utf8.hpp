// SPDX-License-Identifier: MIT
// UTF-8 as song texts and file names hold it: any bytes, some of them
// valid sequences.
#pragma once

#include <cstddef>
#include <cstdint>

// Length of the valid UTF-8 sequence at p (at most n bytes), its code
// point in *code; 0 when the bytes there are no valid sequence (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// a code point past U+10FFFF). ASCII is a sequence of 1.
inline std::size_t utf8_sequence(const unsigned char *p, std::size_t n, uint32_t *code = nullptr) {
    if (n == 0) return 0;
    const unsigned char c = p[0];
    std::size_t length = 0;
    uint32_t min = 0;
    if (c < 0x80)
        length = 1, min = 0;
    else if (c >= 0xC2 && c <= 0xDF)
        length = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4, min = 0x10000;
    else
        return 0;
    if (length > n) return 0;
    uint32_t value = length == 1 ? c : c & (0x3Fu >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    if (code != nullptr) *code = value;
    return length;
}
