// SPDX-License-Identifier: MIT
#include "jukebox/keys.hpp"

namespace {

// The buttons the jukebox reads, one bit each: a direction counts as held
// while any of its three bits is set, so moving the thumb from left to
// up-left is no new press.
enum Button : uint32_t {
    LEFT = 1u << 0,
    RIGHT = 1u << 1,
    START = 1u << 2,
    SELECT = 1u << 3,
    L = 1u << 4,
    R = 1u << 5,
    A = 1u << 6,
    VOL_UP = 1u << 7,
    VOL_DOWN = 1u << 8,
};

uint32_t buttons(uint32_t word) {
    uint32_t b = 0;
    if (word & KEY_LEFT) b |= LEFT;
    if (word & KEY_RIGHT) b |= RIGHT;
    if (word & KEY_START) b |= START;
    if (word & KEY_SELECT) b |= SELECT;
    if (word & KEY_L) b |= L;
    if (word & KEY_R) b |= R;
    if (word & KEY_A) b |= A;
    if (word & KEY_VOL_UP) b |= VOL_UP;
    if (word & KEY_VOL_DOWN) b |= VOL_DOWN;
    return b;
}

}  // namespace

uint32_t key_actions(Keys &k, uint32_t word) {
    const uint32_t now = buttons(word);
    const uint32_t pressed = now & ~k.held;
    k.held = now;
    if ((now & (SELECT | START)) == (SELECT | START) && (pressed & (SELECT | START))) return ACTION_MENU;
    uint32_t actions = 0;
    if ((pressed & A) || ((pressed & START) && !(now & SELECT))) actions |= ACTION_PAUSE;
    if (pressed & RIGHT) actions |= ACTION_SKIP;
    if (pressed & LEFT) actions |= ACTION_RESTART;
    if (pressed & L) actions |= ACTION_PREVIOUS;
    if (pressed & R) actions |= ACTION_NEXT;
    if (pressed & VOL_UP) actions |= ACTION_VOLUME_UP;
    if (pressed & VOL_DOWN) actions |= ACTION_VOLUME_DOWN;
    return actions;
}
