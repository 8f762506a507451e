// SPDX-License-Identifier: MIT
// The jukebox's volume: the sound driver's PCM control, 0..100 on each
// side (about 75 is 0 dB; above it the codec adds gain, up to +12 dB at
// 100), written as left | right << 8, both sides alike.
#pragma once

#include <cstdint>

inline constexpr int VOLUME_MAX = 100;
inline constexpr int VOLUME_STEP = 5;      // per press of VOL+ or VOL-
inline constexpr int VOLUME_DEFAULT = 75;  // 0 dB, when the driver does not say what it had

struct Volume {
    int level = VOLUME_DEFAULT;  // 0..VOLUME_MAX
    bool saved = false;          // the driver's setting at start was read
    int32_t saved_value = 0;     // and this was it, to put back at the end
};

// The level from what SOUND_MIXER_READ_PCM answered: the louder side,
// limited to 0..VOLUME_MAX.
void volume_from_driver(Volume &v, int32_t value);

// One step up (+1) or down (-1), within 0..VOLUME_MAX.
void volume_step(Volume &v, int direction);

// The value SOUND_MIXER_WRITE_PCM takes for the level.
int32_t volume_value(const Volume &v);
