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

// A note's increment: f * 2^20 formed in 32 bits (notes are below 2048
// Hz), then divided in 64 bits. 262 is the integer base pitch.
int64_t increment_of(int32_t pitch) {
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(pitch) << PHASE_FRAC_BITS);
    return int64_t{scaled} / 262;
}

constexpr int32_t FULL_GAIN = int32_t{1} << 30;

// De-click: a sounding voice that is cut goes on as the tail, fading out
// over the instrument's ramp from the level it has (a fading voice's
// gain). Returns whether it did.
bool cut_to_tail(const ChannelSetup &setup, const ChannelSlot &c, GainMotion &m) {
    if (setup.declick <= 0 || c.phase < 0) return false;
    m.tail_phase = c.phase;
    m.tail_increment = c.increment;
    m.tail_gain = m.release_gain != 0 ? m.release_gain : FULL_GAIN;
    m.tail_step = m.tail_gain / setup.declick > 1 ? m.tail_gain / setup.declick : 1;
    return true;
}

// A note starts the instrument from its first sample; one that cuts a
// sounding voice with a de-click ramp fades in over the ramp.
void start_note(int32_t pitch, const ChannelSetup &setup, ChannelSlot &c, GainMotion &m) {
    const bool cut = cut_to_tail(setup, c, m);
    c.increment = increment_of(pitch);
    c.phase = playable(setup) ? 0 : SILENT;
    m.release_gain = 0;
    m.fade_gain = 0;
    m.fade_step = cut && c.phase >= 0 ? FULL_GAIN / setup.declick : 0;
    if (m.fade_step == 0 && cut && c.phase >= 0) m.fade_step = 1;
}

// "stop": silent at once, or, with a de-click ramp, fading out over it.
void stop_voice(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m) {
    cut_to_tail(setup, c, m);
    c.phase = SILENT;
    m.release_gain = 0;
    m.fade_step = 0;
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

// A new note ends the glide, vibrato and arpeggio of the one before.
void end_pitch_motion(GainMotion &m) {
    m.glide_steps = 0;
    m.vibrato = nullptr;
    m.arpeggio[0] = 0;
}

// Glides and legato notes go on from the voice that sounds; a silent or
// fading one starts the note instead. Increments outside 1..2^33 (a pitch
// slide can take one anywhere) have no place in the cents table.
constexpr int64_t MOST_GLIDE_INCREMENT = int64_t{1} << 33;
bool voice_goes_on(const SynthSong &s, const ChannelSlot &c, const GainMotion &m) {
    return c.phase >= 0 && m.release_gain == 0 && !s.cents_table.empty() && c.increment > 0 &&
        c.increment < MOST_GLIDE_INCREMENT;
}

// An increment (1..2^33) in whole cents above an increment of 1: 1200 per
// octave of its highest bit, and the last entry of the cents table not
// above the bits below it.
int32_t cents_of(const SynthSong &s, int64_t increment) {
    int octave = 0;
    while ((increment >> octave) >= (int64_t{2} << PITCH_TABLE_BITS)) ++octave;
    int64_t mantissa = increment >> octave;
    while (mantissa < (int64_t{1} << PITCH_TABLE_BITS)) mantissa <<= 1, --octave;
    int lo = 0, hi = CENTS_PER_OCTAVE - 1;  // T[lo] <= mantissa
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (s.cents_table[static_cast<size_t>(mid)] <= mantissa)
            lo = mid;
        else
            hi = mid - 1;
    }
    return (octave + PITCH_TABLE_BITS) * CENTS_PER_OCTAVE + lo;
}

// increment * 2^(cents / 1200): the table's factor for the cents within
// the octave, then whole octaves as shifts. Within a glide the result
// stays within twice the larger of its two ends, far inside 63 bits.
int64_t cents_above(const SynthSong &s, int64_t increment, int64_t cents) {
    int64_t octaves = cents / CENTS_PER_OCTAVE;
    int64_t within = cents % CENTS_PER_OCTAVE;
    if (within < 0) within += CENTS_PER_OCTAVE, --octaves;
    const int64_t v = (increment * s.cents_table[static_cast<size_t>(within)]) >> PITCH_TABLE_BITS;
    return octaves >= 0 ? v << octaves : v >> (octaves < -62 ? 62 : -octaves);
}

