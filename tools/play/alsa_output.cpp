// SPDX-License-Identifier: MIT
#include "tools/play/alsa_output.hpp"

#ifdef SONGTOOL_HAVE_ALSA

#include <alsa/asoundlib.h>
#include <cerrno>

#include "lib/play/playback.hpp"

namespace {

// ALSA's error text for a result, with what was being done.
std::string failure(const char *what, const std::string &device, int err) {
    return std::string(what) + " \"" + device + "\": " + snd_strerror(err);
}

// ALSA prints its own lines on standard error; the message songtool
// gives says the same once, plainly.
extern "C" void quiet_alsa_errors(const char *, int, const char *, int, const char *, ...) {}

// Narrows the device's whole configuration space one setting at a time; the first failure skips
// the remaining required settings and its code reaches the message. On failure the handle stays
// open, and alsa_open closes it.
int configure(snd_pcm_t *pcm, AlsaOutput &out, std::string &error) {
    snd_pcm_hw_params_t *hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_uframes_t buffer = PLAY_BUFFER_FRAMES, period = PLAY_PERIOD_FRAMES;
    unsigned rate = PLAYER_SAMPLE_RATE;
    int err = snd_pcm_hw_params_any(pcm, hw);
    if (err >= 0) err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    // Signed 16-bit little-endian whatever the host's order, the same layout encode_frames
    // produces.
    if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE);
    if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, 2);
    // Lets ALSA convert the rate in software, so the exact rate asked for next can succeed on
    // hardware that runs at another one.
    if (err >= 0) err = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
    if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, rate, 0);
    if (err < 0) {
        error = failure("the sound device cannot play 44100 Hz 16-bit stereo:", out.device, err);
        return -1;
    }
    // Near values: a device that cannot have these buffers gets its closest.
    snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
    snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    err = snd_pcm_hw_params(pcm, hw);
    if (err < 0) {
        error = failure("cannot set up the sound device", out.device, err);
        return -1;
    }
    // Read back after the parameters are installed, since the size granted may differ from the one
    // requested.
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);
    out.buffer_frames = buffer;
    out.can_pause = snd_pcm_hw_params_can_pause(hw) != 0;
    return 0;
}

}  // namespace

bool alsa_available() { return true; }

// out.pcm is set only once the device is fully configured, so a failed open leaves no handle in
// out to write to or close.
int alsa_open(AlsaOutput &out, const char *device, std::string &error) {
    out.device = device ? device : "default";
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t *pcm = nullptr;
    // Mode 0 opens the device blocking: snd_pcm_writei then waits for room in the buffer, which
    // paces the caller.
    const int err = snd_pcm_open(&pcm, out.device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        error = failure("cannot open the sound device", out.device, err) +
            " (\"aplay -L\" lists the devices; --device NAME picks one)";
        return -1;
    }
    if (configure(pcm, out, error) < 0) {
        snd_pcm_close(pcm);
        return -1;
    }
    out.pcm = pcm;
    return 0;
}

// Loops until every frame is taken, as one call may accept fewer. With 1000 frames and 600
// accepted, bytes moves on 2400 (4 per stereo frame) and 400 frames remain.
int alsa_write(AlsaOutput &out, const uint8_t *bytes, int frames, std::string &error) {
    while (frames > 0) {
        const snd_pcm_sframes_t n = snd_pcm_writei(out.pcm, bytes, static_cast<snd_pcm_uframes_t>(frames));
        if (n >= 0) {
            bytes += n * 4;
            frames -= static_cast<int>(n);
            continue;
        }
        const int err = static_cast<int>(n);
        if (err == -EPIPE) ++out.underruns;
        // An interrupted call is simply retried. snd_pcm_recover prepares the device again after
        // an underrun or a suspend and returns 0, so the same frames are sent again; any other
        // error comes back and ends the write.
        if (err == -EINTR || snd_pcm_recover(out.pcm, err, 1) == 0) continue;
        error = failure("cannot write to the sound device", out.device, err);
        return -1;
    }
    return 0;
}

// Frames written but not yet heard; an error or a negative delay, as after an underrun, counts as
// 0.
uint64_t alsa_delay(AlsaOutput &out) {
    snd_pcm_sframes_t d = 0;
    if (snd_pcm_delay(out.pcm, &d) < 0 || d < 0) return 0;
    return static_cast<uint64_t>(d);
}

// Without hardware pause nothing is stopped here: what is already buffered plays out, and
// alsa_resume handles the underrun that follows.
void alsa_pause(AlsaOutput &out) {
    if (out.can_pause) snd_pcm_pause(out.pcm, 1);
}

void alsa_resume(AlsaOutput &out) {
    if (out.can_pause && snd_pcm_state(out.pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(out.pcm, 0);
    // Played out while paused: an underrun we caused, not counted.
    if (snd_pcm_state(out.pcm) == SND_PCM_STATE_XRUN) snd_pcm_prepare(out.pcm);
}

void alsa_drain(AlsaOutput &out) {
    snd_pcm_drain(out.pcm);
    // Draining leaves the device stopped; preparing it lets a later alsa_write start it again.
    snd_pcm_prepare(out.pcm);
}

// With drain, waits until the buffered frames have played; without, discards them at once.
// Clearing the handle makes a second call do nothing.
void alsa_close(AlsaOutput &out, bool drain) {
    if (!out.pcm) return;
    if (drain)
        snd_pcm_drain(out.pcm);
    else
        snd_pcm_drop(out.pcm);
    snd_pcm_close(out.pcm);
    out.pcm = nullptr;
}

#else  // built without ALSA

namespace {
const char NO_SOUND[] = "this songtool was built without sound output (ALSA's libasound2-dev was not found)";
}

bool alsa_available() { return false; }
int alsa_open(AlsaOutput &, const char *, std::string &error) {
    error = NO_SOUND;
    return -1;
}
int alsa_write(AlsaOutput &, const uint8_t *, int, std::string &error) {
    error = NO_SOUND;
    return -1;
}
uint64_t alsa_delay(AlsaOutput &) { return 0; }
void alsa_pause(AlsaOutput &) {}
void alsa_resume(AlsaOutput &) {}
void alsa_drain(AlsaOutput &) {}
void alsa_close(AlsaOutput &, bool) {}

#endif
