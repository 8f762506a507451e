// SPDX-License-Identifier: MIT
// The sound device: an ALSA PCM for the player's stream (44100 Hz, signed
// 16-bit little-endian stereo), with underruns recovered and counted.
// Without ALSA at build time every call fails with a message saying so.
#pragma once

#include <cstdint>
#include <string>

struct _snd_pcm;  // ALSA's snd_pcm_t

// The device buffer asked for: 4096 frames (93 ms) in periods of 1024.
// Rendering takes well under 1% of real time, so the margin is there for
// the scheduler (see README); a reload or a key is heard within it.
inline constexpr unsigned long PLAY_BUFFER_FRAMES = 4096;
inline constexpr unsigned long PLAY_PERIOD_FRAMES = 1024;

struct AlsaOutput {
    _snd_pcm *pcm = nullptr;
    std::string device;
    unsigned long buffer_frames = 0;  // as the device granted
    bool can_pause = false;
    uint64_t underruns = 0;  // -EPIPE on a write, recovered
};

// Whether this songtool was built with ALSA.
bool alsa_available();

// Opens and configures the device. Returns 0, or -1 with a message in error.
int alsa_open(AlsaOutput &out, const char *device, std::string &error);
// Writes frames frames of the stream, blocking; an underrun is recovered,
// counted and the rest written. Returns 0, or -1 with a message.
int alsa_write(AlsaOutput &out, const uint8_t *bytes, int frames, std::string &error);
// Frames written but not yet heard (0 when the device cannot say).
uint64_t alsa_delay(AlsaOutput &out);
// Stops or resumes the sound at once where the device can pause; where it
// cannot, the buffer plays out and alsa_resume prepares the device again.
void alsa_pause(AlsaOutput &out);
void alsa_resume(AlsaOutput &out);
// Lets what was written play out and readies the device for more: a
// play that waits at its end for a reload.
void alsa_drain(AlsaOutput &out);
// Lets what was written play out (drain) or drops it, then closes.
void alsa_close(AlsaOutput &out, bool drain);
