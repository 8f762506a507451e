// SPDX-License-Identifier: MIT
// The handheld's buttons as /dev/GPIO reports them (one 32-bit word,
// active high) and what the jukebox does with them: each action on the
// block where its button goes down, so a given series of button states
// always gives the same play.
#pragma once

#include <cstdint>

// Bits of the /dev/GPIO word. The stick's eight directions are bits 0..7;
// an F-200 reports a diagonal of its pad as the diagonal's bit alone, so
// left and right are each three bits.
inline constexpr uint32_t KEY_LEFT = 1u << 1 | 1u << 2 | 1u << 3;   // up-left, left, down-left
inline constexpr uint32_t KEY_RIGHT = 1u << 5 | 1u << 6 | 1u << 7;  // down-right, right, up-right
inline constexpr uint32_t KEY_START = 1u << 8;
inline constexpr uint32_t KEY_SELECT = 1u << 9;
inline constexpr uint32_t KEY_L = 1u << 10;
inline constexpr uint32_t KEY_R = 1u << 11;
inline constexpr uint32_t KEY_A = 1u << 12;
inline constexpr uint32_t KEY_VOL_UP = 1u << 16;
inline constexpr uint32_t KEY_VOL_DOWN = 1u << 17;

enum KeyAction : uint32_t {
    ACTION_PAUSE = 1u << 0,        // A, or START without SELECT: pause or go on
    ACTION_SKIP = 1u << 1,         // right: 10 s on
    ACTION_RESTART = 1u << 2,      // left: back to the song's start
    ACTION_PREVIOUS = 1u << 3,     // L
    ACTION_NEXT = 1u << 4,         // R
    ACTION_VOLUME_UP = 1u << 5,    // VOL+
    ACTION_VOLUME_DOWN = 1u << 6,  // VOL-
    ACTION_MENU = 1u << 7,         // SELECT and START held together
};

struct Keys {
    uint32_t held = 0;  // the buttons held at the last reading (keys.cpp's own bits)
};

// The actions of one new reading: what has gone down since the last.
uint32_t key_actions(Keys &k, uint32_t now);
