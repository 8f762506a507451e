// SPDX-License-Identifier: MIT
// Builds other than the handheld's firmware leave the display alone.
#include "jukebox/display.hpp"

bool display_take(DisplayRegisters &) { return false; }

void display_restore(DisplayRegisters &) {}
