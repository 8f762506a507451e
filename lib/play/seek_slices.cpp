// SPDX-License-Identifier: MIT
// Seeking by slices of bounded work: rendering forward and dropping the
// frames, and passing over whole echo lengths once the state repeats with
// that period. synth_seek is one unbounded slice.
#include "lib/play/seek_slices.hpp"

#include <cstddef>
#include <cstdint>

#include "lib/play/mix_begin.hpp"
#include "lib/play/mix_kernels.hpp"

namespace {

// Frames per render while a period is checked: each channel's stretch of
// its echo line is kept on the stack to compare (29 x 128 entries, 15 kB).
constexpr int CHECK_FRAMES = 128;

SlotFields fields_of(const ChannelSlot &c, const GainMotion &m) {
    return {c.echo_on, c.volume, c.filter_prev, c.track_pos, c.pattern_pos, c.phase, c.increment, c.slide, m};
}

bool same_fields(const SlotFields &a, const SlotFields &b) {
    return a.echo_on == b.echo_on && a.volume == b.volume && a.filter_prev == b.filter_prev &&
        a.track_pos == b.track_pos && a.pattern_pos == b.pattern_pos && a.phase == b.phase &&
        a.increment == b.increment && a.slide == b.slide && a.gains == b.gains;
}

int piece(uint64_t a, uint64_t b) { return static_cast<int>(a < b ? a : b); }

// Renders n frames (n <= CHECK_FRAMES, not past the end of the echo
// lines) and tells whether every line holds at the positions they wrote
// what it held before.
int render_checked(SynthPlayback &p, StereoFrame *scratch, int n, bool &same) {
    static_assert(CHECK_FRAMES <= MIX_PIECE_FRAMES);
    int32_t before[CHANNEL_SLOTS][CHECK_FRAMES];
    const auto at = static_cast<size_t>(p.echo_pos);
    for (int j = 1; j <= p.listed; ++j)
        if (has_echo_line(*p.song, p.channels[j]))
            for (int i = 0; i < n; ++i) before[j][i] = p.channels[j].echo_buffer[at + static_cast<size_t>(i)];
    if (synth_render(p, scratch, n) < 0) return -1;
    for (int j = 1; j <= p.listed && same; ++j)
        if (has_echo_line(*p.song, p.channels[j]))
            for (int i = 0; i < n && same; ++i)
                same = before[j][i] == p.channels[j].echo_buffer[at + static_cast<size_t>(i)];
    return 0;
}

// Moves a repeating state on by `periods` echo lengths: the echo index
// comes back to where it was, and the step countdown, which only counts
// once every track has ended, runs on by as many frames.
void pass_periods(SynthPlayback &p, uint64_t periods) {
    const uint64_t frames = periods * static_cast<uint64_t>(p.song->echo_length);
    const int64_t step = int64_t{p.samples_per_step} + 1;  // a countdown of 0 reloads, then counts down
    int64_t countdown = p.step_countdown - static_cast<int64_t>(frames % static_cast<uint64_t>(step));
    if (countdown < 0) countdown += step;
    const bool known = p.echo_known_at == p.sample_counter;
    p.sample_counter += frames;
    p.step_countdown = static_cast<int32_t>(countdown);
    if (known) p.echo_known_at = p.sample_counter;  // the lines are as they were, so their counts hold
}

void begin_check(const SynthPlayback &p, SeekSlices &s) {
    for (int j = 1; j <= p.listed; ++j) s.start[j] = fields_of(p.channels[j], p.gains[j]);
    s.checked = 0;
    s.repeats = true;
}

// One echo length rendered, or less once a change shows, in pieces of at
// most budget frames; at its end, when the whole state came back to what
// it was, it repeats with that period for ever (every track has ended and
// steps change nothing), so whole periods to the target are passed over.
int check_period(SynthPlayback &p, SeekSlices &s, StereoFrame *scratch, uint64_t &budget) {
    const int32_t echo_length = p.song->echo_length;
    while (s.checked < echo_length && s.repeats && budget > 0) {
        int n = piece(static_cast<uint64_t>(echo_length - p.echo_pos), CHECK_FRAMES);
        n = piece(static_cast<uint64_t>(n), static_cast<uint64_t>(echo_length - s.checked));
        n = piece(static_cast<uint64_t>(n), budget);
        if (render_checked(p, scratch, n, s.repeats) < 0) return -1;
        s.checked += n;
        budget -= static_cast<uint64_t>(n);
    }
    if (s.checked < echo_length && s.repeats) return 0;  // the budget ran out first
    for (int j = 1; j <= p.listed && s.repeats; ++j)
        s.repeats = same_fields(s.start[j], fields_of(p.channels[j], p.gains[j]));
    const auto period = static_cast<uint64_t>(echo_length);
    if (s.repeats) pass_periods(p, (s.target - p.sample_counter) / period);
    s.checked = -1;
    return 0;
}

}  // namespace

int seek_slices_aim(SynthPlayback &p, SeekSlices &s, uint64_t frame) {
    if (p.song == nullptr || !synth_can_render(*p.song)) return -1;
    if (frame > MAX_PLAY_FRAMES) return -2;
    if (frame < p.sample_counter) {
        playback_restart(p);
        s.checked = -1;
    }
    const uint64_t period = static_cast<uint64_t>(p.song->echo_length);
    // A check under way needs the rest of its period before the target.
    if (s.checked >= 0 && frame - p.sample_counter < period - static_cast<uint64_t>(s.checked)) s.checked = -1;
    if (s.reached != p.sample_counter) s.checked = -1;
    s.target = frame;
    s.reached = p.sample_counter;
    return 0;
}

int seek_slices_run(SynthPlayback &p, SeekSlices &s, uint64_t &budget) {
    if (p.song == nullptr || !synth_can_render(*p.song)) return -1;
    if (s.reached != p.sample_counter) s.checked = -1;  // rendered or sought in between
    if (s.target < p.sample_counter && seek_slices_aim(p, s, s.target) < 0) return -1;
    // Pieces never exceed MIX_PIECE_FRAMES, so a scratch of that size costs
    // the mixer nothing.
    StereoFrame scratch[MIX_PIECE_FRAMES];
    const auto period = static_cast<uint64_t>(p.song->echo_length);
    while (p.sample_counter < s.target && budget > 0) {
        const uint64_t left = s.target - p.sample_counter;
        if (s.checked < 0 && left >= 2 * period && p.step_countdown >= 0 && playback_silent(p)) begin_check(p, s);
        if (s.checked >= 0) {
            if (check_period(p, s, scratch, budget) < 0) return -1;
            continue;
        }
        const int n = piece(left < budget ? left : budget, static_cast<uint64_t>(MIX_PIECE_FRAMES));
        if (synth_render(p, scratch, n) < 0) return -1;
        budget -= static_cast<uint64_t>(n);
    }
    s.reached = p.sample_counter;
    return p.sample_counter == s.target ? 1 : 0;
}
