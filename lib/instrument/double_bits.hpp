// SPDX-License-Identifier: MIT
// A double's IEEE-754 bits and back, by copy (emscripten's C++ library
// predates std::bit_cast). For the load phase's exact tests on doubles.
#pragma once

#include <cstdint>
#include <cstring>

inline uint64_t bits_of(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double double_of(uint64_t b) {
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}
