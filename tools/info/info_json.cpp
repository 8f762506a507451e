// SPDX-License-Identifier: MIT
// info's JSON: one object with every fact, for scripts.
#include <string>

#include "tools/info/info_levels.hpp"
#include "tools/info/info_report.hpp"
#include "lib/facts/json.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// Seconds with two decimals, as a JSON number.
std::string seconds_number(uint64_t frames) {
    // Counts on seconds_text ending in exactly two characters of unit: "12.34 s" becomes "12.34".
    // Anything left over would spoil the number, which is written without quotes.
    std::string s = seconds_text(frames);
    return s.substr(0, s.size() - 2);  // without " s"
}

void json_int_array(JsonWriter &w, const char *key, const std::vector<int> &v) {
    // The key comes first and the array becomes its value. An empty list still gives a key with an
    // empty array, so readers need not test for it.
    json_key(w, key);
    json_begin_array(w);
    for (int x : v) json_int(w, x);
    json_end_array(w);
}

// The set of keys depends on "instrument": when it is false, the line, wave, envelope, levels and
// options are missing, while pan, filter and length are written in either case. A script has to
// test it first.
void json_channel(JsonWriter &w, const ChannelFacts &c) {
    json_begin_object(w);
    json_int_member(w, "channel", c.channel);
    json_bool_member(w, "instrument", c.has_instrument);
    if (c.has_instrument) {
        json_int_member(w, "line", c.line);
        json_string_member(w, "wave", c.wave_name);
        json_int_member(w, "A", c.A);
        json_int_member(w, "D", c.D);
        json_int_member(w, "S", c.S);
        json_int_member(w, "R", c.R);
        json_int_member(w, "M", c.M);
        json_int_member(w, "P", c.P);
        // Adds its members to the channel object that is open here, so it must stay between the
        // begin and the end.
        json_levels(w, c);
    }
    json_int_member(w, "pan", c.pan);
    json_int_member(w, "filter", c.filter);
    // These are ready-made texts such as "50" or "25.1" that go in as numbers, so they may hold
    // nothing a JSON number does not allow.
    json_number_text_member(w, "pan_percent", c.pan_percent);
    json_number_text_member(w, "filter_percent", c.filter_percent);
    json_int_member(w, "samples", c.samples);
    json_number_text_member(w, "ms", c.ms);
    if (c.has_instrument) json_string_member(w, "options", c.options);
    json_end_object(w);
}

void json_track(JsonWriter &w, const TrackFacts &tr) {
    json_begin_object(w);
    json_int_member(w, "track", tr.track);
    json_int_member(w, "line", tr.line);
    json_int_member(w, "entries", tr.entries);
    json_uint_member(w, "steps", tr.steps);
    json_bool_member(w, "loops", tr.loops);
    json_bool_member(w, "ends", tr.ends);
    // The end members appear only for a track that ends and the loop members below only for one
    // that loops, so a missing key means "does not apply" and not 0.
    if (tr.ends) {
        json_uint_member(w, "end_frame", tr.end_frame);
        json_number_text_member(w, "end_seconds", seconds_number(tr.end_frame));
        json_string_member(w, "end_position", tr.end_position);
    }
    if (tr.loops) {
        // Already counted from 1, as track_facts added the one; it must not be added again here.
        json_int_member(w, "loop_entry", tr.loop_entry);
        json_uint_member(w, "loop_frame", tr.loop_frame);
        json_uint_member(w, "loop_start_frame", tr.loop_start_frame);
        // Clock times go in as strings beside the frame counts, so a script can calculate with the
        // frames and show the text.
        json_string_member(w, "loop_start_time", clock_text(tr.loop_start_frame));
        json_uint_member(w, "pass_frames", tr.pass_frames);
        json_string_member(w, "pass_time", clock_text(tr.pass_frames));
    }
    json_int_array(w, "undefined_patterns", tr.undefined_patterns);
    json_end_object(w);
}

// A looping song's default render: its loops, then the fade.
void json_render(JsonWriter &w, const LengthFacts &l) {
    // Writes a "render" member into the "length" object that json_length has open, so it cannot be
    // called on its own.
    json_key(w, "render");
    json_begin_object(w);
    json_uint_member(w, "loops", l.render_loops);
    json_uint_member(w, "fade_start_frame", l.fade_start_frame);
    json_uint_member(w, "fade_frames", l.fade_frames);
    json_uint_member(w, "end_frame", l.render_end_frame);
    json_string_member(w, "end_time", clock_text(l.render_end_frame));
    json_bool_member(w, "capped", l.capped);
    // end_frame above is where the full fade would finish, and this is where a render really
    // stops. A script that wants the length of the sound should read this one.
    json_uint_member(w, "played_end_frame", l.played_end_frame);
    json_end_object(w);
}

