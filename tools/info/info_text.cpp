// SPDX-License-Identifier: MIT
// info's text: a header, a table of the channels and one of the tracks.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "tools/info/info_levels.hpp"
#include "tools/info/info_report.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// Appends the formatted text whole, however long (a song's path may be).
[[gnu::format(printf, 2, 3)]] void add(std::string &out, const char *format, ...) {
    // The arguments are walked twice, once to measure and once to write. A va_list is used up by
    // the first vsnprintf, so the second pass needs its own copy, taken before that call.
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    // With a null buffer of size 0 vsnprintf writes nothing and returns the length the text would
    // have, without the NUL.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // An empty text (0) or a formatting error (negative) leaves out as it was; va_end(again) still
    // runs on either path.
    if (length > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(length) + 1);  // room for vsnprintf's NUL
        std::vsnprintf(out.data() + at, static_cast<size_t>(length) + 1, format, again);
        // Drops the NUL again, so that the next add continues right after the text: with 10
        // characters in out, adding "abc" grows it to 14 and cuts it back to 13.
        out.resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

// The numbers joined by commas: {1, 3} gives "1, 3", a single number stands alone and an empty
// list gives "".
std::string list_text(const std::vector<int> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s;
}

// The ending for a count in a message: 1 gives none, while 0 and everything from 2 up give "s".
const char *plural(size_t n) { return n == 1 ? "" : "s"; }

// Where each loop is, and what a render without length options makes of it.
void text_loops(const InfoFacts &f, std::string &out) {
    for (const TrackFacts &tr : f.tracks) {
        if (!tr.loops) continue;
        // The strings behind the c_str() pointers are temporaries; they live until this whole call
        // has returned, which is long enough for add to copy them.
        add(out,
            "loop:      track %d goes back to entry %d, first played at %s (%s); one pass lasts %s (%" PRIu64
            " steps)\n",
            tr.track, tr.loop_entry, clock_text(tr.loop_start_frame).c_str(), tr.loop_start_position.c_str(),
            clock_text(tr.pass_frames).c_str(), tr.pass_steps);
    }
    // One line for the whole song, after the lines of the single loops, since the render's end
    // depends on all tracks together.
    const LengthFacts &l = f.length;
    add(out,
        "render:    %s by default: to %s (each loop played %" PRIu64
        " time%s, every other track ended), "
        "then a fade of %s\n",
        clock_text(l.render_end_frame).c_str(), clock_text(l.fade_start_frame).c_str(), l.render_loops,
        l.render_loops == 1 ? "" : "s", clock_text(l.fade_frames).c_str());
    if (l.capped)
        add(out, "           a render stops after the ceiling of %s unless --seconds or --frames asks for more\n",
            clock_text(l.played_end_frame).c_str());
}

// The order of the tests matters: the later branches read track and loop facts that mean something
// only for a song that can be played and has channels.
void text_length(const InfoFacts &f, std::string &out) {
    const LengthFacts &l = f.length;
    if (!f.playable) {
        add(out, "length:    none: the song cannot be played without a tempo\n");
    } else if (f.channels.empty()) {
        add(out, "length:    nothing plays\n");
    } else if (l.ends) {
        // Track numbers count from 1 and f.tracks from 0, so track 3 is f.tracks[2]. This relies
        // on f.tracks holding every track in order of its number.
        add(out, "length:    %s: track %d ends last, at step %" PRIu64 " (%s)\n", clock_text(l.end_frame).c_str(),
            l.last_track, l.last_track_steps, f.tracks[static_cast<size_t>(l.last_track - 1)].end_position.c_str());
    } else {
        // Names all the looping tracks but gives the place of the return only for the first of
        // them, so looping_tracks must not be empty when the song does not end.
        add(out, "length:    loops forever (track%s %s); track %d goes back to entry %d at %s (%s)\n",
            plural(l.looping_tracks.size()), list_text(l.looping_tracks).c_str(), l.looping_tracks[0], l.loop_entry,
            clock_text(l.loop_frame).c_str(),
            f.tracks[static_cast<size_t>(l.looping_tracks[0] - 1)].loop_position.c_str());
        text_loops(f, out);
    }
}

void text_header(const InfoFacts &f, std::string &out) {
    add(out, "song:      %s\n", f.song.c_str());
    if (f.format_line != 0) add(out, "format:    %d (line %d)\n", f.format, f.format_line);
    if (f.tempo > 0)
        add(out, "tempo:     %d bpm (line %d)%s\n", f.tempo, f.tempo_line,
            f.tempo_changes ? "; cells change it (.bpm), the echo keeps it" : "");
    else
        add(out, "tempo:     none\n");
    if (!f.playable)
        add(out, "step:      none (without a tempo nothing plays)\n");
    else
        add(out, "step:      %d sample%s per step; steps are %" PRIu64 " frame%s (%s ms) apart\n", f.samples_per_step,
            plural(static_cast<size_t>(f.samples_per_step)), f.step_frames, plural(static_cast<size_t>(f.step_frames)),
            f.step_ms.c_str());
    add(out, "echo:      %d frame%s (%s ms)\n", f.echo_length, plural(static_cast<size_t>(f.echo_length)),
        f.echo_ms.c_str());
    add(out, "channels:  %zu\n", f.channels.size());
    text_length(f, out);
    // Each entry is one output line built by two calls: the first leaves it open and the branch
    // below ends it. A negative runs_to means that no pattern's end stops the run.
    for (const UndefinedFacts &u : f.undefined) {
        add(out, "undefined: pattern %d (track%s %s) ", u.pattern, plural(u.tracks.size()),
            list_text(u.tracks).c_str());
        if (u.runs_to < 0)
            add(out, "runs off the end of the pattern store\n");
        else
            add(out, "runs on through the patterns after it to the end of pattern %d\n", u.runs_to);
    }
}

void text_channels(const InfoFacts &f, std::string &out) {
    add(out,
        "\nchannel  wave             A       D       S       R       M      P          pan      filter  samples        "
        "ms\n");
    for (const ChannelFacts &c : f.channels) {
        // Such a channel gets a short row in place of the columns, and none of its instrument's
        // values are read.
        if (!c.has_instrument) {
            add(out, "%7d  no instrument: plays silence\n", c.channel);
            continue;
        }
        // Put together first, so that the column widths in the format below pad each name or
        // percentage along with its bracket.
        const std::string wave = std::string(c.wave_name) + " (" + c.wave_kind + ")";
        const std::string pan = c.pan_percent + " % (" + std::to_string(c.pan) + ")";
        const std::string filter = c.filter_percent + " % (" + std::to_string(c.filter) + ")";
        add(out, "%7d  %-15s %7d %7d %7d %7d %7d %6d %12s %11s %8d %9s\n", c.channel, wave.c_str(), c.A, c.D, c.S, c.R,
            c.M, c.P, pan.c_str(), filter.c_str(), c.samples, c.ms.c_str());
    }
    // This text also passes through printf formatting, so each percent sign in it has to be
    // doubled.
    add(out,
        "(pan 0 %% = left .. 100 %% = right, filter 0 %% = off .. 100 %% = silence, as a song writes them,\n"
        " with the engine's 0..255 in brackets; samples and ms at base pitch)\n");
    // A first pass over the channels decides whether the options table appears at all, so that its
    // heading is not printed when no channel has options.
    bool any = false;
    for (const ChannelFacts &c : f.channels) any = any || !c.options.empty();
    if (!any) return;
    add(out, "\nchannel  options\n");
    for (const ChannelFacts &c : f.channels)
        if (c.has_instrument && !c.options.empty()) add(out, "%7d  %s\n", c.channel, c.options.c_str());
}

void text_tracks(const InfoFacts &f, std::string &out) {
    add(out, "\ntrack  entries    steps  loops  ends\n");
    for (const TrackFacts &tr : f.tracks) {
        // Leaves the line open; exactly one of the three branches below completes it. The last is
        // for a track that neither ended nor looped within the steps counted.
        add(out, "%5d  %7d  %7" PRIu64 "  %-5s  ", tr.track, tr.entries, tr.steps, tr.loops ? "yes" : "no");
        if (tr.ends)
            add(out, "at %s (%s)\n", clock_text(tr.end_frame).c_str(), tr.end_position.c_str());
        else if (tr.loops)
            add(out, "never: back to entry %d at %s (%s)\n", tr.loop_entry, clock_text(tr.loop_frame).c_str(),
                tr.loop_position.c_str());
        else
            add(out, "not within %" PRIu64 " steps\n", tr.steps);
    }
}

// Cells against steps: "vol,50" is two cells and one step.
void text_patterns(const InfoFacts &f, std::string &out) {
    if (f.patterns.empty()) return;
    add(out, "\npattern   line  cells    steps  against a bar of %d\n", f.bar);
    for (const PatternFacts &p : f.patterns) {
        if (p.line == 0)
            add(out, "%7d  undefined %8" PRIu64 "  %s\n", p.pattern, p.steps,
                p.runs_off ? "runs off the pattern store" : "runs on through the patterns after it");
        else
            add(out, "%7d  %5d  %5d  %7" PRIu64 "  %s\n", p.pattern, p.line, p.cells, p.steps, p.against_bar.c_str());
    }
    add(out,
        "(a step plays one cell, or a command and its value: \"vol,50\" is two cells, one step;\n"
        " positions are bar.beat.step from 1.1.1, 4 steps a beat, --bar N steps a bar)\n");
}

void text_out_of_step(const InfoFacts &f, std::string &out) {
    // Adds nothing, not even a blank line, when there are no messages; otherwise they follow
    // directly under the tracks table.
    for (const OutOfStepFacts &o : f.out_of_step) add(out, "out of step: %s\n", o.message.c_str());
}

}  // namespace

// Every section appends to the same string, so the order of the calls is the order on the page.
// The tables bring their own leading blank line.
std::string info_text(const InfoFacts &f) {
    std::string out;
    text_header(f, out);
    text_channels(f, out);
    text_levels(f, out);
    text_tracks(f, out);
    text_out_of_step(f, out);
    text_patterns(f, out);
    return out;
}
