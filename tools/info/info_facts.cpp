// SPDX-License-Identifier: MIT
#include "tools/info/info_facts.hpp"

#include <algorithm>

#include "lib/facts/bars.hpp"
#include "lib/facts/timeline.hpp"
#include "lib/facts/default_length.hpp"
#include "lib/model/vocabulary.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// The wave as the song writes it and in English; "?" for none.
const char *wave_name(int wave) {
    // ChannelFacts keeps this pointer without copying the text, so the word it points to must
    // outlive the facts.
    const WaveWord *w = wave_word(wave);
    return w != nullptr ? w->spelling : "?";
}
const char *wave_kind(int wave) {
    const WaveWord *w = wave_word(wave);
    return w != nullptr ? w->english : "?";
}

// Negative lengths become 0 before the cast; -1 would otherwise turn into a huge unsigned count.
uint64_t frames_of(int32_t n) { return static_cast<uint64_t>(std::max(n, 0)); }

// The percent a song writes for a 0..255 pan or filter value: the whole Q
// whose (Q * 255) / 100 it is, or the value * 100 / 255 with one decimal
// when no whole percent gives it (the default pans 64 and 192).
std::string percent_text(int32_t v) {
    // The division rounds down, so the percent sought can lie just above the guess. For 127 the
    // guess is 49, which gives 124, and 50 gives 127, so the text is "50". For 64 the tries 24 to
    // 27 give 61, 63, 66 and 68, so it falls through to "25.1".
    const int64_t guess = int64_t{v} * 100 / 255;
    for (int64_t q = guess - 1; q <= guess + 2; ++q)
        if (q * 255 / 100 == v) return std::to_string(q);
    return fixed_text(static_cast<double>(v) * 100.0 / 255.0, 1);
}

// A channel's format 2 instrument options, as its line writes them.
std::string options_text(const ChannelSetup &c) {
    std::string out;
    // Puts a space before each option but the first, so the text has none at either end.
    const auto add = [&](const std::string &option) { out += (out.empty() ? "" : " ") + option; };
    // An option at its default is left out: duty 0, volume 255, declick 0 and smooth off. Duty 25
    // with a start volume of 204 gives "duty25 vol80".
    if (c.duty != 0) add("duty" + std::to_string(c.duty));
    if (c.start_volume != 255) add("vol" + percent_text(c.start_volume));
    if (c.declick != 0) add("declick" + std::to_string(c.declick));
    if (c.smooth) add("smooth");
    return out;
}

// Draws on two sources: in holds what the loader read from the instrument line, while pan, filter,
// rendered length and the options come from the channel's setup in the song's tables.
ChannelFacts channel_facts(const SynthSong &s, const InstrumentInfo &in, int j) {
    const ChannelSetup &c = s.channels[j];
    ChannelFacts f;
    f.channel = j;
    f.has_instrument = in.defined;
    f.line = in.line;
    f.wave_name = wave_name(in.wave);
    f.wave_kind = wave_kind(in.wave);
    f.A = in.A;
    f.D = in.D;
    f.S = in.S;
    f.R = in.R;
    f.M = in.M;
    f.P = in.P;
    f.pan = c.pan;
    f.filter = c.filter;
    f.pan_percent = percent_text(c.pan);
    f.filter_percent = percent_text(c.filter);
    f.samples = c.inst_length;
    f.ms = millis_text(frames_of(c.inst_length));
    // Without an instrument the levels keep their defaults, so has_instrument has to be tested
    // before they are used.
    if (in.defined) f.levels = instrument_levels(s, in.wave, in.A, in.D);
    f.options = options_text(c);
    return f;
}

TrackFacts track_facts(const TrackTimeline &tr, int line, int j, int bar) {
    TrackFacts f;
    f.track = j;
    f.line = line;
    f.entries = tr.entries;
    f.steps = tr.steps;
    f.loops = tr.loops;
    f.ends = tr.ends;
    f.end_frame = tr.end_frame;
    // The timeline counts entries from 0 and the report from 1. The field is set for a track that
    // does not loop as well, so it means something only when loops is true.
    f.loop_entry = tr.loop_entry + 1;
    f.loop_frame = tr.loop_frame;
    f.loop_start_frame = tr.loop_start_frame;
    f.pass_frames = tr.pass_frames;
    f.undefined_patterns = tr.undefined_patterns;
    if (tr.ends) f.end_position = bar_position(tr.steps, bar);
    if (tr.loops) {
        const uint64_t first = loop_start_step(tr);
        f.loop_position = bar_position(tr.steps, bar);
        f.loop_start_position = bar_position(first, bar);
        // The steps before the loop entry are taken off: a track of 80 steps whose loop entry
        // first plays after 16 has a pass of 64.
        f.pass_steps = tr.steps - first;
    }
    return f;
}

