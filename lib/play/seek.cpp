// SPDX-License-Identifier: MIT
// Seeking: rendering forward and dropping the frames, and passing over
// whole echo lengths once the state repeats with that period.
#include <cstddef>
#include <cstdint>

#include "lib/play/mix_begin.hpp"
#include "lib/play/mix_kernels.hpp"
#include "lib/play/playback.hpp"

namespace {

// Frames per render while a period is checked: each channel's stretch of
// its echo line is kept on the stack to compare (29 x 128 entries, 15 kB).
constexpr int CHECK_FRAMES = 128;

// What a channel holds besides its echo line and the mixer's counts.
struct SlotFields {
    uint8_t echo_on;
    int32_t volume, filter_prev, track_pos, pattern_pos;
    int64_t phase, increment, slide;
    int32_t release_gain, release_step, ramp_from, ramp_to, ramp_steps, ramp_done;
    int64_t volume_fine, volume_delta;
    int64_t glide_from, glide_to;
    int32_t glide_cents, glide_steps, glide_done;
    int64_t glide_fine, glide_delta;
    const int32_t *vibrato;
    int32_t vibrato_rate;
    uint32_t vibrato_phase, vibrato_step;
    int32_t arpeggio[ARPEGGIO_NOTES], arpeggio_frame, step_frames;
    int32_t filter_own, filter, filter_from, filter_to, filter_steps, filter_done;
    int64_t filter_fine, filter_delta;
    int64_t tail_phase, tail_increment;
    int32_t tail_gain, tail_step, fade_gain, fade_step;
};

SlotFields fields_of(const ChannelSlot &c, const GainMotion &m) {
    return {c.echo_on,        c.volume,        c.filter_prev,  c.track_pos,
            c.pattern_pos,    c.phase,         c.increment,    c.slide,
            m.release_gain,   m.release_step,  m.ramp_from,    m.ramp_to,
            m.ramp_steps,     m.ramp_done,     m.volume_fine,  m.volume_delta,
            m.glide_from,     m.glide_to,      m.glide_cents,  m.glide_steps,
            m.glide_done,     m.glide_fine,    m.glide_delta,  m.vibrato,
            m.vibrato_rate,   m.vibrato_phase, m.vibrato_step, {m.arpeggio[0], m.arpeggio[1], m.arpeggio[2]},
            m.arpeggio_frame, m.step_frames,   m.filter_own,   m.filter,
            m.filter_from,    m.filter_to,     m.filter_steps, m.filter_done,
            m.filter_fine,    m.filter_delta,  m.tail_phase,   m.tail_increment,
            m.tail_gain,      m.tail_step,     m.fade_gain,    m.fade_step};
}

bool same_fields(const SlotFields &a, const SlotFields &b) {
    return a.echo_on == b.echo_on && a.volume == b.volume && a.filter_prev == b.filter_prev &&
        a.track_pos == b.track_pos && a.pattern_pos == b.pattern_pos && a.phase == b.phase &&
        a.increment == b.increment && a.slide == b.slide && a.release_gain == b.release_gain &&
        a.release_step == b.release_step && a.ramp_from == b.ramp_from && a.ramp_to == b.ramp_to &&
        a.ramp_steps == b.ramp_steps && a.ramp_done == b.ramp_done && a.volume_fine == b.volume_fine &&
        a.volume_delta == b.volume_delta && a.glide_from == b.glide_from && a.glide_to == b.glide_to &&
        a.glide_cents == b.glide_cents && a.glide_steps == b.glide_steps && a.glide_done == b.glide_done &&
        a.glide_fine == b.glide_fine && a.glide_delta == b.glide_delta && a.vibrato == b.vibrato &&
        a.vibrato_rate == b.vibrato_rate && a.vibrato_phase == b.vibrato_phase && a.vibrato_step == b.vibrato_step &&
        a.arpeggio[0] == b.arpeggio[0] && a.arpeggio[1] == b.arpeggio[1] && a.arpeggio[2] == b.arpeggio[2] &&
        a.arpeggio_frame == b.arpeggio_frame && a.step_frames == b.step_frames && a.filter_own == b.filter_own &&
        a.filter == b.filter && a.filter_from == b.filter_from && a.filter_to == b.filter_to &&
        a.filter_steps == b.filter_steps && a.filter_done == b.filter_done && a.filter_fine == b.filter_fine &&
        a.filter_delta == b.filter_delta && a.tail_phase == b.tail_phase && a.tail_increment == b.tail_increment &&
        a.tail_gain == b.tail_gain && a.tail_step == b.tail_step && a.fade_gain == b.fade_gain &&
        a.fade_step == b.fade_step;
}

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

// Renders one echo length, or less once a change shows, and tells whether
// the whole state came back to what it was: then, as every track has
// ended and steps change nothing, it repeats with that period for ever.
int render_period(SynthPlayback &p, StereoFrame *scratch, bool &repeats) {
    SlotFields start[CHANNEL_SLOTS];
    for (int j = 1; j <= p.listed; ++j) start[j] = fields_of(p.channels[j], p.gains[j]);
    const int32_t echo_length = p.song->echo_length;
    repeats = true;
    for (int32_t done = 0; done < echo_length && repeats;) {
        int n = echo_length - p.echo_pos < CHECK_FRAMES ? echo_length - p.echo_pos : CHECK_FRAMES;
        if (n > echo_length - done) n = echo_length - done;
        if (render_checked(p, scratch, n, repeats) < 0) return -1;
        done += n;
    }
    for (int j = 1; j <= p.listed && repeats; ++j)
        repeats = same_fields(start[j], fields_of(p.channels[j], p.gains[j]));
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

}  // namespace

int synth_seek(SynthPlayback &p, uint64_t frame) {
    if (p.song == nullptr || !synth_can_render(*p.song)) return -1;
    if (frame > MAX_PLAY_FRAMES) return -2;
    if (frame < p.sample_counter) playback_restart(p);
    // Rendered and dropped: a song's state at a frame depends on every
    // frame before it. Pieces never exceed MIX_PIECE_FRAMES, so a scratch
    // of that size costs the mixer nothing.
    StereoFrame scratch[MIX_PIECE_FRAMES];
    const auto period = static_cast<uint64_t>(p.song->echo_length);
    while (p.sample_counter < frame) {
        const uint64_t left = frame - p.sample_counter;
        if (left >= 2 * period && p.step_countdown >= 0 && playback_silent(p)) {
            bool repeats = false;
            if (render_period(p, scratch, repeats) < 0) return -1;
            if (repeats) pass_periods(p, (frame - p.sample_counter) / period);
            continue;
        }
        const int n = left < MIX_PIECE_FRAMES ? static_cast<int>(left) : MIX_PIECE_FRAMES;
        if (synth_render(p, scratch, n) < 0) return -1;
    }
    return 0;
}

bool playback_silent(const SynthPlayback &p) {
    const SynthSong &s = *p.song;
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        const ChannelSlot &c = p.channels[j];
        if (c.track_pos != END_MARK) return false;
        if (has_echo_line(s, c) && (c.phase >= 0 || p.gains[j].tail_phase >= 0)) return false;
    }
    return true;
}
