// SPDX-License-Identifier: MIT
#include "lib/facts/facts_json.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "lib/facts/json.hpp"

namespace {

// The text so far, and the status of the first call that failed (the
// text stays whole JSON, written on from zeroed records).
struct Facts {
    const gp2xsynth_song *song;
    JsonWriter w;
    gp2xsynth_status status = GP2XSYNTH_OK;
    bool ok(gp2xsynth_status s) {
        // Only the first failure is kept, but the return value is about this call alone, so a
        // caller can drop its own part whatever happened to earlier calls.
        if (status == GP2XSYNTH_OK) status = s;
        return s == GP2XSYNTH_OK;
    }
};

void write_tempo(Facts &f);
void write_length(Facts &f);
void write_default_span(Facts &f, bool with_default_span);
void write_tracks(Facts &f);
void write_diagnostics(Facts &f);

}  // namespace

gp2xsynth_status song_facts_json(const gp2xsynth_song *song, bool with_default_span, std::string &out) {
    Facts f{song, {}};
    int32_t channels = 0, errors = 0, format = 0;
    // A failure is noted in the status without stopping the text; the numbers start at 0 so that
    // there is something to write either way.
    f.ok(gp2xsynth_song_channels(song, &channels));
    f.ok(gp2xsynth_song_errors(song, &errors));
    f.ok(gp2xsynth_song_format(song, &format));
    json_begin_object(f.w);
    json_int_member(f.w, "format", format);
    write_tempo(f);
    write_length(f);
    write_default_span(f, with_default_span);
    json_int_member(f.w, "channels", channels);
    json_int_member(f.w, "errors", errors);
    write_tracks(f);
    write_diagnostics(f);
    json_end_object(f.w);
    // The text is handed over whatever the status, so a caller has to look at the returned status
    // and not at whether out is empty.
    out = std::move(f.w.out);
    return f.status;
}

