// SPDX-License-Identifier: MIT
// Frame counts as times for people, in integer arithmetic.
#pragma once

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/play/playback.hpp"

// "185.02 s": hundredths, rounded (info --json's seconds are these).
inline std::string seconds_text(uint64_t frames) {
    const uint64_t centis = (frames * 100 + PLAYER_SAMPLE_RATE / 2) / PLAYER_SAMPLE_RATE;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64 " s", centis / 100, centis % 100);
    return text;
}

// "3:05.020" (or "1:02:03.040" past an hour): milliseconds, rounded, into
// a buffer: the progress line uses it while rendering, where nothing is
// allocated. The time options read the same forms back.
inline void clock_text_into(char *text, size_t size, uint64_t frames) {
    const uint64_t millis = (frames * 1000 + PLAYER_SAMPLE_RATE / 2) / PLAYER_SAMPLE_RATE;
    const uint64_t seconds = millis / 1000, minutes = seconds / 60, hours = minutes / 60;
    if (hours > 0)
        std::snprintf(text, size, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64, hours, minutes % 60,
                      seconds % 60, millis % 1000);
    else
        std::snprintf(text, size, "%" PRIu64 ":%02" PRIu64 ".%03" PRIu64, minutes, seconds % 60, millis % 1000);
}

inline std::string clock_text(uint64_t frames) {
    char text[64];
    clock_text_into(text, sizeof text, frames);
    return text;
}

// Milliseconds with two decimals ("107.17"), rounded.
inline std::string millis_text(uint64_t frames) {
    const uint64_t hundredths = (frames * 100000 + PLAYER_SAMPLE_RATE / 2) / PLAYER_SAMPLE_RATE;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%02" PRIu64, hundredths / 100, hundredths % 100);
    return text;
}
