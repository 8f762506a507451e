// SPDX-License-Identifier: MIT
// Decimal numbers of the song text, read the way strtol reads them in
// base 10 but always clamped to the signed 32-bit range, so a platform
// with a 64-bit long reads the same values as one with a 32-bit long.
#pragma once

#include <cstdint>

struct NumberRead {
    int32_t value = 0;          // 0 when there are no digits
    bool has_digits = false;    // at least one digit was read
    bool clamped = false;       // the written number lay outside the 32-bit range
    const char *end = nullptr;  // first character after the number (the text itself without digits)
};

// Skips leading white space (tabs: spaces are gone by now), reads an
// optional sign and the digits up to the first non-digit.
NumberRead read_number_at(const char *text);

// The value alone; 0 for a null text.
int32_t read_number(const char *text);