void json_length(JsonWriter &w, const LengthFacts &l) {
    json_key(w, "length");
    json_begin_object(w);
    json_bool_member(w, "ends", l.ends);
    // The two branches give different keys: a song that ends has its end and last track, and one
    // that does not has the looping tracks and the default render. last_track is 0 for a song
    // without tracks.
    if (l.ends) {
        json_uint_member(w, "end_frame", l.end_frame);
        json_number_text_member(w, "end_seconds", seconds_number(l.end_frame));
        json_int_member(w, "last_track", l.last_track);
    } else {
        json_int_array(w, "looping_tracks", l.looping_tracks);
        json_render(w, l);
    }
    json_end_object(w);
}

void json_undefined(JsonWriter &w, const UndefinedFacts &u) {
    json_begin_object(w);
    json_int_member(w, "pattern", u.pattern);
    json_int_array(w, "tracks", u.tracks);
    // -1, for a pattern that runs off the store, is written as a plain number and not as null.
    json_int_member(w, "runs_to", u.runs_to);
    json_end_object(w);
}

// Opens no object of its own: "bar", "patterns" and "out_of_step" become members of the object the
// caller has open. The bar comes along because the positions and steps_off below are measured
// against it.
void json_patterns(JsonWriter &w, const InfoFacts &f) {
    json_int_member(w, "bar", f.bar);
    json_key(w, "patterns");
    json_begin_array(w);
    for (const PatternFacts &p : f.patterns) {
        json_begin_object(w);
        json_int_member(w, "pattern", p.pattern);
        // 0 marks a pattern that is named by a track but never defined.
        json_int_member(w, "line", p.line);
        json_int_member(w, "cells", p.cells);
        json_uint_member(w, "steps", p.steps);
        json_end_object(w);
    }
    json_end_array(w);
    json_key(w, "out_of_step");
    json_begin_array(w);
    for (const OutOfStepFacts &o : f.out_of_step) {
        json_begin_object(w);
        json_int_member(w, "track", o.track);
        json_int_member(w, "entry", o.entry);
        // The facts count steps from 0 and the JSON from 1, so step 64 is written as 65. The
        // position was made from the uncorrected value and needs no change.
        json_uint_member(w, "step", o.step + 1);
        json_string_member(w, "position", o.position);
        json_int_member(w, "steps_off", o.off);
        json_string_member(w, "message", o.message);
        json_end_object(w);
    }
    json_end_array(w);
}

// Like json_patterns, this adds its members straight to the caller's open object.
void json_diagnostics(JsonWriter &w, const InfoFacts &f) {
    json_int_member(w, "errors", f.errors);
    json_int_member(w, "warnings", f.warnings);
    json_key(w, "diagnostics");
    json_begin_array(w);
    for (const Diagnostic &d : f.diagnostics) {
        json_begin_object(w);
        json_int_member(w, "line", d.line);
        // Anything other than an error is written as "warning", so a new severity would need its
        // own word here.
        json_string_member(w, "severity", d.severity == SEVERITY_ERROR ? "error" : "warning");
        json_string_member(w, "message", d.message);
        json_end_object(w);
    }
    json_end_array(w);
}

}  // namespace

// Builds the whole object in memory, and the order of the calls is the order of the keys. Each
// helper must leave closed what it opened, since the next member goes into whatever object is open
// at that point.
std::string info_json(const InfoFacts &f) {
    JsonWriter w;
    json_begin_object(w);
    json_string_member(w, "song", f.song);
    json_bool_member(w, "playable", f.playable);
    json_int_member(w, "format", f.format);
    json_int_member(w, "tempo", f.tempo);
    json_bool_member(w, "tempo_changes", f.tempo_changes);
    json_int_member(w, "samples_per_step", f.samples_per_step);
    json_uint_member(w, "step_frames", f.step_frames);
    json_number_text_member(w, "step_ms", f.step_ms);
    json_int_member(w, "echo_length", f.echo_length);
    json_key(w, "channels");
    json_begin_array(w);
    // One element for each channel in number order, so channel 1 is element 0; the tracks below
    // follow the same order.
    for (const ChannelFacts &c : f.channels) json_channel(w, c);
    json_end_array(w);
    json_key(w, "tracks");
    json_begin_array(w);
    for (const TrackFacts &tr : f.tracks) json_track(w, tr);
    json_end_array(w);
    json_length(w, f.length);
    json_key(w, "undefined_patterns");
    json_begin_array(w);
    for (const UndefinedFacts &u : f.undefined) json_undefined(w, u);
    json_end_array(w);
    json_patterns(w, f);
    json_diagnostics(w, f);
    json_end_object(w);
    // Taken only after the outer object is closed, as the text is not complete JSON before that.
    return w.out;
}
