// SPDX-License-Identifier: MIT
// glibc's TYPE_3 random(): 31 words of state, r[i] = r[i-31] + r[i-3]
// (wrapping), output r[i] >> 1, the first 310 outputs discarded after
// seeding. Reproducing it here makes the noise table independent of the
// platform's C library.
#include "lib/model/song_record.hpp"

namespace {
constexpr int RING = 31;  // degree of the feedback polynomial
constexpr int SEP = 3;    // distance between the two taps
}  // namespace

void noise_seed(NoiseGenerator &g, uint32_t seed) {
    if (seed == 0) seed = 1;
    // Park-Miller "minimal standard" 16807 * x mod (2^31 - 1), by Schrage's
    // method as glibc writes it (127773 = m / 16807, 2836 = m % 16807).
    int32_t word = static_cast<int32_t>(seed);
    g.ring[0] = seed;
    for (int i = 1; i < RING; ++i) {
        const int32_t hi = word / 127773;
        const int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) word += 2147483647;
        g.ring[i] = static_cast<uint32_t>(word);
    }
    g.front = 0;
    for (int i = 0; i < RING * 10; ++i) noise_next(g);
}

int32_t noise_next(NoiseGenerator &g) {
    const int rear = g.front;                 // r[i-31]
    const int fore = (g.front + SEP) % RING;  // r[i-3], overwritten with r[i]
    g.ring[fore] += g.ring[rear];
    const uint32_t value = g.ring[fore];
    g.front = (g.front + 1) % RING;
    return static_cast<int32_t>(value >> 1);
}
