// SPDX-License-Identifier: MIT
#include "jukebox/keys.hpp"

uint32_t key_actions(Keys &k, uint32_t now) {
    const uint32_t pressed = now & ~k.held;
    k.held = now;
    uint32_t actions = 0;
    const bool both = (now & (KEY_SELECT | KEY_START)) == (KEY_SELECT | KEY_START);
    if (both && (pressed & (KEY_SELECT | KEY_START))) return ACTION_MENU;
    if ((pressed & KEY_A) || ((pressed & KEY_START) && !(now & KEY_SELECT))) actions |= ACTION_PAUSE;
    if (pressed & KEY_RIGHT) actions |= ACTION_SKIP;
    if (pressed & KEY_LEFT) actions |= ACTION_RESTART;
    if (pressed & KEY_L) actions |= ACTION_PREVIOUS;
    if (pressed & KEY_R) actions |= ACTION_NEXT;
    if (pressed & KEY_VOL_UP) actions |= ACTION_VOLUME_UP;
    if (pressed & KEY_VOL_DOWN) actions |= ACTION_VOLUME_DOWN;
    return actions;
}
