// SPDX-License-Identifier: MIT
// The fast mixer: the same frames and the same final state as the plain
// per-frame loop (mix_reference.cpp), computed piece by piece
// (lib/play/mix_kernels.hpp); with a mix mask, those of the split loop.
// Also the start of every render call, and seeking.
#include "lib/play/mix_kernels.hpp"
#include "lib/play/mix_begin.hpp"
#include "lib/play/wrap.hpp"
#include "lib/play/playback.hpp"

// This file is built three times: on its own, the mixer of songs whose
// gains never move within a piece; from mixer_moving.cpp with
// MIX_GAINS_MAY_MOVE 1, the mixer of format 2 songs, whose cells can fade
// a note out or slide a volume; and from mixer_smooth.cpp with
// MIX_READS_SMOOTH 1 too, for format 2 songs with smooth instruments. Apart,
// each is compiled as if the others did not exist (built together in one
// file, the channel loops were inlined differently: idle channels cost 4 to
// 8 % more on x86), and songs without smooth instruments pay no test for
// them.
#ifndef MIX_GAINS_MAY_MOVE
#define MIX_GAINS_MAY_MOVE 0
#endif
#ifndef MIX_READS_SMOOTH
#define MIX_READS_SMOOTH 0
#endif
#if MIX_GAINS_MAY_MOVE
#include "lib/play/mix_frame.hpp"
#endif

