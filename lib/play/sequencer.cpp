// SPDX-License-Identifier: MIT
// One sequencer step: every listed channel moves one cell on and carries
// that cell out.
#include "lib/play/playback.hpp"
#include "lib/play/wrap.hpp"
#include "lib/model/vocabulary.hpp"

namespace {

void finish_channel(ChannelSlot &c) { c.track_pos = END_MARK; }

// r = (v * 164) / 1000 in 32 bits, then (r * 2^20) / 100000 in 64 bits.
int64_t slide_from_argument(int32_t v) {
    const int32_t r = wrap_mul(v, 164) / 1000;
    return (int64_t{r} << PHASE_FRAC_BITS) / 100000;
}

// "vol,V": (V * 255) / 100 in 32 bits, not limited.
int32_t volume_from_percent(int32_t v) { return wrap_mul(v, 255) / 100; }

// A channel without an instrument has nothing to play.
bool playable(const ChannelSetup &setup) {
    return setup.inst_length > 0 && static_cast<size_t>(setup.inst_length) <= setup.inst_samples.size();
}

// A note starts the instrument from its first sample. f * 2^20 is formed
// in 32 bits (notes are below 2048 Hz), then divided in 64 bits. 262 is
// the integer base pitch.
void start_note(int32_t pitch, const ChannelSetup &setup, ChannelSlot &c, GainMotion &m) {
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(pitch) << PHASE_FRAC_BITS);
    c.increment = int64_t{scaled} / 262;
    c.phase = playable(setup) ? 0 : SILENT;
    m.release_gain = 0;
}

// "off": sounding on from where it is, the voice fades to silence over its
// instrument's release as this note plays it (R samples read at the
// note's increment), or over MIN_RELEASE_MS when that is longer, so that
// even a release of 1 sample fades rather than clicks. 50 ms keeps the
// fade's step to the next sample within 1 of the largest step of a full
// scale sine down to c1. In the attack the fade lasts at most as long as
// the attack has so far: the rising envelope times the falling fade then
// never rises, so the note only gets quieter from the off on.
constexpr int32_t MIN_RELEASE_MS = 50;
constexpr int64_t LONGEST_RELEASE = int64_t{1} << 30;  // frames; release_step stays >= 1

void release_note(const SynthSong &s, const ChannelSetup &setup, const ChannelSlot &c, GainMotion &m) {
    if (c.phase < 0 || m.release_gain != 0) return;  // silent, or fading already
    int64_t frames = int64_t{s.sample_rate} * MIN_RELEASE_MS / 1000;
    if (c.increment > 0) {
        const int64_t release = (int64_t{setup.release_samples} << PHASE_FRAC_BITS) / c.increment;
        if (release > frames) frames = release;
        if ((c.phase >> PHASE_FRAC_BITS) < setup.attack_samples) {
            const int64_t attack_so_far = c.phase / c.increment;
            if (attack_so_far < frames) frames = attack_so_far;
        }
    }
    if (frames > LONGEST_RELEASE) frames = LONGEST_RELEASE;
    if (frames < 1) frames = 1;
    m.release_gain = int32_t{1} << 30;
    m.release_step = static_cast<int32_t>((int64_t{1} << 30) / frames);
}

void set_volume(ChannelSlot &c, GainMotion &m, int32_t volume) {
    c.volume = volume;
    m.ramp_steps = 0;
    m.volume_delta = 0;
}

// The parts of a format 2 cell, in this order: a stop, the channel's
// settings, then the note or "off" it begins with.
void carry_event(const SynthSong &s, const StepEvent &e, const ChannelSetup &setup, ChannelSlot &c, GainMotion &m,
                 int32_t &samples_per_step) {
    if (e.parts & EVENT_STOP) c.phase = SILENT, m.release_gain = 0;
    if (e.parts & EVENT_ECHO) c.echo_on = e.echo_on;
    if (e.parts & EVENT_SLIDE) c.slide = slide_from_argument(e.slide);
    if (e.parts & EVENT_VOLUME) set_volume(c, m, volume_from_percent(e.volume));
    if (e.parts & EVENT_VOLUME_SLIDE) {
        set_volume(c, m, c.volume);
        m.ramp_from = c.volume;
        m.ramp_to = volume_from_percent(e.volume_to);
        m.ramp_steps = e.volume_steps;
        m.ramp_done = -1;  // slide_volumes takes it to 0 in this step
    }
    if (e.parts & EVENT_TEMPO) samples_per_step = e.samples_per_step;
    if (e.head == CMD_OFF)
        release_note(s, setup, c, m);
    else if (e.head > 0)
        start_note(e.head, setup, c, m);
}