namespace {

void write_tempo(Facts &f) {
    gp2xsynth_tempo t{};
    f.ok(gp2xsynth_song_tempo(f.song, &t));
    json_key(f.w, "tempo");
    json_begin_object(f.w);
    json_int_member(f.w, "bpm", t.bpm);
    json_int_member(f.w, "samples_per_step", t.samples_per_step);
    json_uint_member(f.w, "first_step_frame", t.first_step_frame);
    json_uint_member(f.w, "step_frames", t.step_frames);
    json_end_object(f.w);
}

void write_length(Facts &f) {
    gp2xsynth_length l{};
    f.ok(gp2xsynth_song_length(f.song, &l));
    json_key(f.w, "length");
    json_begin_object(f.w);
    json_bool_member(f.w, "ends", l.ends != 0);
    json_uint_member(f.w, "end_frame", l.end_frame);
    json_uint_member(f.w, "loop_frame", l.loop_frame);
    json_int_member(f.w, "loop_track", l.loop_track);
    json_int_member(f.w, "loop_entry", l.loop_entry);
    json_int_member(f.w, "loop_tracks", l.loop_tracks);
    json_end_object(f.w);
}

const char *span_kind(int32_t kind) {
    // Any kind but the two named reads as gave_up, so a further kind in the C interface would need
    // its own case here.
    return kind == GP2XSYNTH_SPAN_ENDS ? "ends" : kind == GP2XSYNTH_SPAN_LOOPS ? "loops" : "gave_up";
}

void write_default_span(Facts &f, bool with_default_span) {
    // The key goes out first, so each path below has to write exactly one value, null or the
    // object.
    json_key(f.w, "default_span");
    gp2xsynth_span s{};
    gp2xsynth_status found = GP2XSYNTH_ERROR_UNPLAYABLE;  // left out, as for a song without a span
    if (with_default_span)
        found = gp2xsynth_song_default_length(f.song, GP2XSYNTH_DEFAULT_LOOPS, GP2XSYNTH_DEFAULT_FADE_FRAMES, &s);
    // The unplayable test comes first so that f.ok does not see that status: otherwise a song with
    // no span, or a caller that asked for none, would make the whole text report a failure. Any
    // other failure is recorded and also gives null.
    if (found == GP2XSYNTH_ERROR_UNPLAYABLE || !f.ok(found)) {
        json_null(f.w);
        return;
    }
    json_begin_object(f.w);
    json_string_member(f.w, "kind", span_kind(s.kind));
    json_uint_member(f.w, "end_frame", s.end_frame);
    json_uint_member(f.w, "fade_start", s.fade_start);
    json_uint_member(f.w, "fade_frames", s.fade_frames);
    json_uint_member(f.w, "full_end_frame", s.full_end_frame);
    json_bool_member(f.w, "capped", s.capped == 1);
    // This is the loop count passed to the call above, not something read back from the span; the
    // two have to change together.
    json_int_member(f.w, "loops", GP2XSYNTH_DEFAULT_LOOPS);
    json_end_object(f.w);
}

void write_blocks(Facts &f, int32_t track, int32_t count) {
    json_key(f.w, "blocks");
    json_begin_array(f.w);
    for (int32_t i = 0; i < count; ++i) {
        gp2xsynth_block b{};
        // Checked before the object is opened, so stopping here leaves a shorter array and no
        // half-written object.
        if (!f.ok(gp2xsynth_song_track_block(f.song, track, i, &b))) break;
        json_begin_object(f.w);
        json_int_member(f.w, "entry", b.entry);
        json_int_member(f.w, "pattern", b.pattern);
        json_uint_member(f.w, "first_step", b.first_step);
        json_uint_member(f.w, "steps", b.steps);
        uint64_t first = 0, end = 0;
        f.ok(gp2xsynth_song_step_frame(f.song, b.first_step, &first));
        // One past the block's last step: a block with first_step 32 and 16 steps covers steps 32
        // to 47 and takes the frame of step 48 as its exclusive end.
        f.ok(gp2xsynth_song_step_frame(f.song, b.first_step + b.steps, &end));
        json_uint_member(f.w, "first_frame", first);
        json_uint_member(f.w, "end_frame", end);
        json_end_object(f.w);
    }
    json_end_array(f.w);
}

void write_track(Facts &f, int32_t j) {
    gp2xsynth_track t{};
    f.ok(gp2xsynth_song_track(f.song, j, &t));
    json_begin_object(f.w);
    json_int_member(f.w, "track", j);
    json_bool_member(f.w, "ends", t.ends != 0);
    json_bool_member(f.w, "loops", t.loops != 0);
    json_uint_member(f.w, "steps", t.steps);
    json_uint_member(f.w, "end_frame", t.end_frame);
    json_uint_member(f.w, "loop_frame", t.loop_frame);
    json_int_member(f.w, "loop_entry", t.loop_entry);
    json_int_member(f.w, "entries", t.entries);
    write_blocks(f, j, t.blocks);
    json_end_object(f.w);
}

void write_tracks(Facts &f) {
    int32_t channels = 0;
    f.ok(gp2xsynth_song_channels(f.song, &channels));
    json_key(f.w, "tracks");
    json_begin_array(f.w);
    // Tracks are numbered from 1, unlike the blocks and diagnostics, which are asked for from 0.
    for (int32_t j = 1; j <= channels; ++j) write_track(f, j);
    json_end_array(f.w);
}

void write_diagnostics(Facts &f) {
    std::size_t count = 0;
    f.ok(gp2xsynth_song_diagnostic_count(f.song, &count));
    json_key(f.w, "diagnostics");
    json_begin_array(f.w);
    for (std::size_t i = 0; i < count; ++i) {
        gp2xsynth_diagnostic d{};
        // Stops as write_blocks does: the bracket is still closed, and the status tells that
        // entries are missing.
        if (!f.ok(gp2xsynth_song_diagnostic(f.song, i, &d))) break;
        json_begin_object(f.w);
        json_int_member(f.w, "line", d.line);
        // Any severity that is not an error is written as a warning.
        json_string_member(f.w, "severity", d.severity == GP2XSYNTH_SEVERITY_ERROR ? "error" : "warning");
        json_string_member(f.w, "message", d.message);
        json_end_object(f.w);
    }
    json_end_array(f.w);
}

}  // namespace
