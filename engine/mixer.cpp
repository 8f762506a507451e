// The render loop: step timing, then per frame every listed channel's
// voice, echo, filter, volume and pan, summed, clamped and scaled to 16 bits.
#include "engine/synth.hpp"
#include "engine/wrap.hpp"

namespace {

constexpr int32_t SUM_LIMIT = 0x1FFFC;  // 131068: sums are clamped here, then >> 3
constexpr int OUTPUT_SHIFT = 3;         // 17-bit sum to half of the 16-bit scale

// The start of every call: refuse without a tempo, start the countdown on
// the first call, and re-derive echo_pos from the frame counter. Returns
// the number of channels to mix, or -1 when the call is refused.
int begin_render(SynthState &s) {
    if (s.echo_length <= 0 || s.samples_per_step < 0) return -1;
    if (s.step_countdown == -1) s.step_countdown = s.samples_per_step;
    s.echo_pos = static_cast<int32_t>(s.sample_counter % static_cast<uint64_t>(s.echo_length));
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        // A voice may only sound inside its buffer; a state put together by
        // hand (or an instrument replaced after a note started) could break that.
        ChannelSlot &c = s.channels[j];
        const bool in_buffer = c.phase >= 0 && static_cast<size_t>(c.inst_length) <= c.inst_samples.size() &&
                               (c.phase >> PHASE_FRAC_BITS) < c.inst_length;
        if (!in_buffer) c.phase = SILENT;
    }
    return channels;
}

// A channel without a full echo line (no instrument line) plays silence.
bool has_echo_line(const SynthState &s, const ChannelSlot &c) {
    return c.echo_buffer.size() >= static_cast<size_t>(s.echo_length);
}

int16_t clamp_and_scale(int32_t sum) {
    if (sum > SUM_LIMIT) sum = SUM_LIMIT;
    if (sum < -SUM_LIMIT) sum = -SUM_LIMIT;
    return static_cast<int16_t>(sum >> OUTPUT_SHIFT);
}

// Steps are samples_per_step + 1 frames apart: a step runs only on a frame
// where the countdown is already 0.
void count_down_to_step(SynthState &s) {
    if (s.step_countdown != 0) {
        --s.step_countdown;
    } else {
        s.step_countdown = s.samples_per_step;
        sequencer_step(s);
    }
}

// One channel's contribution to one frame, and its state's advance.
void mix_channel_frame(ChannelSlot &c, int32_t echo_pos, int32_t &left, int32_t &right) {
    int32_t &echo = c.echo_buffer[static_cast<size_t>(echo_pos)];
    int32_t x = echo;
    echo = x >> 1;  // the stored copy halves; x keeps the value read
    if (c.phase >= 0) {
        x = wrap_add(x, c.inst_samples[static_cast<size_t>(c.phase >> PHASE_FRAC_BITS)]);
        if (c.echo_on) echo = x >> 2;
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
    left = wrap_add(left, wrap_mul(t, wrap_sub(255, c.pan)) >> 8);
    right = wrap_add(right, wrap_mul(t, c.pan) >> 8);
}

void advance_frame_counters(SynthState &s) {
    if (++s.echo_pos >= s.echo_length) s.echo_pos = 0;
    ++s.sample_counter;
}

}  // namespace

int synth_render_reference(SynthState &s, StereoFrame *out, int count) {
    if (begin_render(s) < 0) return -1;
    for (int i = 0; i < count; ++i) {
        count_down_to_step(s);
        int32_t left = 0, right = 0;
        const int channels = channel_count(s);
        for (int j = 1; j <= channels; ++j) {
            ChannelSlot &c = s.channels[j];
            if (has_echo_line(s, c)) mix_channel_frame(c, s.echo_pos, left, right);
        }
        out[i] = {clamp_and_scale(left), clamp_and_scale(right)};
        advance_frame_counters(s);
    }
    return 0;
}

int synth_render(SynthState &s, StereoFrame *out, int count) {
    return synth_render_reference(s, out, count);
}