void glide_note(const SynthSong &s, int32_t pitch, int32_t steps, const ChannelSetup &setup, ChannelSlot &c,
                GainMotion &m) {
    if (!voice_goes_on(s, c, m)) {
        start_note(pitch, setup, c, m);
        return;
    }
    const int64_t to = increment_of(pitch);
    m.glide_from = c.increment;
    m.glide_to = to;
    m.glide_cents = cents_of(s, to) - cents_of(s, c.increment);
    m.glide_steps = steps;
    m.glide_done = -1;  // move_per_step takes it to 0 in this step
    c.slide = 0;        // the glide moves the pitch instead
}

void legato_note(const SynthSong &s, int32_t pitch, const ChannelSetup &setup, ChannelSlot &c, GainMotion &m) {
    if (!voice_goes_on(s, c, m)) {
        start_note(pitch, setup, c, m);
        return;
    }
    m.glide_steps = 0;
    c.increment = increment_of(pitch);
}

void set_arpeggio(const SynthSong &s, const StepEvent &e, GainMotion &m) {
    m.arpeggio[0] = 0;
    if ((e.arpeggio[0] == 0 && e.arpeggio[1] == 0) || s.semitone_factors.empty()) return;
    m.arpeggio[0] = s.semitone_factors[0];
    m.arpeggio[1] = s.semitone_factors[static_cast<size_t>(e.arpeggio[0])];
    m.arpeggio[2] = s.semitone_factors[static_cast<size_t>(e.arpeggio[1])];
    m.arpeggio_frame = 0;
}

void set_vibrato(const SynthSong &s, const StepEvent &e, GainMotion &m) {
    const bool known = e.vibrato_table >= 1 && static_cast<size_t>(e.vibrato_table) <= s.vibrato_tables.size();
    m.vibrato = known ? s.vibrato_tables[static_cast<size_t>(e.vibrato_table - 1)].data() : nullptr;
    m.vibrato_rate = e.vibrato_rate;
    m.vibrato_phase = 0;
}

void set_filter(GainMotion &m, int32_t amount) {
    m.filter_own = 1;
    m.filter = amount;
    m.filter_steps = 0;
    m.filter_delta = 0;
}

void set_volume(ChannelSlot &c, GainMotion &m, int32_t volume) {
    c.volume = volume;
    m.ramp_steps = 0;
    m.volume_delta = 0;
}

// The parts of a format 2 cell, in this order: a stop, the end of the
// last note's pitch motion if this one starts anew, the channel's
// settings, then the note or "off" it begins with.
void carry_event(const SynthSong &s, const StepEvent &e, const ChannelSetup &setup, ChannelSlot &c, GainMotion &m,
                 int32_t &samples_per_step) {
    if (e.parts & EVENT_STOP) stop_voice(setup, c, m);
    if (e.head > 0 && (e.parts & (EVENT_GLIDE | EVENT_LEGATO)) == 0) end_pitch_motion(m);
    if (e.parts & EVENT_ECHO) c.echo_on = e.echo_on;
    if (e.parts & EVENT_SLIDE) {
        m.glide_steps = 0;
        c.slide = slide_from_argument(e.slide);
    }
    if (e.parts & EVENT_VIBRATO) set_vibrato(s, e, m);
    if (e.parts & EVENT_ARPEGGIO) set_arpeggio(s, e, m);
    if (e.parts & EVENT_FILTER) set_filter(m, e.filter);
    if (e.parts & EVENT_FILTER_SWEEP) {
        if (m.filter_own == 0) set_filter(m, setup.filter);
        set_filter(m, m.filter);
        m.filter_from = m.filter;
        m.filter_to = e.filter_to;
        m.filter_steps = e.filter_steps;
        m.filter_done = -1;  // move_per_step takes it to 0 in this step
    }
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
    else if (e.head > 0 && (e.parts & EVENT_GLIDE))
        glide_note(s, e.head, e.glide_steps, setup, c, m);
    else if (e.head > 0 && (e.parts & EVENT_LEGATO))
        legato_note(s, e.head, setup, c, m);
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
    case CMD_STOP: stop_voice(setup, c, m); break;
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
        end_pitch_motion(m);
        start_note(cell, setup, c, m);
        break;
    }
}

