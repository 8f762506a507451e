// SPDX-License-Identifier: MIT
// Playing a song: the playbacks that move through a read-only SynthSong,
// the sequencer and the mixers. A SynthPlayback holds what playing moves:
// positions, voices, volume and echo switches, echo lines, filter memories
// and counters. Playback is integer-only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/model/song_record.hpp"

// One channel of a playback: what the sequencer and the mixer move.
struct ChannelSlot {
    std::vector<int32_t> echo_buffer;  // echo delay line, echo_length entries (empty: not mixed)
    uint8_t echo_on = 0;               // 0/1: feed the delay line from the voice
    int32_t volume = 255;              // nominally 0..255, not limited
    int32_t filter_prev = 0;           // the filter's last output
    int64_t phase = SILENT;            // read position, 20 fractional bits; < 0 = silent
    int64_t increment = 0;             // added to phase per frame, 20 fractional bits
    int64_t slide = 0;                 // added to increment per sounding frame
    int32_t track_pos = NOT_STARTED;   // current track entry, NOT_STARTED or END_MARK
    int32_t pattern_pos = 0;           // current cell, counted from the pattern's cell 0
    // What the fast mixer knows of echo_buffer from its own writes: the
    // number of most recent frames in which it stored only 0 (echo_zero_frames)
    // or only 0 and -1 (echo_settled_frames) into the line, at most
    // echo_length; so the last that many positions before echo_pos hold
    // such values, and at echo_length the whole line does. A lower bound,
    // not part of the sound: the plain mixer neither reads nor keeps it, and
    // the fast one forgets it when a render does not continue its last one
    // (SynthPlayback::echo_known_at). Code that writes echo_buffer itself
    // must set both to 0.
    int32_t echo_zero_frames = 0;
    int32_t echo_settled_frames = 0;
};

// What format 2 cells set moving within a step, per channel; all 0 in
// other songs. Kept apart from ChannelSlot, whose 64 bytes on 32-bit ARM
// make its index a shift in the mixer's loops. A voice released by "off"
// is read times release_gain, which falls by release_step every frame
// until it reaches 0 and the voice falls silent. A volume slide lands
// `volume` on ramp_from + (ramp_to - ramp_from) * done / steps at each
// step and moves it on by volume_delta every frame in between.
struct GainMotion {
    int32_t release_gain = 0;  // 30 fractional bits, 1 << 30 = full; 0 = not releasing
    int32_t release_step = 0;  // subtracted per sounding frame, >= 1 while releasing
    int32_t ramp_from = 0;     // volume where the slide began
    int32_t ramp_to = 0;       // volume where it ends
    int32_t ramp_steps = 0;    // its length in steps; 0 = no slide
    int32_t ramp_done = 0;     // steps of it done, -1 on the step that starts it
    int64_t volume_fine = 0;   // volume << 16 while sliding
    int64_t volume_delta = 0;  // added to volume_fine per frame; 0 = volume holds
    // A glide lands the increment on glide_from * 2^(glide_cents * done /
    // glide_steps / 1200) at each step, exactly on glide_to at the last,
    // and moves it on in a straight line in between, in 16 more
    // fractional bits, instead of the pitch slide.
    int64_t glide_from = 0;   // increment where the glide began
    int64_t glide_to = 0;     // the note's increment where it ends
    int32_t glide_cents = 0;  // from glide_from to glide_to, whole cents
    int32_t glide_steps = 0;  // its length in steps; 0 = no glide
    int32_t glide_done = 0;   // steps of it done, -1 on the step that starts it
    int64_t glide_fine = 0;   // increment << 16 while gliding
    int64_t glide_delta = 0;  // added to glide_fine per sounding frame
    // Vibrato and arpeggio scale the increment a sounding frame adds to the
    // phase by a factor with 16 fractional bits (pitch_factor).
    const int32_t *vibrato = nullptr;       // a table of SynthSong::vibrato_tables; null = no vibrato
    int32_t vibrato_rate = 0;               // cycles per VIBRATO_STEPS steps
    uint32_t vibrato_phase = 0;             // top 8 bits: the table entry; wraps once a cycle
    uint32_t vibrato_step = 0;              // added to vibrato_phase per sounding frame, set at each step
    int32_t arpeggio[ARPEGGIO_NOTES] = {};  // factors of the note and its intervals; [0] = 0: no arpeggio
    int32_t arpeggio_frame = 0;             // sounding frames since the step began
    int32_t step_frames = 0;                // frames of the step (samples_per_step + 1)
    // A filter of its own (from a format 2 cell) replaces the instrument
    // line's, and a sweep moves it as a volume slide moves the volume.
    int32_t filter_own = 0;  // 0/1: filter is the channel's amount
    int32_t filter = 0;      // the amount in use when filter_own
    int32_t filter_from = 0, filter_to = 0, filter_steps = 0, filter_done = 0;
    int64_t filter_fine = 0;   // filter << 16 while sweeping
    int64_t filter_delta = 0;  // added to filter_fine per frame; 0 = it holds
    // De-click (the instrument option declickN): a voice cut by a new note
    // or a stop sounds on as the tail, fading out over the ramp, while the
    // new note fades in over the same length. Gains have 30 fractional bits.
    int64_t tail_phase = SILENT;  // the cut voice's read position; < 0 = no tail
    int64_t tail_increment = 0;   // its increment when it was cut
    int32_t tail_gain = 0;        // falls by tail_step every frame
    int32_t tail_step = 0;
    int32_t fade_gain = 0;  // the new note's gain, rising by fade_step every sounding frame
    int32_t fade_step = 0;  // 0 = no fade-in

