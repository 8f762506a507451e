/*
 * Describes a loaded song on standard output, either as aligned text or as one JSON object.
 * run_info reads the options, loads the song, sends its diagnostics to standard error and lets
 * gather collect the Facts that both forms are written from. Facts points to the LoadedSong and
 * does not copy it, so the song must outlive it, and gather has to run before any of the writers.
 * The writers only build a string; write_stdout sends it once it is complete. Tracks and channels
 * count from 1, and so do the track entries shown, which the timeline holds from 0.
 */
#include "tools/info.hpp"

#include <algorithm>
#include <cstdarg>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/args.hpp"
#include "tools/console.hpp"
#include "tools/json.hpp"
#include "tools/song_source.hpp"
#include "tools/songtool.hpp"
#include "tools/time_text.hpp"
#include "tools/timeline.hpp"

namespace {

constexpr const char *COMMAND = "info";
// The index is the wave number, and both arrays must keep the same order: wave 0 is shown as
// "kantti (square)".
constexpr const char *WAVE_NAMES[WAVE_COUNT] = {"kantti", "sini", "saha", "kohina"};
constexpr const char *WAVE_KINDS[WAVE_COUNT] = {"square", "sine", "saw", "noise"};

// A number outside the table gives "?" instead of an access past the array.
const char *wave_name(int wave) { return wave >= 0 && wave < WAVE_COUNT ? WAVE_NAMES[wave] : "?"; }
const char *wave_kind(int wave) { return wave >= 0 && wave < WAVE_COUNT ? WAVE_KINDS[wave] : "?"; }

// An undefined pattern that some track names.
struct Undefined {
    int pattern = 0;
    // In ascending order, because gather goes through the tracks from 1 up.
    std::vector<int> tracks;
    int runs_to = -1;  // the pattern whose end mark stops it; -1: off the store
};

struct Facts {
    const LoadedSong *song = nullptr;
    SongTimeline t;
    std::vector<Undefined> undefined;
    // 0 means no such track was found, which works because tracks count from 1.
    int last_track = 0;  // the track that ends last
};

// Fills a fresh Facts: the timeline first, then what is derived from it in one pass over the
// tracks. It expects last_track to be 0 and undefined to be empty.
void gather(const LoadedSong &song, Facts &f) {
    f.song = &song;
    song_timeline(*song.engine, song.report.info, f.t);
    for (int j = 1; j <= f.t.channels; ++j) {
        const TrackTimeline &tr = f.t.tracks[j];
        // The test for 0 keeps the first match, so when tracks 2 and 5 both end at the song's last
        // frame, track 2 is named.
        if (tr.ends && tr.end_frame == f.t.end_frame && f.last_track == 0) f.last_track = j;
        for (int p : tr.undefined_patterns) {
            auto it = std::find_if(f.undefined.begin(), f.undefined.end(),
                                   [p](const Undefined &u) { return u.pattern == p; });
            // A pattern gets one entry however many tracks name it; run_end_pattern is asked only
            // when the entry is made.
            if (it == f.undefined.end()) {
                f.undefined.push_back({p, {}, run_end_pattern(f.t, p)});
                // push_back may move the elements and make the old iterator invalid, so it is
                // taken again.
                it = f.undefined.end() - 1;
            }
            it->tracks.push_back(j);
        }
    }
    // Entries were made in track order: if track 1 names pattern 9 and track 2 names pattern 4,
    // they stand as 9, 4 until sorted.
    std::sort(f.undefined.begin(), f.undefined.end(),
              [](const Undefined &a, const Undefined &b) { return a.pattern < b.pattern; });
}

// Frames from one step to the next; 0 when there is no tempo.
uint64_t step_frames(const SynthState &s) {
    // A positive echo_length is the sign of a tempo here. The distance is one frame more than
    // samples_per_step, so 5512 gives 5513; with a tempo the result is at least 1, which leaves 0
    // free to mean none.
    return s.echo_length > 0 ? static_cast<uint64_t>(std::max(s.samples_per_step, 0)) + 1 : 0;
}

// The attribute has the compiler check the arguments against the format, as it does for printf.
[[gnu::format(printf, 2, 3)]] void add(std::string &out, const char *format, ...) {
    // One call appends at most 511 characters, as vsnprintf stops at the size of the buffer.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// The separator goes before each number but the first: 2, 5 and 7 give "2, 5, 7", and an empty
// list gives an empty string.
std::string list_text(const std::vector<int> &v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s;
}

void text_header(const Facts &f, std::string &out) {
    const SynthState &s = *f.song->engine;
    const SongInfo &info = f.song->report.info;
    add(out, "song:      %s\n", f.song->name.c_str());
    // The tempo shown is the one from the song's text, while the step below comes from the
    // engine's state.
    if (info.tempo > 0)
        add(out, "tempo:     %d bpm (line %d)\n", info.tempo, info.tempo_line);
    else
        add(out, "tempo:     none\n");
    if (step_frames(s) == 0)
        add(out, "step:      none (without a tempo nothing plays)\n");
    else
        add(out, "step:      %d samples per step; steps are %" PRIu64 " frames (%s ms) apart\n",
            s.samples_per_step, step_frames(s), millis_text(step_frames(s)).c_str());
    // A negative length is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    add(out, "echo:      %d frames (%s ms)\n", s.echo_length,
        millis_text(static_cast<uint64_t>(std::max(s.echo_length, 0))).c_str());
    add(out, "channels:  %d\n", f.t.channels);
    // The order of these cases matters: without a tempo the timeline's length is not shown, and
    // without channels there is no track to name in the branches below.
    if (step_frames(s) == 0) {
        add(out, "length:    none: the song cannot be played without a tempo\n");
    } else if (f.t.channels == 0) {
        add(out, "length:    nothing plays\n");
    } else if (f.t.ends) {
        add(out, "length:    %s (%s): track %d ends last, at step %" PRIu64 "\n", clock_text(f.t.end_frame).c_str(),
            seconds_text(f.t.end_frame).c_str(), f.last_track, f.t.tracks[f.last_track].steps);
    } else {
        std::vector<int> looping;
        for (int j = 1; j <= f.t.channels; ++j)
            if (!f.t.tracks[j].ends) looping.push_back(j);
        // Needs at least one track that does not end, so it relies on song_timeline reporting a
        // song as endless only when there is one. The lowest-numbered such track gives the
        // position.
        const TrackTimeline &first = f.t.tracks[looping[0]];
        add(out, "length:    loops forever (track%s %s); track %d goes back to entry %d at %s\n",
            looping.size() > 1 ? "s" : "", list_text(looping).c_str(), looping[0], first.loop_entry + 1,
            clock_text(first.loop_frame).c_str());
    }
    for (const Undefined &u : f.undefined) {
        // Leaves the line open; one of the two branches below completes it with the newline.
        add(out, "undefined: pattern %d (track%s %s) ", u.pattern, u.tracks.size() > 1 ? "s" : "",
            list_text(u.tracks).c_str());
        if (u.runs_to < 0)
            add(out, "runs off the end of the pattern store\n");
        else
            add(out, "runs on through the patterns after it to the end of pattern %d\n", u.runs_to);
    }
}

// The column heads and the row format are separate strings, so a change of width has to be made in
// both. The wave column's 15 characters just hold "kantti (square)", the longest name.
void text_channels(const Facts &f, std::string &out) {
    const SynthState &s = *f.song->engine;
    const SongInfo &info = f.song->report.info;
    add(out, "\nchannel  wave             A       D       S       R       M      P  pan  filter  samples        ms\n");
    for (int j = 1; j <= f.t.channels; ++j) {
        // Two sources share the index j: the values given in the song's text, and the channel as
        // the engine holds it, with pan, filter and rendered length.
        const InstrumentInfo &in = info.instruments[j];
        const ChannelSlot &c = s.channels[j];
        if (!in.defined) {
            add(out, "%7d  no instrument: plays silence\n", j);
            // The rest of the row is skipped, since the instrument's values mean nothing when it
            // is not defined.
            continue;
        }
        const std::string wave = std::string(wave_name(in.wave)) + " (" + wave_kind(in.wave) + ")";
        add(out, "%7d  %-15s %7d %7d %7d %7d %7d %6d %4d %7d %8d %9s\n", j, wave.c_str(), in.A, in.D, in.S, in.R,
            in.M, in.P, c.pan, c.filter, c.inst_length,
            millis_text(static_cast<uint64_t>(std::max(c.inst_length, 0))).c_str());
    }
    add(out, "(pan 0 = left .. 255 = right; filter 0 = off .. 255; samples and ms at base pitch)\n");
}

void text_tracks(const Facts &f, std::string &out) {
    add(out, "\ntrack  entries    steps  loops  ends\n");
    for (int j = 1; j <= f.t.channels; ++j) {
        const TrackTimeline &tr = f.t.tracks[j];
        add(out, "%5d  %7d  %7" PRIu64 "  %-5s  ", j, tr.entries, tr.steps, tr.loops ? "yes" : "no");
        // An end is tested before a loop. A track with neither is shown with the number of steps
        // that were followed without finding one.
        if (tr.ends)
            add(out, "at %s\n", clock_text(tr.end_frame).c_str());
        else if (tr.loops)
            add(out, "never: back to entry %d at %s\n", tr.loop_entry + 1, clock_text(tr.loop_frame).c_str());
        else
            add(out, "not within %" PRIu64 " steps\n", tr.steps);
    }
}

// Without an instrument, the line, wave and envelope members are left out, but pan, filter,
// samples and ms are still written. A script should look at "instrument" before it reads the
// others.
void json_instrument(JsonWriter &w, const SynthState &s, const InstrumentInfo &in, int j) {
    const ChannelSlot &c = s.channels[j];
    json_begin_object(w);
    json_int_member(w, "channel", j);
    json_bool_member(w, "instrument", in.defined);
    if (in.defined) {
        json_int_member(w, "line", in.line);
        json_string_member(w, "wave", wave_name(in.wave));
        json_int_member(w, "A", in.A);
        json_int_member(w, "D", in.D);
        json_int_member(w, "S", in.S);
        json_int_member(w, "R", in.R);
        json_int_member(w, "M", in.M);
        json_int_member(w, "P", in.P);
    }
    json_int_member(w, "pan", c.pan);
    json_int_member(w, "filter", c.filter);
    json_int_member(w, "samples", c.inst_length);
    // The value is passed as decimal text, so it keeps the two decimals from the integer
    // arithmetic and matches the text form.
    json_number_text_member(w, "ms", millis_text(static_cast<uint64_t>(std::max(c.inst_length, 0))));
    json_end_object(w);
}

// Seconds with two decimals, as a JSON number.
std::string seconds_number(uint64_t frames) {
    std::string s = seconds_text(frames);
    // Depends on seconds_text ending in exactly these two characters: "185.02 s" becomes "185.02".
    return s.substr(0, s.size() - 2);  // without " s"
}

void json_track(JsonWriter &w, const Facts &f, int j) {
    const TrackTimeline &tr = f.t.tracks[j];
    json_begin_object(w);
    json_int_member(w, "track", j);
    json_int_member(w, "line", f.song->report.info.track_line[j]);
    json_int_member(w, "entries", tr.entries);
    json_uint_member(w, "steps", tr.steps);
    json_bool_member(w, "loops", tr.loops);
    json_bool_member(w, "ends", tr.ends);
    if (tr.ends) {
        json_uint_member(w, "end_frame", tr.end_frame);
        json_number_text_member(w, "end_seconds", seconds_number(tr.end_frame));
    }
    // Tested apart from ends, not as its alternative, so each group of members depends on its own
    // flag alone.
    if (tr.loops) {
        json_int_member(w, "loop_entry", tr.loop_entry + 1);
        json_uint_member(w, "loop_frame", tr.loop_frame);
    }
    // Written for every track, as an empty array when there are none, so a script need not test
    // for the key.
    json_key(w, "undefined_patterns");
    json_begin_array(w);
    for (int p : tr.undefined_patterns) json_int(w, p);
    json_end_array(w);
    json_end_object(w);
}

// Adds members to an object the caller has already opened, and leaves it open. The two counts are
// the report's own and are not recounted from the entries.
void json_diagnostics(JsonWriter &w, const SongReport &r) {
    json_int_member(w, "errors", r.errors);
    json_int_member(w, "warnings", r.warnings);
    json_key(w, "diagnostics");
    json_begin_array(w);
    for (const Diagnostic &d : r.entries) {
        json_begin_object(w);
        // Written as it stands, whereas print_diagnostics leaves the number out when it is not
        // above 0.
        json_int_member(w, "line", d.line);
        json_string_member(w, "severity", d.severity == SEVERITY_ERROR ? "error" : "warning");
        json_string_member(w, "message", d.message);
        json_end_object(w);
    }
    json_end_array(w);
}

// The members depend on "ends": either the end and the track that reaches it, or the list of
// tracks that do not end.
void json_length(JsonWriter &w, const Facts &f) {
    json_key(w, "length");
    json_begin_object(w);
    json_bool_member(w, "ends", f.t.ends);
    if (f.t.ends) {
        json_uint_member(w, "end_frame", f.t.end_frame);
        json_number_text_member(w, "end_seconds", seconds_number(f.t.end_frame));
        json_int_member(w, "last_track", f.last_track);
    } else {
        json_key(w, "looping_tracks");
        json_begin_array(w);
        for (int j = 1; j <= f.t.channels; ++j)
            if (!f.t.tracks[j].ends) json_int(w, j);
        json_end_array(w);
    }
    json_end_object(w);
}

// Builds the whole object in one writer. Every begin needs its matching end in the right order,
// and json_length and json_diagnostics add to the outer object, so they are called while it is
// open and no inner array is.
std::string json_text(const Facts &f) {
    const SynthState &s = *f.song->engine;
    const SongInfo &info = f.song->report.info;
    JsonWriter w;
    json_begin_object(w);
    json_string_member(w, "song", f.song->name);
    // False when there is no tempo; step_frames is then 0 and step_ms "0.00", so the keys are
    // there either way.
    json_bool_member(w, "playable", step_frames(s) > 0);
    json_int_member(w, "tempo", info.tempo);
    json_int_member(w, "samples_per_step", s.samples_per_step);
    json_uint_member(w, "step_frames", step_frames(s));
    json_number_text_member(w, "step_ms", millis_text(step_frames(s)));
    json_int_member(w, "echo_length", s.echo_length);
    json_key(w, "channels");
    json_begin_array(w);
    for (int j = 1; j <= f.t.channels; ++j) json_instrument(w, s, info.instruments[j], j);
    json_end_array(w);
    json_key(w, "tracks");
    json_begin_array(w);
    for (int j = 1; j <= f.t.channels; ++j) json_track(w, f, j);
    json_end_array(w);
    json_length(w, f);
    json_key(w, "undefined_patterns");
    json_begin_array(w);
    for (const Undefined &u : f.undefined) {
        json_begin_object(w);
        json_int_member(w, "pattern", u.pattern);
        json_key(w, "tracks");
        json_begin_array(w);
        for (int j : u.tracks) json_int(w, j);
        json_end_array(w);
        // Goes out as -1 when the pattern runs off the store, where the text form uses words.
        json_int_member(w, "runs_to", u.runs_to);
        json_end_object(w);
    }
    json_end_array(w);
    json_diagnostics(w, f.song->report);
    json_end_object(w);
    return w.out;
}

// Writes straight to the descriptor, past stdio's buffer, so a failure is seen here with its own
// errno. Empty text succeeds without a write.
int write_stdout(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t done = write(STDOUT_FILENO, p, left);
        if (done < 0 && errno == EINTR) continue;
        // A result of 0 ends the loop as well, since trying again could go on for ever; errno says
        // nothing in that case, so the message has its own words.
        if (done <= 0) {
            report_error("cannot write <stdout>: %s", done < 0 ? std::strerror(errno) : "nothing could be written");
            return STATUS_SONG_OR_FILE;
        }
        // A pipe may take only part: if 4096 of 5000 bytes go out, the next round starts after
        // them with 904 left.
        p += done;
        left -= static_cast<size_t>(done);
    }
    return STATUS_OK;
}

}  // namespace

