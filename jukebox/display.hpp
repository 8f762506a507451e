// SPDX-License-Identifier: MIT
// The display controller's RGB layer addresses (the MMSP2's registers
// 0x290E..0x2914, through /dev/mem): nothing says which buffer the menu
// leaves on screen, so while the jukebox runs they point at /dev/fb0's,
// where it draws, and at the end they are put back. Only the GP2X build
// touches them: elsewhere /dev/mem is another machine's memory.
#pragma once

#include <cstdint>

inline constexpr uint32_t REGISTER_BASE = 0xC0000000;  // the MMSP2's I/O registers, physical
inline constexpr uint32_t REGISTER_BYTES = 0x10000;
// Odd field low and high 16 bits, even field low and high.
inline constexpr uint32_t ADDRESS_REGISTERS[4] = {0x290E, 0x2910, 0x2912, 0x2914};
inline constexpr uint32_t FB0_ADDRESS = 0x03101000;  // /dev/fb0's buffer, physical

struct DisplayRegisters {
    int fd = -1;
    volatile uint16_t *registers = nullptr;  // REGISTER_BYTES mapped, 16-bit registers
    uint16_t saved[4] = {};
};

// Maps the registers, keeps the four addresses and points both fields at
// /dev/fb0. False, changing nothing, when /dev/mem cannot be mapped.
bool display_take(DisplayRegisters &d);

// Writes the kept addresses back and unmaps.
void display_restore(DisplayRegisters &d);