namespace {

// The fast loops pay from this many samples per step on (measured on 29
// sounding channels: the plain loop is twice as fast at 1 and 2, even at 3).
constexpr int32_t FAST_LOOPS_FROM_STEP = 3;

// A channel's gains over a piece. One that the mix mask leaves out gets
// volume 0: every loop adds ((x * volume) >> 8) * weight >> 8 for it, which
// is then 0, so the sums are those without it, while its voice, echo line
// and filter run exactly as when it is mixed (none of them reads the
// volume). So muting costs no loop of its own, and no path changes.
MixGains gains_of(const ChannelSetup &setup, const ChannelSlot &c, bool mixed) {
    return {mixed ? c.volume : 0, wrap_sub(255, setup.pan), setup.pan};
}

// A smooth instrument with its levels, in the build that reads them.
bool smooth_voice(const ChannelSetup &setup) { return MIX_READS_SMOOTH && reads_smooth(setup); }

// Adds what `frames` frames stored into a channel's echo line to its
// counts (ChannelSlot::echo_zero_frames): they grow by the frames while
// only zeros (or only 0 and -1) are stored, up to the line's length, and
// start again from 0 otherwise.
void learn_echo(ChannelSlot &c, EchoContent stored, int frames, int32_t echo_length) {
    const auto grown = [&](int32_t count) { return count < echo_length - frames ? count + frames : echo_length; };
    c.echo_zero_frames = stored == ECHO_ZERO ? grown(c.echo_zero_frames) : 0;
    c.echo_settled_frames = stored != ECHO_MOVING ? grown(c.echo_settled_frames) : 0;
}

// A channel's voice, copied out for the loops.
MixVoice voice_of(const ChannelSetup &setup, const ChannelSlot &c) {
    return {setup.inst_samples.data(), int64_t{setup.inst_length} << PHASE_FRAC_BITS, c.phase, c.increment, c.slide};
}

// How a sounding voice feeds its echo line over n frames, and what the
// line then holds (`stored`).
EchoFeed echo_feed(const ChannelSlot &c, const int32_t *echo, int n, int32_t echo_length, EchoContent &stored) {
    stored = ECHO_MOVING;
    if (c.echo_on != 0) return FEED_QUARTER;
    // Halving leaves a zero or settled stretch of the line as it is; a
    // line not yet known is looked at once, so that a voice playing on
    // and on with echo off comes to know it too.
    stored = c.echo_zero_frames >= echo_length ? ECHO_ZERO
        : c.echo_settled_frames >= echo_length ? ECHO_SETTLED
                                               : mix_classify_echo(echo, n);
    return stored == ECHO_ZERO ? FEED_NONE : FEED_HALVE;
}

// Where sound_voice puts the frames: into x, or into the sums (left and
// right) with volume and pan.
enum VoiceOut { TO_SCRATCH, TO_SUMS };

// Reads the voice (if it sounds) from frame 0 into x or, with the gains
// g, the sums; returns the frames it sounded and writes its phase and
// increment back (and, into the sums for the whole piece, filter_prev).
// With echo off, a line known to be all 0 stays so and is not touched; one
// known to hold only 0 and -1 stays so, halved.
int sound_voice(const ChannelSetup &setup, ChannelSlot &c, int32_t *echo, int32_t *x, int n, int32_t echo_length,
                VoiceOut out = TO_SCRATCH, bool mixed = true, int32_t *left = nullptr, int32_t *right = nullptr) {
    if (c.phase < 0) return 0;
    MixVoice v = voice_of(setup, c);
    EchoContent stored = ECHO_MOVING;
    const EchoFeed feed = echo_feed(c, echo, n, echo_length, stored);
    int sounded = 0;
    switch (out) {
    case TO_SCRATCH: sounded = mix_voice(v, feed, echo, x, n); break;
    case TO_SUMS: {
        int32_t last = 0;
        sounded = mix_voice_pan(v, feed, echo, x, n, gains_of(setup, c, mixed), left, right, last);
        if (sounded == n) c.filter_prev = last;
        break;
    }
    }
    c.phase = v.phase;
    c.increment = v.increment;
    learn_echo(c, stored, sounded, echo_length);
    return sounded;
}

// Piece-local sums and the scratch line of one unfiltered channel.
// Channels that add the same pair to every frame of the piece add it to
// the bias instead, which goes into every frame at the end (wrapping
// additions give the same sums in any order), and silent channels on
// lines known to be settled wait in `settled`, to be added together.
struct Piece {
    int n;
    int32_t bias_left;
    int32_t bias_right;
    int settled_count;
    SettledLine settled[CHANNEL_SLOTS];
    // The left sums, then the right ones, in one array: mix_voice_filtered
    // reaches the right sums at left + MIX_PIECE_FRAMES.
    int32_t sums[2 * MIX_PIECE_FRAMES];
    int32_t *const left = sums;
    int32_t *const right = sums + MIX_PIECE_FRAMES;
    int32_t x[MIX_PIECE_FRAMES];
};

// Channels with the filter on wait here until a vector of them is full.
struct FilterBatch {
    int count = 0;
    ChannelSlot *slot[MIX_FILTER_LANES];
    FilterLanes lanes;
    // Each lane's input line, padded by a cache line: at 2048 bytes, every
    // other line would lie a multiple of 4 KiB apart, which the processor's
    // check of loads against earlier stores takes for the same address
    // (the stress song about 2 % faster padded).
    int32_t x[MIX_FILTER_LANES][MIX_PIECE_FRAMES + 16];
};

// Filter off: the filter memory takes x as it is, so a silent voice's echo
// tail goes straight into the sums. A tail of zeros adds nothing and
// stays zero; one of only 0 and -1 stays as it is (halving keeps both).
// A line the counts know to be all 0 is not even read; otherwise a look
// at its first samples guesses which of the three it is, and each loop is
// exact whenever it runs to the end.
void mix_unfiltered(const ChannelSetup &setup, ChannelSlot &c, int32_t *echo, Piece &p, bool mixed,
                    int32_t echo_length) {
    const MixGains g = gains_of(setup, c, mixed);
    const int sounded = sound_voice(setup, c, echo, p.x, p.n, echo_length, TO_SUMS, mixed, p.left, p.right);
    if (sounded == p.n) return;
    int32_t *tail = echo + sounded;
    const int rest = p.n - sounded;
    if (c.echo_zero_frames >= echo_length) {
        c.filter_prev = 0;
        learn_echo(c, ECHO_ZERO, rest, echo_length);
        return;
    }
    int32_t *left = p.left + sounded;
    int32_t *right = p.right + sounded;
    c.filter_prev = tail[rest - 1];  // the last value read, unless the tail loop halves it first
    if (c.echo_settled_frames >= echo_length) {
        // A whole piece waits for the others; the end of one after the
        // voice is added now.
        if (sounded == 0) {
            p.settled[p.settled_count++] = {tail, g};
        } else {
            const SettledLine line{tail, g};
            mix_settled_lines(&line, 1, rest, left, right);
        }
        learn_echo(c, ECHO_SETTLED, rest, echo_length);
        return;
    }
    switch (mix_guess_echo(tail, rest)) {
    case ECHO_ZERO:
        if (mix_echo_is_zero(tail, rest)) {
            learn_echo(c, ECHO_ZERO, rest, echo_length);
            return;
        }
        [[fallthrough]];
    case ECHO_SETTLED: {
        const EchoContent settled = mix_settled_tail(tail, rest, g, left, right);
        if (settled != ECHO_MOVING) {
            learn_echo(c, settled, rest, echo_length);
            return;
        }
        break;
    }
    case ECHO_MOVING: break;
    }
    learn_echo(c, mix_echo_tail(tail, rest, g, left, right), rest, echo_length);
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

// A silent voice on a line known to be all 0 gives the filter 0 for
// input, which takes its memory y to (y * filter) >> 8. Where that is y
// again (0, or a small negative value that the shift's rounding down
// holds), nothing changes any more and every frame adds the same pair.
bool filter_at_rest(const ChannelSetup &setup, const ChannelSlot &c, int32_t echo_length) {
    return c.phase < 0 && c.echo_zero_frames >= echo_length &&
        (wrap_mul(c.filter_prev, setup.filter) >> 8) == c.filter_prev;
}

#if MIX_LANES == 1
// Filter on, one channel, and a voice that sounds the whole piece inside
// its buffer: voice, filter, volume and pan in one loop
// (mix_voice_filtered). Returns false, changing nothing, where that loop
// does not apply.
bool filter_whole_voice(const ChannelSetup &setup, ChannelSlot &c, int32_t *echo, Piece &p, bool mixed,
                        int32_t echo_length) {
    if (c.phase < 0) return false;
    MixVoice v = voice_of(setup, c);
    EchoContent stored = ECHO_MOVING;
    const EchoFeed feed = echo_feed(c, echo, p.n, echo_length, stored);
    if (!mix_voice_filtered(v, feed, echo, p.n, setup.filter, c.filter_prev, gains_of(setup, c, mixed), p.left))
        return false;
    c.phase = v.phase;
    c.increment = v.increment;
    learn_echo(c, stored, p.n, echo_length);
    return true;
}
#endif

// Filter on: voice and echo go to the batch's next lane, or (alone) through
// the filter right away. A channel whose filter is at rest adds its pair
// to the bias; a silent one whose echo and filter memory are zero adds
// nothing (the filter of 0 and 0 is 0): both skipped.
void mix_filtered(const ChannelSetup &setup, ChannelSlot &c, int32_t *echo, Piece &p, FilterBatch &b, bool mixed,
                  int32_t echo_length, bool alone) {
    if (filter_at_rest(setup, c, echo_length)) {
        if (c.filter_prev != 0) {
            const MixGains g = gains_of(setup, c, mixed);
            const int32_t t = wrap_mul(c.filter_prev, g.volume) >> 8;
            p.bias_left = wrap_add(p.bias_left, wrap_mul(t, g.left) >> 8);
            p.bias_right = wrap_add(p.bias_right, wrap_mul(t, g.right) >> 8);
        }
        learn_echo(c, ECHO_ZERO, p.n, echo_length);
        return;
    }
#if MIX_LANES == 1
    if (alone && filter_whole_voice(setup, c, echo, p, mixed, echo_length)) return;
#endif
    const int k = b.count;
    int32_t *x = alone ? p.x : b.x[k];
    const int sounded = sound_voice(setup, c, echo, x, p.n, echo_length);
    if (sounded == 0 && c.filter_prev == 0) {
        if (c.echo_zero_frames >= echo_length || mix_echo_is_zero(echo, p.n)) {
            learn_echo(c, ECHO_ZERO, p.n, echo_length);
            return;
        }
    }
    if (sounded < p.n) {
        const int rest = p.n - sounded;
        if (c.echo_zero_frames >= echo_length) {
            for (int i = sounded; i < p.n; ++i) x[i] = 0;
            learn_echo(c, ECHO_ZERO, rest, echo_length);
        } else {
            learn_echo(c, mix_echo_to_scratch(echo + sounded, x + sounded, rest), rest, echo_length);
        }
    }
    if (alone) {
        mix_filter_one(x, p.n, setup.filter, c.filter_prev, gains_of(setup, c, mixed), p.left, p.right);
        return;
    }
    b.slot[k] = &c;
    b.lanes.amount[k] = setup.filter;
    b.lanes.memory[k] = c.filter_prev;
    b.lanes.gains[k] = gains_of(setup, c, mixed);
    if (++b.count == MIX_FILTER_LANES) flush_filters(b, p);
}

// Asks the cache for what this channel will read in the next piece (its
// echo samples, unless the line is known to be 0 and will likely not be
// read, and, if it sounds, its instrument samples), while the other
// channels are mixed; a hint only, it changes no value.
void prefetch_next_piece(const SynthPlayback &pb, const ChannelSetup &setup, const ChannelSlot &c, int n) {
    constexpr int LINE = 16;  // int32 per 64-byte cache line
    const int64_t from = int64_t{pb.echo_pos} + n;
    const int64_t echo_length = pb.song->echo_length;
    const int64_t to = from + n < echo_length ? from + n : echo_length;
    const bool echo_read = c.echo_zero_frames < echo_length || (c.phase >= 0 && c.echo_on != 0);
    if (echo_read)
        for (int64_t i = from; i < to; i += LINE) __builtin_prefetch(c.echo_buffer.data() + i);
    if (c.phase < 0 || c.increment <= 0) return;
    const int64_t first = c.phase >> PHASE_FRAC_BITS;
    const int64_t reach = (c.increment >> PHASE_FRAC_BITS) * n + n;
    const int64_t last = first + reach < setup.inst_length ? first + reach : setup.inst_length;
    for (int64_t i = first; i < last; i += LINE) __builtin_prefetch(setup.inst_samples.data() + i);
}

// Of the filtered channels that run in a piece, how many at the end go
// one by one (mix_filter_one) rather than into the lanes: all of them
// without vectors; with them, up to four left over after the full vectors
// of eight, since a vector costs about as much however few of its lanes
// are used (measured with play/filtered/K: two to four channels alone
// 8-18 % faster than in a vector, five to seven about the same in time
// and more in instructions).
int filtered_alone(int running) {
    if (MIX_FILTER_LANES == 1) return running;
    constexpr int MOST_ALONE = 4;
    return running % 8 <= MOST_ALONE ? running % 8 : 0;
}

#if MIX_GAINS_MAY_MOVE
// A channel whose gains move within the piece (a format 2 note fading
// after "off", a volume slide, vibrato, arpeggio, a filter of its own),
// or whose instrument is smooth:
// its voice and echo into the scratch line, then filter, volume and pan
// over the whole piece.
void mix_moving_gains(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, Piece &p, bool mixed,
                      int32_t echo_length) {
    const bool smooth = smooth_voice(setup);
    // A de-click ramp lasts a few hundred frames at most: frame by frame,
    // through the plain mixer's own function.
    if (ramp_runs(m)) {
        const int32_t at = static_cast<int32_t>(echo - c.echo_buffer.data());
        for (int i = 0; i < p.n; ++i) {
            const ChannelSums part = mix_channel_frame(setup, c, m, at + i);
            if (!mixed) continue;
            p.left[i] = wrap_add(p.left[i], part.left);
            p.right[i] = wrap_add(p.right[i], part.right);
        }
        c.echo_zero_frames = c.echo_settled_frames = 0;
        return;
    }
#if MIX_LANES == 1
    // Only the filter is the channel's own, and holds: voice, filter,
    // volume and pan in the one loop of the usual filtered channels.
    const bool held = m.release_gain == 0 && !pitch_moves(m) && m.volume_delta == 0 && m.filter_delta == 0 && !smooth;
    if (held && m.filter != 0 && c.phase >= 0) {
        MixVoice v = voice_of(setup, c);
        EchoContent stored = ECHO_MOVING;
        const EchoFeed feed = echo_feed(c, echo, p.n, echo_length, stored);
        if (mix_voice_filtered(v, feed, echo, p.n, m.filter, c.filter_prev, gains_of(setup, c, mixed), p.left)) {
            c.phase = v.phase;
            c.increment = v.increment;
            learn_echo(c, stored, p.n, echo_length);
            return;
        }
    }
#endif
    int32_t *x = p.x;
    int sounded = 0;
    if (c.phase >= 0 && (m.release_gain != 0 || pitch_moves(m) || smooth)) {
        sounded = smooth ? mix_voice_smooth(setup, c, m, echo, x, p.n) : mix_voice_moving(setup, c, m, echo, x, p.n);
        c.echo_zero_frames = c.echo_settled_frames = 0;
    } else {
        sounded = sound_voice(setup, c, echo, x, p.n, echo_length);
    }
    if (sounded < p.n) {
        const int rest = p.n - sounded;
        learn_echo(c, mix_echo_to_scratch(echo + sounded, x + sounded, rest), rest, echo_length);
    }
    const int32_t amount = filter_amount(setup, m);
    if (m.volume_delta != 0 || m.filter_delta != 0) {
        mix_filter_pan_sliding(x, p.n, amount, c.filter_prev, c, m, setup.pan, mixed, p.left, p.right);
    } else if (amount != 0) {
        mix_filter_one(x, p.n, amount, c.filter_prev, gains_of(setup, c, mixed), p.left, p.right);
    } else {
        c.filter_prev = x[p.n - 1];
        mix_pan(x, p.n, gains_of(setup, c, mixed), p.left, p.right);
    }
}
#endif

void mix_piece(SynthPlayback &pb, int channels, uint32_t mix_mask, Piece &p, FilterBatch &b, StereoFrame *out) {
    const SynthSong &s = *pb.song;
    p.bias_left = p.bias_right = 0;
    p.settled_count = 0;
    const auto frame_by_frame = [&](int j) {
        return MIX_GAINS_MAY_MOVE && (gains_move(pb.gains[j]) || smooth_voice(s.channels[j]));
    };
    // The filtered channels that will likely need their filter in this
    // piece (mix_filtered may still find that one does not).
    const auto filter_runs = [&](int j) {
        return s.channels[j].filter != 0 && has_echo_line(s, pb.channels[j]) && !frame_by_frame(j) &&
            !filter_at_rest(s.channels[j], pb.channels[j], s.echo_length);
    };
    int running = 0;
    for (int j = 1; j <= channels; ++j) running += filter_runs(j) ? 1 : 0;
    const int batched = running - filtered_alone(running);
    int seen = 0;
    for (int j = 1; j <= channels; ++j) {
        const ChannelSetup &setup = s.channels[j];
        ChannelSlot &c = pb.channels[j];
        if (!has_echo_line(s, c)) continue;
        int32_t *echo = c.echo_buffer.data() + pb.echo_pos;
        // A flag, and the gains made from it where they are used: made here
        // and handed down, they went through memory and cost idle channels
        // half as much again on x86 (play/idle/zero/29).
        const bool mixed = ((mix_mask >> j) & 1u) != 0;
#if MIX_GAINS_MAY_MOVE
        if (frame_by_frame(j)) {
            mix_moving_gains(setup, c, pb.gains[j], echo, p, mixed, s.echo_length);
            prefetch_next_piece(pb, setup, c, p.n);
            continue;
        }
#endif
        if (setup.filter != 0) {
            const bool alone = filter_runs(j) && seen++ >= batched;
            mix_filtered(setup, c, echo, p, b, mixed, s.echo_length, alone);
        } else {
            mix_unfiltered(setup, c, echo, p, mixed, s.echo_length);
        }
        prefetch_next_piece(pb, setup, c, p.n);
    }
    flush_filters(b, p);
    mix_settled_lines(p.settled, p.settled_count, p.n, p.left, p.right);
    mix_output(p.left, p.right, p.n, p.bias_left, p.bias_right, out);
}

// Frames from here to the next step (which runs on the frame where the
// countdown is already 0). Runs the step if it is due now. The countdown is
// read as an unsigned distance so that a hand-set negative value counts
// down through the wrap like the per-frame loop's decrement.
int64_t frames_to_next_step(SynthPlayback &p, bool &stepped) {
    stepped = p.step_countdown == 0;
    if (stepped) {
        sequencer_step(p);  // may change the tempo, from this step on
        p.step_countdown = p.samples_per_step;
        return int64_t{p.samples_per_step} + 1;
    }
    return static_cast<uint32_t>(p.step_countdown);
}

int render_masked(SynthPlayback &pb, StereoFrame *out, int count, uint32_t mix_mask) {
    const int channels = begin_render(pb);
    if (channels < 0) return -1;
    // Steps a few frames apart cut every piece to those few frames, where
    // setting up each channel's loops costs more than they save: the plain
    // per-frame loop, which gives the same frames, is faster there.
    if (pb.song->samples_per_step < FAST_LOOPS_FROM_STEP) return synth_render_split(pb, out, count, mix_mask, nullptr);
    const int32_t echo_length = pb.song->echo_length;
    // The echo counts describe the lines as the last fast render left them:
    // after any other render, or with another line length, they are dropped.
    if (pb.echo_known_at != pb.sample_counter || pb.echo_known_length != echo_length) {
        for (ChannelSlot &c : pb.channels) c.echo_zero_frames = c.echo_settled_frames = 0;
    }
    // The sums start at 0, and mix_output leaves them so after each piece.
    Piece p;
    const int most = count < MIX_PIECE_FRAMES ? count : MIX_PIECE_FRAMES;
    for (int i = 0; i < most; ++i) p.left[i] = p.right[i] = 0;
    FilterBatch b;
    int done = 0;
    while (done < count) {
        bool stepped = false;
        const int64_t to_step = frames_to_next_step(pb, stepped);
        int64_t n = count - done;
        if (n > to_step) n = to_step;
        if (n > echo_length - pb.echo_pos) n = echo_length - pb.echo_pos;
        if (n > MIX_PIECE_FRAMES) n = MIX_PIECE_FRAMES;
        p.n = static_cast<int>(n);
        // Every frame but a step's own counts the countdown down by one.
        pb.step_countdown = wrap_sub(pb.step_countdown, static_cast<int32_t>(stepped ? n - 1 : n));
        mix_piece(pb, channels, mix_mask, p, b, out + done);
        pb.echo_pos += p.n;
        if (pb.echo_pos >= echo_length) pb.echo_pos = 0;
        pb.sample_counter += static_cast<uint64_t>(p.n);
        done += p.n;
    }
    pb.echo_known_at = pb.sample_counter;
    pb.echo_known_length = echo_length;
    return 0;
}

}  // namespace

#if MIX_READS_SMOOTH
int synth_render_smooth(SynthPlayback &pb, StereoFrame *out, int count, uint32_t mix_mask) {
    return render_masked(pb, out, count, mix_mask);
}
#elif MIX_GAINS_MAY_MOVE
int synth_render_moving(SynthPlayback &pb, StereoFrame *out, int count, uint32_t mix_mask) {
    return render_masked(pb, out, count, mix_mask);
}
#else
int synth_render(SynthPlayback &pb, StereoFrame *out, int count) {
    return synth_render_masked(pb, out, count, ALL_CHANNELS);
}

int synth_render_masked(SynthPlayback &pb, StereoFrame *out, int count, uint32_t mix_mask) {
    if (pb.song != nullptr && pb.song->format >= FORMAT_2)
        return pb.smooth ? synth_render_smooth(pb, out, count, mix_mask)
                         : synth_render_moving(pb, out, count, mix_mask);
    return render_masked(pb, out, count, mix_mask);
}
#endif