// Where a straight slide from `from` to `to` over `steps` stands after
// `done` of them.
int32_t slide_point(int32_t from, int32_t to, int32_t steps, int32_t done) {
    const int64_t span = int64_t{to} - from;
    return static_cast<int32_t>(from + span * done / steps);
}

// A slide at a step (a volume slide, a filter sweep): the value lands on
// its point for this step, and the frames of the step move it towards the
// next one in 16 fractional bits (delta per frame); at its last step it
// ends there (steps 0, delta 0).
struct SlideAt {
    int32_t from, to;
    int32_t &steps, &done, &value;
    int64_t &fine, &delta;
};

void land_slide(SlideAt r, int64_t frames) {
    r.done += 1;
    r.value = slide_point(r.from, r.to, r.steps, r.done);
    if (r.done >= r.steps) {
        r.steps = 0;
        r.delta = 0;
        return;
    }
    const int64_t next = slide_point(r.from, r.to, r.steps, r.done + 1);
    r.fine = int64_t{r.value} * 65536;
    r.delta = (next - r.value) * 65536 / frames;
}

void slide_volume(ChannelSlot &c, GainMotion &m, int64_t frames) {
    land_slide({m.ramp_from, m.ramp_to, m.ramp_steps, m.ramp_done, c.volume, m.volume_fine, m.volume_delta}, frames);
}

void sweep_filter(GainMotion &m, int64_t frames) {
    land_slide({m.filter_from, m.filter_to, m.filter_steps, m.filter_done, m.filter, m.filter_fine, m.filter_delta},
               frames);
}

// A glide lands the increment on its point for this step and heads for
// the next one over the step's frames.
void glide_on(const SynthSong &s, ChannelSlot &c, GainMotion &m, int64_t frames) {
    m.glide_done += 1;
    if (m.glide_done >= m.glide_steps) {
        c.increment = m.glide_to;
        m.glide_steps = 0;
        m.glide_delta = 0;
        return;
    }
    const auto point = [&](int64_t done) {
        return cents_above(s, m.glide_from, int64_t{m.glide_cents} * done / m.glide_steps);
    };
    c.increment = point(m.glide_done);
    m.glide_fine = c.increment * 65536;
    m.glide_delta = (point(m.glide_done + 1) - c.increment) * 65536 / frames;
}

// After every channel's cell (a tempo change in any of them sets this
// step's length): volume slides, filter sweeps and glides land on their
// points for this step and head for the next; vibrato and arpeggio time
// themselves by the step's length.
void move_per_step(SynthPlayback &p) {
    const SynthSong &s = *p.song;
    const int64_t frames = int64_t{p.samples_per_step} + 1;
    for (int j = 1; j <= p.listed; ++j) {
        GainMotion &m = p.gains[j];
        ChannelSlot &c = p.channels[j];
        if (m.ramp_steps != 0) slide_volume(c, m, frames);
        if (m.filter_steps != 0) sweep_filter(m, frames);
        if (m.glide_steps != 0) glide_on(s, c, m, frames);
        m.step_frames = static_cast<int32_t>(frames);
        m.arpeggio_frame = 0;
        if (m.vibrato == nullptr) continue;  // its rate is set at each step while it runs
        const uint64_t per_frame =
            (uint64_t{static_cast<uint32_t>(m.vibrato_rate)} << 32) / static_cast<uint64_t>(frames * VIBRATO_STEPS);
        m.vibrato_step = static_cast<uint32_t>(per_frame);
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
    if (s.format >= FORMAT_2) move_per_step(p);  // only format 2 cells move within steps
}
