// SPDX-License-Identifier: MIT
// Wrapping 32- and 64-bit arithmetic, well defined in C++: the operation is
// done in the unsigned type and converted back (modular since C++20).
// Right shifts of negative signed values are arithmetic (also C++20).
#pragma once

#include <cstdint>

inline int32_t wrap_add(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrap_sub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_mul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t wrap_add64(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Truncating division that cannot trap: INT32_MIN / -1 wraps to INT32_MIN.
inline int32_t wrap_div(int32_t a, int32_t b) {
    if (b == -1) return wrap_sub(0, a);
    return a / b;
}
