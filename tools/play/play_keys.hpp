// SPDX-License-Identifier: MIT
// The keys of "songtool play", read byte by byte from the terminal.
#pragma once

#include <string>

enum KeyAction {
    KEY_NONE,
    KEY_PAUSE,    // space
    KEY_BACK,     // left arrow: 5 s back
    KEY_FORWARD,  // right arrow: 5 s on
    KEY_RESTART,  // Home
    KEY_MUTE,     // m N
    KEY_SOLO,     // s N
    KEY_QUIT,     // q or Ctrl-C
    KEY_REFUSED,  // m N or s N with N outside 1..29 (channel holds N)
    KEY_SUSPEND,  // Ctrl-Z: the terminal sends no SIGTSTP in key mode
};

struct KeyReader {
    std::string escape;  // an escape sequence not yet complete
    char mode = 0;       // 'm' or 's' while a channel number is typed
    int number = 0;      // digits typed so far
    bool digits = false;
};

struct Key {
    KeyAction action = KEY_NONE;
    int channel = 0;  // for KEY_MUTE and KEY_SOLO
};

// Feeds one byte; a complete key comes back, else KEY_NONE. A channel
// number ends with Enter or space, or as soon as no more digits could
// follow (with channels channels, 1..29).
Key key_feed(KeyReader &r, unsigned char byte, int channels);

// What has been typed of an "m N" or "s N" still waiting for its end:
// "m", "m 2"; empty when nothing is.
std::string key_pending(const KeyReader &r);
