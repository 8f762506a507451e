// SPDX-License-Identifier: MIT
#include "tools/output/resampler.hpp"

#ifdef SONGTOOL_HAVE_SAMPLERATE

#include <samplerate.h>

#include "lib/play/playback.hpp"

namespace {

// Medium rather than best quality: both keep the converter's noise at
// 16-bit quantization's (97 dB worst case); medium passes 90 % of the
// band, to 19.8 kHz, against the 20 kHz that Opus codes at all, and best's
// wider band made the built-in song's Opus render take 2.5 times as long.
constexpr int CONVERTER = SRC_SINC_MEDIUM_QUALITY;
constexpr double RATIO = static_cast<double>(RESAMPLED_RATE) / PLAYER_SAMPLE_RATE;

// What n frames make at the new rate, rounded to the nearest frame.
uint64_t resampled_frames(uint64_t n) {
    constexpr uint64_t in = PLAYER_SAMPLE_RATE, out = RESAMPLED_RATE;
    return (n * out * 2 + in) / (in * 2);
}

}  // namespace

int resampler_start(Resampler &r, int block_frames) {
    int error = 0;
    r.state = src_new(CONVERTER, 2, &error);
    if (!r.state) return error;
    r.in.assign(static_cast<size_t>(block_frames) * 2, 0.0f);
    // Room for a block's output and a little over; resampler_step gives
    // any rest in the next step.
    r.out.assign(static_cast<size_t>(block_frames * RATIO + 64) * 2, 0.0f);
    r.pending = nullptr;
    r.pending_frames = 0;
    r.end = false;
    r.fed = 0;
    r.given = 0;
    return 0;
}

void resampler_feed(Resampler &r, const short *interleaved, int n, bool end) {
    src_short_to_float_array(interleaved, r.in.data(), n * 2);
    r.pending = r.in.data();
    r.pending_frames = n;
    r.end = end;
    r.fed += static_cast<uint64_t>(n);
}

long resampler_step(Resampler &r) {
    while (r.pending_frames > 0 || r.end) {
        SRC_DATA d{};
        d.data_in = r.pending;
        d.input_frames = r.pending_frames;
        d.data_out = r.out.data();
        d.output_frames = static_cast<long>(r.out.size() / 2);
        d.end_of_input = r.end ? 1 : 0;
        d.src_ratio = RATIO;
        const int error = src_process(r.state, &d);
        if (error != 0) return -error;
        r.pending += d.input_frames_used * 2;
        r.pending_frames -= d.input_frames_used;
        long n = d.output_frames_gen;
        // After the last block the converter runs a frame or so past the
        // length, on the tail of its filter: cut there.
        if (r.end) {
            const uint64_t length = resampled_frames(r.fed);
            const uint64_t room = length > r.given ? length - r.given : 0;
            if (static_cast<uint64_t>(n) > room) n = static_cast<long>(room);
        }
        if (n > 0) {
            r.given += static_cast<uint64_t>(n);
            return n;
        }
        // Nothing given and nothing taken: after the last block, the end.
        if (d.input_frames_used == 0) break;
    }
    r.pending_frames = 0;
    r.end = false;
    return 0;
}

const char *resampler_error(int code) {
    const char *text = src_strerror(code);
    return text ? text : "unknown error";
}

void resampler_stop(Resampler &r) {
    if (r.state) src_delete(r.state);
    r.state = nullptr;
}

#endif
