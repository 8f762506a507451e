// SPDX-License-Identifier: MIT
#include "tools/play/play_keys.hpp"

namespace {

// ESC [ C, ESC O C and the like; Home is ESC [ H, ESC O H, ESC [ 1 ~ or ESC [ 7 ~.
Key escape_key(KeyReader &r, unsigned char byte) {
    r.escape.push_back(static_cast<char>(byte));
    const std::string &e = r.escape;
    // Only the forms ESC [ and ESC O are followed. Any other second byte is spent together with
    // the ESC, so ESC then q returns KEY_NONE, not KEY_QUIT.
    if (e.size() == 2 && e[1] != '[' && e[1] != 'O') {
        r.escape.clear();
        return {};
    }
    if (e.size() < 3) return {};
    const char last = e.back();
    // The size test bounds the buffer: a sequence without a final byte is dropped at its seventh
    // byte instead of swallowing keys for good.
    const bool final_byte = (last >= 'A' && last <= 'Z') || last == '~' || e.size() > 6;
    if (!final_byte) return {};
    Key k;
    // Arrows are told by the last letter alone, so ESC [ 1 ; 5 C also steps forward.
    if (last == 'C')
        k.action = KEY_FORWARD;
    else if (last == 'D')
        k.action = KEY_BACK;
    else if (last == 'H' || e == "\x1b[1~" || e == "\x1b[7~")
        k.action = KEY_RESTART;
    r.escape.clear();
    return k;
}

Key channel_key(KeyReader &r, unsigned char byte, int channels) {
    Key k;
    const bool digit = byte >= '0' && byte <= '9';
    if (digit) {
        r.number = r.number * 10 + (byte - '0');
        r.digits = true;
    }
    // A digit completes the number once a further one could not fit. With 29 channels, 3 ends at
    // once (30 > 29), while 2 waits (20 <= 29) and then ends with its second digit.
    const bool complete = r.digits && (!digit || r.number * 10 > channels || r.number >= 10);
    if (digit && !complete) return k;
    if (complete) {
        const bool known = r.number >= 1 && r.number <= 29;
        k.action = !known ? KEY_REFUSED : r.mode == 'm' ? KEY_MUTE : KEY_SOLO;
        k.channel = r.number;
    }
    r.mode = 0;
    r.number = 0;
    r.digits = false;
    return k;
}

}  // namespace

// keys_line in play_status.cpp relies on this shape: one character without digits, else the number
// from the third character on.
std::string key_pending(const KeyReader &r) {
    if (r.mode == 0) return "";
    std::string text(1, r.mode);
    if (r.digits) {
        text += ' ';
        text += std::to_string(r.number);
    }
    return text;
}

Key key_feed(KeyReader &r, unsigned char byte, int channels) {
    // Must come first: the 1 in ESC [ 1 ~ would otherwise be taken for a channel digit.
    if (!r.escape.empty()) return escape_key(r, byte);
    if (byte == 0x1b) {
        r.mode = 0;
        r.escape.assign(1, '\x1b');
        return {};
    }
    if (r.mode && (r.digits || (byte >= '0' && byte <= '9'))) return channel_key(r, byte, channels);
    r.mode = 0;  // a key other than a digit cancels "m" or "s"
    Key k;
    if (byte == ' ')
        k.action = KEY_PAUSE;
    else if (byte == 'q' || byte == 'Q' || byte == 3)
        k.action = KEY_QUIT;
    else if (byte == 0x1a)
        k.action = KEY_SUSPEND;
    else if (byte == 'm' || byte == 's')
        r.mode = static_cast<char>(byte);
    return k;
}
