// SPDX-License-Identifier: MIT
#include "jukebox/volume.hpp"

#include <algorithm>

namespace {

// Keeps the level within range whether it comes from the driver or from a key press, and packs it
// for both sides.
int limited(int level) { return std::clamp(level, 0, VOLUME_MAX); }

}  // namespace

void volume_from_driver(Volume &v, int32_t value) {
    v.saved = true;
    v.saved_value = value;
    // Left 60 and right 80 give 80.
    v.level = limited(std::max(value & 0xFF, (value >> 8) & 0xFF));
}

void volume_step(Volume &v, int direction) { v.level = limited(v.level + direction * VOLUME_STEP); }

int32_t volume_value(const Volume &v) { return v.level | v.level << 8; }