    bool operator==(const GainMotion &) const = default;
};

// A de-click ramp runs: the channel is mixed frame by frame.
inline bool ramp_runs(const GainMotion &m) { return m.tail_phase >= 0 || m.fade_step != 0; }

// The filter amount in use: the channel's own once a format 2 cell set it.
inline int32_t filter_amount(const ChannelSetup &setup, const GainMotion &m) {
    return m.filter_own != 0 ? m.filter : setup.filter;
}

// Whether a sounding voice's pitch moves frame by frame other than by the
// pitch slide.
inline bool pitch_moves(const GainMotion &m) {
    return m.vibrato != nullptr || m.arpeggio[0] != 0 || m.glide_steps != 0;
}

// The fast mixer's usual loops hold a channel's voice gain, volume, filter
// and pitch factor constant over a piece (the pitch slide they follow); a
// channel where one of them moves, or whose filter is its own, takes loops
// of its own.
inline bool gains_move(const GainMotion &m) {
    return m.release_gain != 0 || m.volume_delta != 0 || pitch_moves(m) || m.filter_own != 0 || ramp_runs(m);
}

// A smooth instrument (format 2 option "smooth") with its levels made:
// its voice is read between entries, in loops of its own.
inline bool reads_smooth(const ChannelSetup &setup) { return !setup.smooth_samples.empty(); }

// Where the sequencer goes when a channel leaves each entry of its track:
// next_track_entry's answers, worked out once when a playback starts (the
// song is read-only from then on), so a step never rescans the track
// however many empty patterns it holds. Index e + 1 is the move from entry
// e, index 0 the first move (from NOT_STARTED).
struct TrackMoves {
    std::array<int32_t, TRACK_ENTRIES + 1> first = filled(-1);  // cell 0 of the next pattern; -1 = finished
    std::array<int32_t, TRACK_ENTRIES + 1> entry = filled(0);   // the entry moved to, 0..TRACK_ENTRIES-1

    static constexpr std::array<int32_t, TRACK_ENTRIES + 1> filled(int32_t v) {
        std::array<int32_t, TRACK_ENTRIES + 1> a{};
        a.fill(v);
        return a;
    }
};

// One play of a song, from its start. Copyable: a copy goes on from the
// same point. The song must outlive it and stay unchanged while it plays.
struct SynthPlayback {
    const SynthSong *song = nullptr;  // read-only; null until playback_start
    int32_t step_countdown = -1;      // frames to the next step; -1 = render not started
    int32_t samples_per_step = 0;     // countdown reload: the song's, until a format 2 cell changes the tempo
    int32_t echo_pos = 0;             // shared echo read/write index, 0..echo_length-1
    uint64_t sample_counter = 0;      // frames rendered since the start; 64 bits never wrap
    int32_t listed = 0;               // channel_count of the song, 0..29, from playback_start
    bool smooth = false;              // a listed channel's instrument is smooth: the mixer that reads levels
    ChannelSlot channels[CHANNEL_SLOTS];
    GainMotion gains[CHANNEL_SLOTS];  // format 2's moving gains, by channel
    TrackMoves moves[CHANNEL_SLOTS];  // each listed channel's track moves, from the song
    // sample_counter and echo_length after the last fast render: the
    // channels' echo counts hold only while both are unchanged.
    uint64_t echo_known_at = 0;
    int32_t echo_known_length = 0;
};