const char INFO_HELP[] =
    "Usage: songtool info [SONG] [OPTIONS]\n"
    "\n"
    "Describes SONG (a file, \"-\" for standard input, or the built-in song when\n"
    "left out): tempo, samples per step and step length; per channel its\n"
    "instrument (wave, A/D/S/R, M, P, pan, filter, rendered length in samples\n"
    "and ms at base pitch); per track its entries, the steps it takes, whether\n"
    "it loops and when it ends; the song's length (the end of the last track)\n"
    "or that it loops for ever and from where; and the undefined patterns its\n"
    "tracks run through. Track entries are counted from 1. The loader's\n"
    "diagnostics go to standard error.\n"
    "\n"
    "      --json            the same as one JSON object\n"
    "  -q, --quiet           print errors only (on standard error)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 success, 1 a song with errors or a file problem, 2 a usage error.\n";

// first is the index of the first argument after the command; songtool_main passes 2.
int run_info(int argc, char **argv, int first) {
    ArgReader r = arg_reader(argc, argv, first);
    Arg a;
    Console con;
    bool json = false;
    const char *song_arg = nullptr;
    // Arguments are acted on in the order given, so --help returns at once, whatever follows it,
    // but a mistake before it is reported first.
    while (next_arg(r, a)) {
        if (!a.is_option) {
            if (song_arg) {
                report_error("%s: give one song at most; got a second one: \"%s\"", COMMAND, a.text);
                return STATUS_USAGE;
            }
            song_arg = a.text;
        } else if (arg_is(a, 'h', "help")) {
            std::fputs(INFO_HELP, stdout);
            return STATUS_OK;
        } else if (arg_is(a, 'q', "quiet") || arg_is(a, 0, "json")) {
            // Both options are plain switches, so one given with a value is a usage error.
            if (arg_has_stray_value(a, COMMAND)) return STATUS_USAGE;
            if (arg_is(a, 'q', "quiet")) con.quiet = true;
            else json = true;
        } else {
            report_unknown_option(a, COMMAND);
            return STATUS_USAGE;
        }
    }
    LoadedSong song;
    // No message is needed here, as load_song has already reported why it failed.
    if (load_song(song_arg, song) != STATUS_OK) return STATUS_SONG_OR_FILE;
    print_diagnostics(song, diagnostics_console(song, con));
    Facts f;
    // f points into song from here on; both live until the function returns.
    gather(song, f);
    std::string out;
    if (json) {
        out = json_text(f);
    } else {
        text_header(f, out);
        text_channels(f, out);
        text_tracks(f, out);
    }
    if (write_stdout(out) != STATUS_OK) return STATUS_SONG_OR_FILE;
    // A song with errors is still described in full, and only the status tells of them; warnings
    // leave it at 0.
    return song.report.errors > 0 ? STATUS_SONG_OR_FILE : STATUS_OK;
}
