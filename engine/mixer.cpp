// The render loop: step timing, then per frame every listed channel's
// voice, echo, filter, volume and pan, summed, clamped and scaled to 16 bits.
#include "engine/mix_kernels.hpp"
#include "engine/synth.hpp"
#include "engine/wrap.hpp"

namespace {

// The start of every call: refuse without a tempo, start the countdown on
// the first call, and re-derive echo_pos from the frame counter. Returns
// the number of channels to mix, or -1 when the call is refused.
int begin_render(SynthState &s) {
    if (!synth_can_render(s)) return -1;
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
ChannelSums mix_channel_frame(ChannelSlot &c, int32_t echo_pos) {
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
    return {wrap_mul(t, wrap_sub(255, c.pan)) >> 8, wrap_mul(t, c.pan) >> 8};
}

void advance_frame_counters(SynthState &s) {
    if (++s.echo_pos >= s.echo_length) s.echo_pos = 0;
    ++s.sample_counter;
}

}  // namespace

int synth_render_split(SynthState &s, StereoFrame *out, int count, uint32_t mix_mask,
                       ChannelSums *taps) {
    if (begin_render(s) < 0) return -1;
    for (int i = 0; i < count; ++i) {
        count_down_to_step(s);
        int32_t left = 0, right = 0;
        ChannelSums *frame_taps = taps ? taps + static_cast<ptrdiff_t>(i) * CHANNEL_SLOTS : nullptr;
        if (frame_taps)
            for (int j = 0; j < CHANNEL_SLOTS; ++j) frame_taps[j] = {0, 0};
        const int channels = channel_count(s);
        for (int j = 1; j <= channels; ++j) {
            ChannelSlot &c = s.channels[j];
            if (!has_echo_line(s, c)) continue;
            const ChannelSums part = mix_channel_frame(c, s.echo_pos);
            if (frame_taps) frame_taps[j] = part;
            if ((mix_mask >> j) & 1u) {
                left = wrap_add(left, part.left);
                right = wrap_add(right, part.right);
            }
        }
        out[i] = {mix_clamp_and_scale(left), mix_clamp_and_scale(right)};
        advance_frame_counters(s);
    }
    return 0;
}

int synth_render_reference(SynthState &s, StereoFrame *out, int count) {
    return synth_render_split(s, out, count, ALL_CHANNELS, nullptr);
}

// The fast mixer: the same frames and the same final state as the
// reference loop above, computed piece by piece (engine/mix_kernels.hpp).
namespace {

MixGains gains_of(const ChannelSlot &c) { return {c.volume, wrap_sub(255, c.pan), c.pan}; }

// Reads the voice (if it sounds) into x from frame 0; returns the frames
// it sounded and writes its phase and increment back.
int sound_voice(ChannelSlot &c, int32_t *echo, int32_t *x, int n) {
    if (c.phase < 0) return 0;
    MixVoice v{c.inst_samples.data(), int64_t{c.inst_length} << PHASE_FRAC_BITS, c.phase,
               c.increment, c.slide};
    const int sounded = mix_voice(v, c.echo_on != 0, echo, x, n);
    c.phase = v.phase;
    c.increment = v.increment;
    return sounded;
}

// Piece-local sums and the scratch line of one unfiltered channel.
struct Piece {
    int n;
    int32_t left[MIX_PIECE_FRAMES];
    int32_t right[MIX_PIECE_FRAMES];
    int32_t x[MIX_PIECE_FRAMES];
};

// Channels with the filter on wait here until a vector of them is full.
struct FilterBatch {
    int count = 0;
    ChannelSlot *slot[MIX_FILTER_LANES];
    FilterLanes lanes;
    int32_t x[MIX_FILTER_LANES][MIX_PIECE_FRAMES];  // each lane's input line
};

// Filter off: the filter memory takes x as it is, so a silent voice's echo
// tail goes straight into the sums. A tail of zeros adds nothing and
// stays zero; one of only 0 and -1 stays as it is (halving keeps both).
// Which of the three it is, a look at its first samples guesses; each
// loop is exact whenever it runs to the end.
void mix_unfiltered(ChannelSlot &c, int32_t *echo, Piece &p) {
    const MixGains g = gains_of(c);
    const int sounded = sound_voice(c, echo, p.x, p.n);
    if (sounded > 0) mix_pan(p.x, sounded, g, p.left, p.right);
    if (sounded == p.n) {
        c.filter_prev = p.x[p.n - 1];
        return;
    }
    int32_t *tail = echo + sounded;
    const int rest = p.n - sounded;
    int32_t *left = p.left + sounded;
    int32_t *right = p.right + sounded;
    c.filter_prev = tail[rest - 1];  // the last value read, unless the tail loop halves it first
    switch (mix_guess_echo(tail, rest)) {
    case ECHO_ZERO:
        if (mix_echo_is_zero(tail, rest)) return;
        [[fallthrough]];
    case ECHO_SETTLED:
        if (mix_settled_tail(tail, rest, g, left, right)) return;
        break;
    case ECHO_MOVING: break;
    }
    mix_echo_tail(tail, rest, g, left, right);
}

void flush_filters(FilterBatch &b, Piece &p) {
    if (b.count == 0) return;
    // The kernel takes lanes in vectors of eight: the unused lanes of the
    // last vector are made to add nothing.
    const int lanes = b.count <= 8 ? (MIX_FILTER_LANES < 8 ? MIX_FILTER_LANES : 8) : MIX_FILTER_LANES;
    for (int k = b.count; k < lanes; ++k) {
        b.lanes.gains[k] = {0, 0, 0};
        b.lanes.amount[k] = 0;
        b.lanes.memory[k] = 0;
        for (int i = 0; i < p.n; ++i) b.x[k][i] = 0;
    }
    const int32_t *lines[MIX_FILTER_LANES];
    for (int k = 0; k < MIX_FILTER_LANES; ++k) lines[k] = b.x[k];
    mix_filter_lanes(lines, b.count, p.n, b.lanes, p.left, p.right);
    for (int k = 0; k < b.count; ++k) b.slot[k]->filter_prev = b.lanes.memory[k];
    b.count = 0;
}

// Filter on: voice and echo go to the batch's next lane. A silent channel
// whose echo and filter memory are zero stays zero (the filter of 0 and 0
// is 0) and adds nothing: skipped.
void mix_filtered(ChannelSlot &c, int32_t *echo, Piece &p, FilterBatch &b) {
    const int k = b.count;
    int32_t *x = b.x[k];
    const int sounded = sound_voice(c, echo, x, p.n);
    if (sounded == 0 && c.filter_prev == 0 && mix_echo_is_zero(echo, p.n)) return;
    if (sounded < p.n) mix_echo_to_scratch(echo + sounded, x + sounded, p.n - sounded);
    b.slot[k] = &c;
    b.lanes.amount[k] = c.filter;
    b.lanes.memory[k] = c.filter_prev;
    b.lanes.gains[k] = gains_of(c);
    if (++b.count == MIX_FILTER_LANES) flush_filters(b, p);
}

// Asks the cache for what this channel will read in the next piece (its
// echo samples and, if it sounds, its instrument samples), while the other
// channels are mixed; a hint only, it changes no value.
void prefetch_next_piece(const SynthState &s, const ChannelSlot &c, int n) {
    constexpr int LINE = 16;  // int32 per 64-byte cache line
    const int64_t from = int64_t{s.echo_pos} + n;
    const int64_t to = from + n < s.echo_length ? from + n : s.echo_length;
    for (int64_t i = from; i < to; i += LINE) __builtin_prefetch(c.echo_buffer.data() + i);
    if (c.phase < 0 || c.increment <= 0) return;
    const int64_t first = c.phase >> PHASE_FRAC_BITS;
    const int64_t reach = (c.increment >> PHASE_FRAC_BITS) * n + n;
    const int64_t last = first + reach < c.inst_length ? first + reach : c.inst_length;
    for (int64_t i = first; i < last; i += LINE) __builtin_prefetch(c.inst_samples.data() + i);
}

void mix_piece(SynthState &s, int channels, Piece &p, FilterBatch &b, StereoFrame *out) {
    for (int i = 0; i < p.n; ++i) p.left[i] = p.right[i] = 0;
    for (int j = 1; j <= channels; ++j) {
        ChannelSlot &c = s.channels[j];
        if (!has_echo_line(s, c)) continue;
        int32_t *echo = c.echo_buffer.data() + s.echo_pos;
        if (c.filter != 0) {
            mix_filtered(c, echo, p, b);
        } else {
            mix_unfiltered(c, echo, p);
        }
        prefetch_next_piece(s, c, p.n);
    }
    flush_filters(b, p);
    mix_output(p.left, p.right, p.n, out);
}

// Frames from here to the next step (which runs on the frame where the
// countdown is already 0). Runs the step if it is due now. The countdown is
// read as an unsigned distance so that a hand-set negative value counts
// down through the wrap like the per-frame loop's decrement.
int64_t frames_to_next_step(SynthState &s, bool &stepped) {
    stepped = s.step_countdown == 0;
    if (stepped) {
        s.step_countdown = s.samples_per_step;
        sequencer_step(s);
        return int64_t{s.samples_per_step} + 1;
    }
    return static_cast<uint32_t>(s.step_countdown);
}

}  // namespace

int synth_render(SynthState &s, StereoFrame *out, int count) {
    const int channels = begin_render(s);
    if (channels < 0) return -1;
    Piece p;
    FilterBatch b;
    int done = 0;
    while (done < count) {
        bool stepped = false;
        const int64_t to_step = frames_to_next_step(s, stepped);
        int64_t n = count - done;
        if (n > to_step) n = to_step;
        if (n > s.echo_length - s.echo_pos) n = s.echo_length - s.echo_pos;
        if (n > MIX_PIECE_FRAMES) n = MIX_PIECE_FRAMES;
        p.n = static_cast<int>(n);
        // Every frame but a step's own counts the countdown down by one.
        s.step_countdown = wrap_sub(s.step_countdown, static_cast<int32_t>(stepped ? n - 1 : n));
        mix_piece(s, channels, p, b, out + done);
        s.echo_pos += p.n;
        if (s.echo_pos >= s.echo_length) s.echo_pos = 0;
        s.sample_counter += static_cast<uint64_t>(p.n);
        done += p.n;
    }
    return 0;
}