LengthFacts length_facts(const SynthSong &s, const SongTimeline &t, const std::vector<TrackFacts> &tracks) {
    LengthFacts f;
    f.ends = t.ends;
    f.end_frame = t.end_frame;
    for (const TrackFacts &tr : tracks) {
        // Tracks count from 1, so 0 can mean "none yet". If tracks 2 and 3 end on the same frame,
        // track 2 is kept.
        if (tr.ends && tr.end_frame == t.end_frame && f.last_track == 0) {
            f.last_track = tr.track;
            f.last_track_steps = tr.steps;
        }
        if (!tr.ends) f.looping_tracks.push_back(tr.track);
    }
    if (!f.looping_tracks.empty()) {
        // Relies on tracks holding track n at index n - 1, as gather_info_facts fills it: track 3
        // is tracks[2].
        const TrackFacts &first = tracks[static_cast<size_t>(f.looping_tracks[0] - 1)];
        f.loop_entry = first.loop_entry;
        f.loop_frame = first.loop_frame;
        // A song that loops is not played to find its length.
        const LengthRule rule;
        // Reached only when some track does not end; otherwise the render fields stay at 0.
        DefaultLength d;
        default_length(s, t, rule, d);
        f.render_loops = rule.loops;
        f.fade_start_frame = d.fade.start;
        f.fade_frames = d.fade.frames;
        f.render_end_frame = d.full_end_frame;
        f.played_end_frame = d.end_frame;
        f.capped = d.capped;
    }
    return f;
}

std::vector<UndefinedFacts> undefined_facts(const SongTimeline &t, const std::vector<TrackFacts> &tracks) {
    std::vector<UndefinedFacts> undefined;
    for (const TrackFacts &tr : tracks) {
        for (int p : tr.undefined_patterns) {
            // Groups by pattern. If track 1 names 7 and 3 and track 2 names 7, the list becomes 7
            // with tracks 1 and 2, then 3 with track 1, and the sort below puts 3 first.
            auto it = std::find_if(undefined.begin(), undefined.end(),
                                   [p](const UndefinedFacts &u) { return u.pattern == p; });
            if (it == undefined.end()) {
                undefined.push_back({p, {}, run_end_pattern(t, p)});
                // push_back may move the elements and leave the old iterator invalid, so it is
                // taken anew.
                it = undefined.end() - 1;
            }
            it->tracks.push_back(tr.track);
        }
    }
    std::sort(undefined.begin(), undefined.end(),
              [](const UndefinedFacts &a, const UndefinedFacts &b) { return a.pattern < b.pattern; });
    return undefined;
}

// Reads f.bar, so the caller must have set it first.
void bar_facts(const SynthSong &s, const SongInfo &info, const SongTimeline &t, InfoFacts &f) {
    for (const PatternSteps &p : pattern_steps(s, info, t))
        f.patterns.push_back({p.pattern, p.line, p.cells, p.steps, p.runs_off, steps_against_bar(p.steps, f.bar)});
    for (const OutOfStep &o : out_of_step(t, f.bar))
        f.out_of_step.push_back(
            {o.track, o.entry, o.step, bar_position(o.step, f.bar), o.off, out_of_step_message(o, f.bar)});
}

}  // namespace

void gather_info_facts(const LoadedSong &song, InfoFacts &f, int bar) {
    const SynthSong &s = *song.tables;
    const SongReport &r = song.report;
    SongTimeline t;
    song_timeline(s, r.info, t);
    // Clears whatever a reused f held, so it has to come before the first assignment.
    f = InfoFacts{};
    f.bar = bar;
    f.song = song.name;
    f.tempo = r.info.tempo;
    f.tempo_line = r.info.tempo_line;
    f.format = r.info.format;
    f.format_line = r.info.format_line;
    f.tempo_changes = s.tempo_changes;
    f.playable = s.echo_length > 0;
    f.samples_per_step = s.samples_per_step;
    // A step lasts one frame more than samples_per_step: 6000 gives 6001. Without a tempo it is 0.
    f.step_frames = f.playable ? frames_of(s.samples_per_step) + 1 : 0;
    f.step_ms = millis_text(f.step_frames);
    f.echo_length = s.echo_length;
    f.echo_ms = millis_text(frames_of(s.echo_length));
    // Channels and tracks are numbered from 1 and added in order, which length_facts counts on
    // when it looks up a track by number.
    for (int j = 1; j <= t.channels; ++j) {
        f.channels.push_back(channel_facts(s, r.info.instruments[j], j));
        f.tracks.push_back(track_facts(t.tracks[j], r.info.track_line[j], j, bar));
    }
    // This and the undefined patterns are worked out from f.tracks, so they must follow the loop.
    f.length = length_facts(s, t, f.tracks);
    f.undefined = undefined_facts(t, f.tracks);
    // Without a tempo the pattern and out-of-step lists stay empty.
    if (f.playable) bar_facts(s, r.info, t, f);
    f.errors = r.errors;
    f.warnings = r.warnings;
    f.diagnostics = r.entries;
}