// Starts a playback of a loaded song from its beginning, with an echo line
// for every channel of the channel list that has an instrument (the only
// channels that are mixed). Returns 0, or -1 (leaving the
// playback unable to render) when the song cannot be played or memory
// runs out.
int playback_start(SynthPlayback &p, const SynthSong &s);

// Takes a started playback back to the song's beginning, keeping its echo
// lines (cleared): the same state playback_start gives, without allocating.
void playback_restart(SynthPlayback &p);

// Bytes a playback of this song holds, the record and its echo lines.
std::size_t playback_bytes(const SynthPlayback &p);

// Advances every listed channel by one cell. Called by synth_render; does
// nothing on a playback without a song.
void sequencer_step(SynthPlayback &p);

// Renders count frames into out. Returns 0, or -1 without touching
// anything when the playback has no song that can be played.
int synth_render(SynthPlayback &p, StereoFrame *out, int count);

inline constexpr uint32_t ALL_CHANNELS = ~uint32_t{0};  // every bit of a mix mask

// The same with a mix mask, for solo and mute: only channels whose bit j
// is set in mix_mask are added into out (bits 0, 30 and 31 are not
// read), while every channel plays on exactly as it would in the mix, so
// a later render with another mask goes on from the same state. Frames
// and state are synth_render_split's with the same mask, at about the
// cost of synth_render. With ALL_CHANNELS it is synth_render.
int synth_render_masked(SynthPlayback &p, StereoFrame *out, int count, uint32_t mix_mask);

// The furthest frame a seek goes to, and the longest render a front end
// asks for: 24 hours.
inline constexpr uint64_t MAX_PLAY_FRAMES = uint64_t{24} * 3600 * PLAYER_SAMPLE_RATE;

// Moves the playback to frame `frame` of the song: exactly the state that
// playing from the start and dropping that many frames leaves. Going back
// starts again from the beginning. Going forward renders the frames in
// between, except once every track has ended and every voice is silent:
// from an echo length after which the whole state is what it was an echo
// length before, it repeats with that period, so whole periods are passed
// over. Returns 0, -1 as synth_render, or -2 (nothing changed) for a
// frame beyond MAX_PLAY_FRAMES.
int synth_seek(SynthPlayback &p, uint64_t frame);

// Every listed channel has finished its track and its voice adds nothing
// to the output: it is silent, or its volume is 0 (with the track ended
// nothing can raise it), or it has no echo line and never sounds. Its
// echo tail may still sound; the state may still change (a voice at
// volume 0 runs on), so a seek still checks that a period repeats.
bool playback_silent(const SynthPlayback &p);

// The plain per-frame, per-channel mixer that synth_render must match bit
// for bit; kept for the tests.
int synth_render_reference(SynthPlayback &p, StereoFrame *out, int count);

// One channel's part of one frame, after volume and pan, before the sums
// are clamped.
struct ChannelSums {
    int32_t left;
    int32_t right;
};

// The plain mixer with the sums split, for stems and as the reference of
// synth_render_masked: every channel still runs, but only channels whose
// bit j is set in mix_mask are added into out. When taps is not null,
// taps[i * CHANNEL_SLOTS + j] receives channel j's contribution to frame i
// for every slot j ({0, 0} outside the channel list or without an echo
// line). With ALL_CHANNELS it is synth_render_reference.
int synth_render_split(SynthPlayback &p, StereoFrame *out, int count, uint32_t mix_mask, ChannelSums *taps);

// A frame's sum limited to +-131068 (MIX_LIMIT) and shifted right by 3:
// the 17-bit sum to half of the 16-bit scale, -16384..16383.
constexpr int16_t mix_clamp_and_scale(int32_t sum) {
    if (sum > MIX_LIMIT) sum = MIX_LIMIT;
    if (sum < -MIX_LIMIT) sum = -MIX_LIMIT;
    return static_cast<int16_t>(sum >> 3);
}

// The two output values a clamped side takes (a sum a few steps inside
// the limit scales to them too).
inline constexpr int16_t MIX_OUTPUT_HIGH = mix_clamp_and_scale(MIX_LIMIT);  // 16383
inline constexpr int16_t MIX_OUTPUT_LOW = mix_clamp_and_scale(-MIX_LIMIT);  // -16384
