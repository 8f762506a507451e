// SPDX-License-Identifier: MIT
// Traps: songs that load cleanly but do not sound as their author meant.
// The envelope's decay goes down by the attack's step with no floor, so a
// decay as long as the attack ends at 0 and a longer one turns the hold
// over, louder the longer it is; an attack of 0 counts as 1 sample, so any
// decay falls by the whole peak per sample. A filter of 100 passes nothing.
// And a song can load without a single note that sounds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/instrument/instrument_levels.hpp"
#include "lib/model/vocabulary.hpp"
#include "lib/play/wrap.hpp"
#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"

namespace {

constexpr int SILENCING_F = 100;               // filter 255: the filter passes none of its input
constexpr double SAMPLE_LIMIT = 2147483648.0;  // 2^31: the renderer saturates samples beyond it

std::string hold_words(double ratio);

// The warning for an envelope that ends at 0 or turns over; empty when D < A.
std::string envelope_message(const InstrumentInfo &in, const InstrumentLevels &levels) {
    if (in.A == 0 && in.D > 0) {
        const std::string what = in.D == 1 ? "the note is silent after 2 samples (hold level 0)"
                                           : "the envelope turns over: " + hold_words(levels.hold_ratio);
        return "attack A 0 counts as 1 sample, so the decay falls by the whole peak on every sample: " + what +
            "; give A more samples than D (" + num(in.D) + ")";
    }
    if (in.A == 0 || in.D < in.A) return "";
    const std::string lengths =
        "decay D " + num(in.D) + (in.D == in.A ? " equals" : " is longer than") + " attack A " + num(in.A);
    if (in.D == in.A)
        return lengths +
            ": the envelope falls back to 0 and the note falls silent after A + D = " + num(int64_t{in.A} + in.D) +
            " samples (hold level 0); make D smaller than A";
    return lengths + ": the envelope falls through 0 and turns over: " + hold_words(levels.hold_ratio) +
        "; make D smaller than A (the hold is 1 - D/A of the peak)";
}

// "-2.00 times the peak, +6.0 dB louder than the attack peak".
std::string hold_words(double ratio) {
    const std::string level = "hold level " + fixed_text(ratio, 2) + " times the peak";
    const double size = std::fabs(ratio);
    if (size > 1.0) return level + ", " + decibel_text(ratio) + " dB louder than the attack peak";
    if (size == 1.0) return level + ", as loud as the attack peak";
    return level + ", " + decibel_text(ratio).substr(1) + " dB quieter than the attack peak";
}

// The warning for a hold beyond the mix's full scale; empty within it.
std::string clamp_message(const InstrumentInfo &in, const InstrumentLevels &levels) {
    if (std::fabs(levels.hold) <= 1.0) return "";
    const double attack = in.A == 0 ? 1.0 : static_cast<double>(in.A);
    const double within = std::floor(attack * (1.0 + 1.0 / levels.peak));  // the longest D that stays within
    std::string message = "hold level " + fixed_text(levels.hold, 2) + " times the mix's full scale (" +
        decibel_text(levels.hold) + " dB): the mix clamps its sums at full scale, so the held note clips";
    if (std::fabs(levels.hold_ratio) * ENVELOPE_PEAK * levels.wave_amplitude >= SAMPLE_LIMIT)
        message += ", and the renderer saturates its samples at the 32-bit limit";
    return message + "; a decay D of at most " + fixed_text(within, 0) + " keeps it within full scale";
}

void check_envelopes(const SynthSong &s, SongReport &r) {
    for (int j = 1; j < CHANNEL_SLOTS; ++j) {
        const InstrumentInfo &in = r.info.instruments[j];
        if (!in.defined) continue;
        const InstrumentLevels levels = instrument_levels(s, in.wave, in.A, in.D);
        const std::string envelope = envelope_message(in, levels);
        if (!envelope.empty()) report_warning(r, in.line, envelope);
        const std::string clamp = clamp_message(in, levels);
        if (!clamp.empty()) report_warning(r, in.line, clamp);
    }
}

// ---- nothing plays ------------------------------------------------------------

// note_ahead[c]: a channel that enters cell c of the pattern store meets a
// note before an end mark (walked as the sequencer walks: a command takes
// its value cell along). One backward pass over the store.
std::vector<uint8_t> notes_ahead(const SynthSong &s) {
    std::vector<uint8_t> ahead(PATTERN_STORE + 2, 0);
    for (size_t c = PATTERN_STORE; c-- > 0;) {
        const int32_t v = s.patterns[c];
        if (v == END_MARK)
            ahead[c] = 0;
        else if (cell_note(s, v) > 0)
            ahead[c] = 1;
        else
            ahead[c] = ahead[c + static_cast<size_t>(cells_taken(v))];
    }
    return ahead;
}

// The channel's instrument has a sample other than 0 among those the mixer
// plays, and its filter lets something through.
bool instrument_sounds(const ChannelSetup &c) {
    if (!c.has_instrument_line || c.filter == SILENCING_F * 255 / 100) return false;
    const int32_t n = std::min<int32_t>(c.inst_length, static_cast<int32_t>(c.inst_samples.size()));
    for (int32_t i = 0; i < n; ++i)
        if (c.inst_samples[static_cast<size_t>(i)] != 0) return true;
    return false;
}

// Some entry of the track, before its end or loop mark, leads to a note.
bool track_reaches_note(const SynthSong &s, int j, const std::vector<uint8_t> &ahead) {
    for (int e = 0; e < TRACK_ENTRIES; ++e) {
        const int32_t p = s.tracks[j][e];
        if (p < 0 || p >= PATTERN_SLOTS) return false;  // an end or loop mark
        if (ahead[static_cast<size_t>(p) * PATTERN_CELLS]) return true;
    }
    return false;
}

void check_nothing_plays(const SynthSong &s, SongReport &r) {
    if (r.info.tempo == 0) return;  // an error already: nothing can play
    const int channels = channel_count(s);
    if (channels == 0) {
        report_warning(r, r.info.tempo_line,
                       std::string("nothing plays: track 1 is ") + (r.info.track_line[1] != 0 ? "empty" : "missing") +
                           ", and the channels that play are tracks 1, 2, ... up to the first empty one; "
                           "the song renders silence (add e.g. \"t1:p1\")");
        return;
    }
    std::vector<uint8_t> ahead;
    for (int j = 1; j <= channels; ++j) {
        if (!instrument_sounds(s.channels[j])) continue;
        if (ahead.empty()) ahead = notes_ahead(s);
        if (track_reaches_note(s, j, ahead)) return;
    }
    report_warning(r, r.info.tempo_line,
                   "nothing plays: no track of channels 1.." + num(channels) +
                       " reaches a note (such as \"a4\") on a channel whose instrument sounds; "
                       "the song renders silence");
}

// ---- slides left running -------------------------------------------------------

// What a channel that enters a cell meets, walked as the sequencer walks.
struct SlideRuns {
    std::vector<uint8_t> note_first;  // a note comes before any "sld" and the end mark
    std::vector<int32_t> last_slide;  // the cell of the run's last "sld" before the end mark; -1 none
};

void slide_runs(const SynthSong &s, SlideRuns &runs) {
    runs.note_first.assign(PATTERN_STORE + 2, 0);
    runs.last_slide.assign(PATTERN_STORE + 2, -1);
    for (size_t c = PATTERN_STORE; c-- > 0;) {
        const int32_t v = s.patterns[c];
        const size_t next = c + static_cast<size_t>(cells_taken(v));
        if (v == END_MARK) continue;
        runs.note_first[c] = cell_note(s, v) > 0 ? 1 : v == CMD_SLIDE ? 0 : runs.note_first[next];
        runs.last_slide[c] =
            runs.last_slide[next] >= 0 || v != CMD_SLIDE ? runs.last_slide[next] : static_cast<int32_t>(c);
    }
}

// The sequencer's slide is 0 for values whose (v * 164) / 1000 is 0.
bool slide_moves(int32_t v) { return wrap_mul(v, 164) / 1000 != 0; }

bool has_slide(const SynthSong &s) {
    for (size_t c = 0; c + 1 < PATTERN_STORE; ++c)
        if (s.patterns[c] == CMD_SLIDE && slide_moves(s.patterns[c + 1])) return true;
    return false;
}

void warn_running_slide(const SynthSong &s, SongReport &r, int track, int entry, int32_t cell, bool again) {
    const int32_t from = cell / PATTERN_CELLS;
    const int32_t to = s.tracks[track][entry];
    const std::string when =
        again ? " when the track comes round to entry " + num(entry + 1) : " at entry " + num(entry + 1);
    report_warning(r, r.info.pattern_line[from] != 0 ? r.info.pattern_line[from] : r.info.track_line[track],
                   "\"sld," + num(s.patterns[cell + 1]) + "\" in pattern " + num(from) +
                       " leaves the slide running into the notes of pattern " + num(to) + " (track " + num(track) +
                       when + "): a slide stays on for every later note of the channel; end it with \"sld,0\"");
}

// Whether a cell ends the note: "stop", or in format 2 "off" (the note
// fades out and falls silent) and ".stop".
bool ends_note(const SynthSong &s, int32_t v) {
    if (v == CMD_STOP || v == CMD_OFF) return true;
    if (!is_event_code(v) || static_cast<size_t>(event_index(v)) >= s.events.size()) return false;
    const StepEvent &e = s.events[static_cast<size_t>(event_index(v))];
    return e.head == CMD_OFF || (e.parts & EVENT_STOP) != 0;
}

// A "stop" (or "off") in the run from cell c to its end mark, walked as
// the sequencer walks (a command takes its value along).
bool stops_in_run(const SynthSong &s, size_t c) {
    for (int guard = 0; c < PATTERN_STORE && guard < PATTERN_STORE; ++guard) {
        const int32_t v = s.patterns[c];
        if (v == END_MARK) return false;
        if (ends_note(s, v)) return true;
        c += static_cast<size_t>(cells_taken(v));
    }
    return false;
}

// A track that ends with a slide still moving and no "stop" after it: its
// last note goes on sliding while it fades (and a fall that passes 0 Hz
// turns round).
void warn_slide_at_end(const SynthSong &s, SongReport &r, int j, int entries, int32_t setter, int setter_entry) {
    if (stops_in_run(s, static_cast<size_t>(setter) + 2)) return;
    for (int e = setter_entry + 1; e < entries; ++e)
        if (stops_in_run(s, static_cast<size_t>(s.tracks[j][e]) * PATTERN_CELLS)) return;
    const int32_t from = setter / PATTERN_CELLS;
    report_warning(r, r.info.pattern_line[from] != 0 ? r.info.pattern_line[from] : r.info.track_line[j],
                   "\"sld," + num(s.patterns[setter + 1]) + "\" in pattern " + num(from) +
                       " leaves the slide running at the end of track " + num(j) +
                       ": its last note goes on sliding as it fades; end it with \"sld,0\" or \"stop\"");
}

// Each track's entries in playing order, twice round a loop: a slide that
// one pattern leaves on and a later one plays notes under, once per place,
// and one still moving when the track ends.
void check_track_slides(const SynthSong &s, SongReport &r, int j, const SlideRuns &runs) {
    int entries = 0;
    while (entries < TRACK_ENTRIES && s.tracks[j][entries] >= 0) ++entries;
    const bool loops = entries < TRACK_ENTRIES && entries > 0 && s.tracks[j][entries] == LOOP_MARK;
    int32_t setter = -1;  // cell of the "sld" in force, when it moves
    int setter_entry = 0;
    std::vector<int32_t> warned;
    for (int k = 0; k < (loops ? 2 : 1) * entries; ++k) {
        const int e = k % entries;
        const size_t start = static_cast<size_t>(s.tracks[j][e]) * PATTERN_CELLS;
        if (setter >= 0 && runs.note_first[start] && std::find(warned.begin(), warned.end(), setter) == warned.end()) {
            warned.push_back(setter);
            warn_running_slide(s, r, j, e, setter, k >= entries);
        }
        const int32_t last = runs.last_slide[start];
        if (last >= 0) {
            setter = last + 1 < PATTERN_STORE && slide_moves(s.patterns[last + 1]) ? last : -1;
            setter_entry = e;
        }
    }
    if (!loops && setter >= 0 && std::find(warned.begin(), warned.end(), setter) == warned.end())
        warn_slide_at_end(s, r, j, entries, setter, setter_entry);
}

}  // namespace

void check_running_slides(const SynthSong &s, SongReport &r) {
    if (!has_slide(s)) return;
    SlideRuns runs;
    slide_runs(s, runs);
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) check_track_slides(s, r, j, runs);
}

void warn_silencing_filter(Loader &l, int32_t F) {
    if (F != SILENCING_F) return;
    loader_warning(l,
                   "filter F 100 silences the channel: at 100 % the filter passes none of its input and "
                   "only repeats its own last output, which starts at 0; use at most 99");
}

void check_song_traps(const SynthSong &s, SongReport &r) {
    check_envelopes(s, r);
    check_nothing_plays(s, r);
    check_running_slides(s, r);
}
