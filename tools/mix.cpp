#include "tools/mix.hpp"

#include <cstddef>

#include "engine/wrap.hpp"

namespace {

constexpr int32_t SUM_LIMIT = 0x1FFFC;  // 131068: sums are clamped here, then >> 3
constexpr int OUTPUT_SHIFT = 3;         // 17-bit sum to half of the 16-bit scale

// The start of every call, as in synth_render: refuse without a tempo,
// start the countdown on the first call, re-derive echo_pos, and silence a
// voice that points outside its buffer.
bool begin_split_render(SynthState &s) {
    if (s.echo_length <= 0 || s.samples_per_step < 0) return false;
    if (s.step_countdown == -1) s.step_countdown = s.samples_per_step;
    s.echo_pos = static_cast<int32_t>(s.sample_counter % static_cast<uint64_t>(s.echo_length));
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        ChannelSlot &c = s.channels[j];
        const bool in_buffer = c.phase >= 0 &&
                               static_cast<size_t>(c.inst_length) <= c.inst_samples.size() &&
                               (c.phase >> PHASE_FRAC_BITS) < c.inst_length;
        if (!in_buffer) c.phase = SILENT;
    }
    return true;
}

void count_down_to_step(SynthState &s) {
    if (s.step_countdown != 0) {
        --s.step_countdown;
    } else {
        s.step_countdown = s.samples_per_step;
        sequencer_step(s);
    }
}

// One channel for one frame: echo read and feed, voice advance, filter,
// volume and pan. Returns the channel's contribution to the two sums.
ChannelSums channel_frame(ChannelSlot &c, int32_t echo_pos) {
    int32_t &echo = c.echo_buffer[static_cast<size_t>(echo_pos)];
    int32_t x = echo;
    echo = x >> 1;  // the stored copy halves; x keeps the value read
    if (c.phase >= 0) {
        x = wrap_add(x, c.inst_samples[static_cast<size_t>(c.phase >> PHASE_FRAC_BITS)]);
        if (c.echo_on) echo = x >> 2;  // feed a quarter of the dry signal plus echo
        const int64_t next = wrap_add64(c.phase, c.increment);
        c.increment = wrap_add64(c.increment, c.slide);
        c.phase = next;
        if (next < 0 || (next >> PHASE_FRAC_BITS) >= c.inst_length) c.phase = SILENT;
    }
    if (c.filter != 0)
        x = wrap_add(wrap_mul(c.filter_prev, c.filter) >> 8,
                     wrap_mul(x, wrap_sub(255, c.filter)) >> 8);
    c.filter_prev = x;
    const int32_t t = wrap_mul(x, c.volume) >> 8;
    return {wrap_mul(t, wrap_sub(255, c.pan)) >> 8, wrap_mul(t, c.pan) >> 8};
}

}  // namespace

int16_t mix_clamp_and_scale(int32_t sum) {
    if (sum > SUM_LIMIT) sum = SUM_LIMIT;
    if (sum < -SUM_LIMIT) sum = -SUM_LIMIT;
    return static_cast<int16_t>(sum >> OUTPUT_SHIFT);
}

int mix_render_split(SynthState &s, StereoFrame *out, int count, uint32_t mix_mask,
                     ChannelSums *taps) {
    if (!begin_split_render(s)) return -1;
    for (int i = 0; i < count; ++i) {
        count_down_to_step(s);
        int32_t left = 0, right = 0;
        ChannelSums *frame_taps = taps ? taps + static_cast<ptrdiff_t>(i) * CHANNEL_SLOTS : nullptr;
        if (frame_taps)
            for (int j = 0; j < CHANNEL_SLOTS; ++j) frame_taps[j] = {0, 0};
        const int channels = channel_count(s);
        for (int j = 1; j <= channels; ++j) {
            ChannelSlot &c = s.channels[j];
            // A channel without a full echo line plays silence and keeps its state.
            if (c.echo_buffer.size() < static_cast<size_t>(s.echo_length)) continue;
            const ChannelSums part = channel_frame(c, s.echo_pos);
            if (frame_taps) frame_taps[j] = part;
            if (mix_mask & (uint32_t{1} << j)) {
                left = wrap_add(left, part.left);
                right = wrap_add(right, part.right);
            }
        }
        out[i] = {mix_clamp_and_scale(left), mix_clamp_and_scale(right)};
        if (++s.echo_pos >= s.echo_length) s.echo_pos = 0;
        ++s.sample_counter;
    }
    return 0;
}