void carry_out(const SynthSong &s, int32_t index, const ChannelSetup &setup, ChannelSlot &c, GainMotion &m,
               int32_t &samples_per_step) {
    const int32_t *cells = s.patterns;
    const int32_t cell = cells[index];
    // The argument of a command that takes one; a command in the store's
    // last cell has none.
    const int32_t arg = index + 1 < PATTERN_STORE ? cells[index + 1] : 0;
    c.pattern_pos += cells_taken(cell) - 1;  // past the argument cell
    switch (cell) {
    case 0: break;
    case CMD_SLIDE: c.slide = slide_from_argument(arg); break;
    case CMD_VOLUME: set_volume(c, m, volume_from_percent(arg)); break;
    case CMD_STOP: c.phase = SILENT, m.release_gain = 0; break;
    case CMD_ECHO_OFF: c.echo_on = 0; break;
    case CMD_ECHO_ON: c.echo_on = 1; break;
    case CMD_OFF: release_note(s, setup, c, m); break;
    default:
        // Event codes exist only in format 2 songs (the loader stores them
        // there alone).
        if (is_event_code(cell) && static_cast<size_t>(event_index(cell)) < s.events.size()) {
            carry_event(s, s.events[static_cast<size_t>(event_index(cell))], setup, c, m, samples_per_step);
            break;
        }
        start_note(cell, setup, c, m);
        break;
    }
}

// The volume where a slide stands after `done` of its steps.
int32_t slide_point(const GainMotion &m, int32_t done) {
    const int64_t span = int64_t{m.ramp_to} - m.ramp_from;
    return static_cast<int32_t>(m.ramp_from + span * done / m.ramp_steps);
}

// After every channel's cell (a tempo change in any of them sets this
// step's length): each sliding channel's volume lands on its point for
// this step, and the frames of the step move it towards the next one.
void slide_volumes(SynthPlayback &p) {
    for (int j = 1; j <= p.listed; ++j) {
        GainMotion &m = p.gains[j];
        if (m.ramp_steps == 0) continue;
        ChannelSlot &c = p.channels[j];
        m.ramp_done += 1;
        c.volume = slide_point(m, m.ramp_done);
        if (m.ramp_done >= m.ramp_steps) {
            m.ramp_steps = 0;
            m.volume_delta = 0;
            continue;
        }
        const int64_t next = slide_point(m, m.ramp_done + 1);
        m.volume_fine = int64_t{c.volume} * 65536;
        m.volume_delta = (next - c.volume) * 65536 / (int64_t{p.samples_per_step} + 1);
    }
}

void step_channel(const SynthSong &s, ChannelSlot &c, GainMotion &m, const TrackMoves &moves, int j,
                  int32_t &samples_per_step) {
    const int32_t *track = s.tracks[j];
    if (c.track_pos == END_MARK) return;
    c.pattern_pos += 1;

    int32_t index = -1;
    if (c.track_pos != NOT_STARTED) {
        index = cell_index(track[c.track_pos], c.pattern_pos);
        if (index < 0) {  // ran past the last cell of the store
            finish_channel(c);
            return;
        }
    }
    if (index < 0 || s.patterns[index] == END_MARK) {
        // The move was worked out when the playback started: one look-up,
        // however many empty patterns the track passes over.
        const size_t from = static_cast<size_t>(c.track_pos + 1);
        index = c.track_pos >= NOT_STARTED && c.track_pos < TRACK_ENTRIES ? moves.first[from] : -1;
        if (index < 0) {
            finish_channel(c);
            return;
        }
        c.track_pos = moves.entry[from];
        c.pattern_pos = 0;
    }
    carry_out(s, index, s.channels[j], c, m, samples_per_step);
}

}  // namespace

void sequencer_step(SynthPlayback &p) {
    if (p.song == nullptr) return;
    const SynthSong &s = *p.song;
    for (int j = 1; j <= p.listed; ++j) step_channel(s, p.channels[j], p.gains[j], p.moves[j], j, p.samples_per_step);
    if (s.format >= FORMAT_2) slide_volumes(p);  // only format 2 cells slide volumes
}
