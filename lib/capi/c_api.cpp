// SPDX-License-Identifier: MIT
// The C interface (gp2xsynth/gp2xsynth.h) over the engine and the loader.
// A song handle owns the song, its loader report (whose strings are the
// diagnostics' messages) and its timeline, worked out once at loading; a
// playback handle owns one playback and its mix mask. Each entry point
// checks its arguments and catches whatever the C++ side throws, so a C
// caller only ever sees a status.
#include "gp2xsynth/gp2xsynth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/text/builtin_song.hpp"
#include "lib/text/diagnostics.hpp"
#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"
#include "lib/play/play_record.hpp"
#include "lib/play/same_sound.hpp"
#include "lib/play/seek_slices.hpp"
#include "lib/facts/bars.hpp"
#include "lib/facts/timeline.hpp"
#include "lib/facts/default_length.hpp"
#include "lib/facts/facts_json.hpp"

#ifndef GP2XSYNTH_VERSION_TEXT
#error "GP2XSYNTH_VERSION_TEXT, the project's version, comes from the top-level CMakeLists.txt"
#endif

// Exposes the synth to C callers through three handles: a song, a playback started from a song,
// and a seek that moves a playback on in portions. The loading functions fill a new song and pass
// it through hand_over, which works out the timeline the later queries read. Functions that make a
// handle set the caller's pointer to null before anything else can fail, and fill it once the
// handle is complete. Results go out through pointers, while the return value carries the status.
// The caller frees the handles, and a seek must not be used after its playback is freed.
struct gp2xsynth_song {
    SynthSong song;
    SongReport report;
    SongTimeline timeline;
};

// The mask belongs to the playback, not to the song, so two playbacks of one song can mix
// different tracks. A new one starts with ALL_CHANNELS.
struct gp2xsynth_playback {
    SynthPlayback playback;
    uint32_t mix_mask = ALL_CHANNELS;
};

// The playback is borrowed: freeing the seek leaves it alive, and the pointer dangles if the
// playback is freed first. The slices hold the progress between calls of gp2xsynth_seek_run.
struct gp2xsynth_seek {
    gp2xsynth_playback *playback;
    SeekSlices slices;
};

namespace {

// The C header carries its own copies of the engine's constants. These checks stop the build when
// one side changes without the other, since C callers size buffers and check ranges by the
// header's values.
static_assert(GP2XSYNTH_SAMPLE_RATE == PLAYER_SAMPLE_RATE);
static_assert(GP2XSYNTH_BLOCK_FRAMES == BLOCK_FRAMES);
static_assert(GP2XSYNTH_PLAY_FRAMES == PLAY_FRAMES);
// Tracks are numbered from 1 and slot 0 is not counted, hence one less than the slots.
static_assert(GP2XSYNTH_MAX_CHANNELS == CHANNEL_SLOTS - 1);
static_assert(GP2XSYNTH_ALL_CHANNELS == ALL_CHANNELS);
static_assert(GP2XSYNTH_SEVERITY_ERROR == int{SEVERITY_ERROR});
static_assert(GP2XSYNTH_SEVERITY_WARNING == int{SEVERITY_WARNING});
static_assert(GP2XSYNTH_DEFAULT_LOOPS == DEFAULT_LOOPS);
static_assert(GP2XSYNTH_MAX_LOOPS == MAX_LOOPS);
static_assert(GP2XSYNTH_DEFAULT_FADE_FRAMES == DEFAULT_FADE_FRAMES);
static_assert(GP2XSYNTH_SEARCH_FRAMES == SOUND_SEARCH_FRAMES);
static_assert(GP2XSYNTH_MAX_FADE_FRAMES == MAX_FADE_FRAMES);
static_assert(GP2XSYNTH_MAX_FRAMES == MAX_PLAY_FRAMES);
// Frames are copied out as they lie: left, right, no padding.
static_assert(sizeof(StereoFrame) == 2 * sizeof(int16_t));

constexpr std::size_t RENDER_CHUNK = 1024;  // frames per engine call, 4 kB on the stack

// Runs body and turns whatever it throws into a status.
template <typename Body>
gp2xsynth_status guarded(Body body) noexcept {
    // An exception must not cross into C, and since this function is noexcept one that escaped
    // would end the program. bad_alloc is caught first because the catch-all below it would
    // otherwise hide it among the internal errors.
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return GP2XSYNTH_ERROR_MEMORY;
    } catch (...) {
        return GP2XSYNTH_ERROR_INTERNAL;
    }
}

// A song with the player's start-up tables, ready to load.
std::unique_ptr<gp2xsynth_song> new_song() {
    // Held by a unique_ptr so that an early return or a throw in the loading functions frees the
    // song.
    auto song = std::make_unique<gp2xsynth_song>();
    synth_init(song->song, PLAYER_SAMPLE_RATE);
    return song;
}

// Works out the loaded song's timeline and hands the song over, with the
// warnings about tracks that fall out of step with a bar of 16 among the
// loader's: the diagnostics songtool check gives.
gp2xsynth_status hand_over(std::unique_ptr<gp2xsynth_song> song, gp2xsynth_status status, gp2xsynth_song **out) {
    // Must come before the warnings, which are worked out from the timeline, and after loading,
    // since it reads the song and the loader's info.
    song_timeline(song->song, song->report.info, song->timeline);
    if (song->song.echo_length > 0) add_out_of_step_warnings(song->report, song->timeline, DEFAULT_BAR_STEPS);
    *out = song.release();
    // The status is passed through unchanged, so a song can be handed over together with an error
    // status. From the release on, the caller owns it and must free it with gp2xsynth_song_free.
    return status;
}

void describe_track(const TrackTimeline &t, gp2xsynth_track &out) {
    out.steps = t.steps;
    out.end_frame = t.end_frame;
    out.loop_frame = t.loop_frame;
    // Flags leave as 1 or 0 in plain integers, so the C side needs no bool type.
    out.ends = t.ends ? 1 : 0;
    out.loops = t.loops ? 1 : 0;
    out.loop_entry = t.loop_entry;
    out.entries = t.entries;
    // Gives just the count; the blocks themselves are fetched one at a time by
    // gp2xsynth_song_track_block.
    out.blocks = static_cast<int32_t>(t.blocks.size());
}

// As snprintf: as much of text as fits in size bytes, then a NUL.
void copy_out(const std::string &text, char *out, std::size_t size) {
    // Without this, size - 1 would wrap to the largest size_t and the copy would overrun; out may
    // also be null when size is 0.
    if (size == 0) return;
    // One byte is kept for the NUL: a text of 6 characters in a buffer of 5 gives 4 characters and
    // the NUL.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

void describe_span(const DefaultLength &d, gp2xsynth_span &out) {
    out.end_frame = d.end_frame;
    out.fade_frames = d.fade.frames;
    // The fade is counted back from the full end: a full end of 441000 with a fade of 220500
    // starts fading at frame 220500. Without a fade the start equals the full end.
    out.fade_start = d.full_end_frame - d.fade.frames;
    out.full_end_frame = d.full_end_frame;
    out.capped = d.capped ? 1 : 0;
    // A kind that is neither of the two named ones is reported as a search that gave up.
    out.kind = d.kind == SOUND_ENDS ? GP2XSYNTH_SPAN_ENDS
        : d.kind == SOUND_LOOPS     ? GP2XSYNTH_SPAN_LOOPS
                                    : GP2XSYNTH_SPAN_GAVE_UP;
}

void describe_block(const TrackBlock &b, gp2xsynth_block &out) {
    out.first_step = b.first_step;
    out.steps = b.steps;
    out.entry = b.entry;
    out.pattern = b.pattern;
}

}  // namespace

extern "C" {

const char *gp2xsynth_version(void) { return GP2XSYNTH_VERSION_TEXT; }

const char *gp2xsynth_builtin_song(void) { return builtin_song; }

size_t gp2xsynth_builtin_song_length(void) { return builtin_song_length; }

gp2xsynth_status gp2xsynth_song_load_text(const char *text, size_t size, gp2xsynth_song **out) {
    // Checked before the other arguments because out is written next. With it set to null early, a
    // caller may pass it to gp2xsynth_song_free even after a failure.
    if (out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *out = nullptr;
    // A null text is accepted with size 0 and is loaded as an empty one.
    if (text == nullptr && size > 0) return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        auto song = new_song();
        // Past the limit a text is not read: a song with that one error, as for a file.
        if (size > MAX_SONG_FILE_BYTES) {
            report_error(song->report, 0, larger_than_the_limit("the song text of " + std::to_string(size) + " bytes"));
            return hand_over(std::move(song), GP2XSYNTH_OK, out);
        }
        if (song_load_bytes(song->song, text != nullptr ? text : "", size, &song->report) < 0)
            return GP2XSYNTH_ERROR_MEMORY;  // the working copy could not be made
        return hand_over(std::move(song), GP2XSYNTH_OK, out);
    });
}

gp2xsynth_status gp2xsynth_song_load_file(const char *path, gp2xsynth_song **out) {
    if (out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        auto song = new_song();
        // Unlike a text that runs out of memory, a file that cannot be read still yields a song,
        // with its report, beside GP2XSYNTH_ERROR_FILE. The caller must free it in that case too.
        const bool read = song_load_file(song->song, path, &song->report) >= 0;
        return hand_over(std::move(song), read ? GP2XSYNTH_OK : GP2XSYNTH_ERROR_FILE, out);
    });
}

// Null is accepted, as delete ignores it. Message pointers got from gp2xsynth_song_diagnostic die
// with the song.
void gp2xsynth_song_free(gp2xsynth_song *song) { delete song; }

gp2xsynth_status gp2xsynth_song_record(const gp2xsynth_song *song, void *out, size_t size, size_t *length) {
    if (song == nullptr || length == nullptr || (out == nullptr && size > 0)) return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        const std::vector<uint8_t> bytes = play_record_bytes(song->song);
        *length = bytes.size();
        // Copies the whole record or nothing. A buffer that is too small still returns OK, so the
        // caller compares length with size; a first call with a null buffer and size 0 asks for
        // the length alone.
        if (bytes.size() <= size) std::memcpy(out, bytes.data(), bytes.size());
        return GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_song_load_record(const void *record, size_t size, gp2xsynth_song **out) {
    if (out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *out = nullptr;
    if (record == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        auto song = new_song();
        // A record that is refused counts as a bad argument; the half-filled song is freed on
        // return and out stays null.
        if (play_record_load(song->song, static_cast<const uint8_t *>(record), size) < 0)
            return GP2XSYNTH_ERROR_ARGUMENT;
        return hand_over(std::move(song), GP2XSYNTH_OK, out);
    });
}

gp2xsynth_status gp2xsynth_song_same_sound(const gp2xsynth_song *a, const gp2xsynth_song *b, int32_t *same) {
    if (a == nullptr || b == nullptr || same == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *same = same_sound(a->song, b->song) ? 1 : 0;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_errors(const gp2xsynth_song *song, int32_t *errors) {
    if (song == nullptr || errors == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *errors = song->report.errors;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_diagnostic_count(const gp2xsynth_song *song, size_t *count) {
    if (song == nullptr || count == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *count = song->report.entries.size();
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_diagnostic(const gp2xsynth_song *song, size_t index, gp2xsynth_diagnostic *out) {
    // The index counts from 0 and is unsigned, so one upper bound is enough.
    if (song == nullptr || out == nullptr || index >= song->report.entries.size()) return GP2XSYNTH_ERROR_ARGUMENT;
    const Diagnostic &d = song->report.entries[index];
    out->line = d.line;
    out->severity = d.severity;
    // Points into the song's own report and is not copied: the caller must not free it, and must
    // copy it to keep it longer than the song.
    out->message = d.message.c_str();
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_channels(const gp2xsynth_song *song, int32_t *channels) {
    if (song == nullptr || channels == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *channels = song->timeline.channels;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_tempo(const gp2xsynth_song *song, gp2xsynth_tempo *out) {
    if (song == nullptr || out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    const SynthSong &s = song->song;
    out->first_step_frame = step_frame(s, 0);
    // The distance between the first two steps, in whole frames; for the frame of a later step use
    // gp2xsynth_song_step_frame rather than multiplying this.
    out->step_frames = step_frame(s, 1) - step_frame(s, 0);
    // Taken from what the loader noted, not computed back from samples_per_step.
    out->bpm = song->report.info.tempo;
    out->samples_per_step = s.samples_per_step;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_step_frame(const gp2xsynth_song *song, uint64_t step, uint64_t *frame) {
    if (song == nullptr || frame == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *frame = tempo_step_frame(song->timeline.tempo, step);
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_format(const gp2xsynth_song *song, int32_t *format) {
    if (song == nullptr || format == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *format = song->song.format;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_length(const gp2xsynth_song *song, gp2xsynth_length *out) {
    if (song == nullptr || out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    const SongTimeline &t = song->timeline;
    *out = gp2xsynth_length{};
    out->end_frame = t.end_frame;
    out->ends = t.ends ? 1 : 0;
    // Runs downwards so that the last write wins: if tracks 2 and 5 loop, 5 is stored first and
    // then replaced by 2, while loop_tracks counts both. If no track loops, the fields keep the
    // zeros set above.
    for (int j = t.channels; j >= 1; --j) {
        if (!t.tracks[j].loops) continue;
        out->loop_track = j;  // the lowest-numbered one is kept
        out->loop_entry = t.tracks[j].loop_entry;
        out->loop_frame = t.tracks[j].loop_frame;
        ++out->loop_tracks;
    }
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_track(const gp2xsynth_song *song, int32_t track, gp2xsynth_track *out) {
    // Track numbers start at 1, unlike block and diagnostic indexes, and the number is used
    // directly as the slot in the timeline.
    if (song == nullptr || out == nullptr || track < 1 || track > song->timeline.channels)
        return GP2XSYNTH_ERROR_ARGUMENT;
    describe_track(song->timeline.tracks[track], *out);
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_track_block(const gp2xsynth_song *song, int32_t track, int32_t index,
                                            gp2xsynth_block *out) {
    // A negative index is refused here, before the cast to size_t below.
    if (song == nullptr || out == nullptr || track < 1 || track > song->timeline.channels || index < 0)
        return GP2XSYNTH_ERROR_ARGUMENT;
    const std::vector<TrackBlock> &blocks = song->timeline.tracks[track].blocks;
    if (static_cast<size_t>(index) >= blocks.size()) return GP2XSYNTH_ERROR_ARGUMENT;
    describe_block(blocks[static_cast<size_t>(index)], *out);
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_song_default_length(const gp2xsynth_song *song, int32_t loops, uint64_t fade_frames,
                                               gp2xsynth_span *out) {
    // loops is tested for less than 1 first, so the cast to unsigned never sees a negative number.
    if (song == nullptr || out == nullptr || loops < 1 || static_cast<uint64_t>(loops) > MAX_LOOPS ||
        fade_frames > MAX_FADE_FRAMES)
        return GP2XSYNTH_ERROR_ARGUMENT;
    // Asked before the search, which has to render the song to find where its sound ends.
    if (!synth_can_render(song->song)) return GP2XSYNTH_ERROR_UNPLAYABLE;
    return guarded([&]() -> gp2xsynth_status {
        // The caller chooses the loops and the fade; how far to search is fixed by the library.
        const LengthRule rule{static_cast<uint64_t>(loops), fade_frames, SOUND_SEARCH_FRAMES};
        DefaultLength d;
        // The result goes into a local first, so on failure the caller's span is left as it was.
        if (default_length(song->song, song->timeline, rule, d) < 0) return GP2XSYNTH_ERROR_MEMORY;
        describe_span(d, *out);
        return GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_song_facts_json(const gp2xsynth_song *song, int32_t with_default_span, char *out,
                                           size_t size, size_t *length) {
    // The flag takes just 0 or 1; another value is refused rather than read as true.
    if (song == nullptr || length == nullptr || (out == nullptr && size > 0) ||
        (with_default_span != 0 && with_default_span != 1))
        return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        std::string text;
        const gp2xsynth_status status = song_facts_json(song, with_default_span == 1, text);
        if (status != GP2XSYNTH_OK) return status;
        *length = text.size();
        // length leaves out the NUL, so a text of 100 characters needs a buffer of 101. A shorter
        // buffer gets a cut text and the status is still OK; the caller sees the cut by length >=
        // size.
        copy_out(text, out, size);
        return GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_fade(uint64_t fade_start, uint64_t fade_frames, uint64_t first_frame, int16_t *samples,
                                size_t frames) {
    if (samples == nullptr && frames > 0) return GP2XSYNTH_ERROR_ARGUMENT;
    // Keeps the byte count of the buffer within size_t; beyond it, the offsets computed in the
    // loop could wrap.
    if (frames > SIZE_MAX / sizeof(StereoFrame)) return GP2XSYNTH_ERROR_ARGUMENT;  // no such buffer
    StereoFrame chunk[RENDER_CHUNK];
    // Works in chunks, so 2500 frames go as 1024, 1024 and 452. With frames 0 the loop does not
    // run and a null samples is not touched.
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, RENDER_CHUNK);
        // Copied into real StereoFrame objects instead of casting the caller's pointer, which
        // would break the aliasing rules. The offset is doubled because a frame is two samples.
        std::memcpy(chunk, samples + 2 * done, n * sizeof(StereoFrame));
        ::fade_frames(Fade{fade_start, fade_frames}, first_frame + done, chunk,
                      static_cast<int>(n));  // the function, not the argument
        std::memcpy(samples + 2 * done, chunk, n * sizeof(StereoFrame));
        done += n;
    }
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_playback_new(const gp2xsynth_song *song, gp2xsynth_playback **out) {
    if (out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *out = nullptr;
    if (song == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    // Refused here so that a playback is not started on a song the engine cannot render.
    if (!synth_can_render(song->song)) return GP2XSYNTH_ERROR_UNPLAYABLE;
    return guarded([&]() -> gp2xsynth_status {
        auto p = std::make_unique<gp2xsynth_playback>();
        // On failure the unique_ptr frees the playback and out stays null.
        if (playback_start(p->playback, song->song) < 0) return GP2XSYNTH_ERROR_MEMORY;
        *out = p.release();
        return GP2XSYNTH_OK;
    });
}

void gp2xsynth_playback_free(gp2xsynth_playback *playback) { delete playback; }

gp2xsynth_status gp2xsynth_playback_render(gp2xsynth_playback *playback, int16_t *samples, size_t frames) {
    if (playback == nullptr || (samples == nullptr && frames > 0)) return GP2XSYNTH_ERROR_ARGUMENT;
    if (frames > SIZE_MAX / sizeof(StereoFrame)) return GP2XSYNTH_ERROR_ARGUMENT;  // no such buffer
    return guarded([&]() -> gp2xsynth_status {
        StereoFrame chunk[RENDER_CHUNK];
        for (std::size_t done = 0; done < frames;) {
            // At most RENDER_CHUNK, so the cast to int below cannot overflow.
            const std::size_t n = std::min(frames - done, RENDER_CHUNK);
            // If this fails partway, the chunks before it are already in the caller's buffer and
            // are not taken back.
            if (synth_render_masked(playback->playback, chunk, static_cast<int>(n), playback->mix_mask) < 0)
                return GP2XSYNTH_ERROR_INTERNAL;
            std::memcpy(samples + 2 * done, chunk, n * sizeof(StereoFrame));
            done += n;
        }
        return GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_playback_seek(gp2xsynth_playback *playback, uint64_t frame) {
    if (playback == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        // The limit itself is still a valid target. The check comes before the engine is called,
        // so a refused seek leaves the playback where it was.
        if (frame > MAX_PLAY_FRAMES) return GP2XSYNTH_ERROR_RANGE;
        return synth_seek(playback->playback, frame) < 0 ? GP2XSYNTH_ERROR_INTERNAL : GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_seek_new(gp2xsynth_playback *playback, uint64_t frame, gp2xsynth_seek **out) {
    if (out == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *out = nullptr;
    if (playback == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    if (frame > MAX_PLAY_FRAMES) return GP2XSYNTH_ERROR_RANGE;
    return guarded([&]() -> gp2xsynth_status {
        auto seek = std::make_unique<gp2xsynth_seek>();
        seek->playback = playback;
        // Sets the target; the work towards it is done by gp2xsynth_seek_run, in portions the
        // caller chooses.
        if (seek_slices_aim(playback->playback, seek->slices, frame) < 0) return GP2XSYNTH_ERROR_INTERNAL;
        *out = seek.release();
        return GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_seek_run(gp2xsynth_seek *seek, size_t max_frames, size_t *rendered, int32_t *done) {
    if (seek == nullptr || done == nullptr || max_frames == 0) return GP2XSYNTH_ERROR_ARGUMENT;
    return guarded([&]() -> gp2xsynth_status {
        // The run takes the budget by reference and lowers it by what it uses: of 4096 frames with
        // 1000 left over, 3096 are reported as rendered.
        uint64_t budget = max_frames;
        const int r = seek_slices_run(seek->playback->playback, seek->slices, budget);
        // On failure neither rendered nor done is written, so the caller must look at the status
        // first.
        if (r < 0) return GP2XSYNTH_ERROR_INTERNAL;
        if (rendered != nullptr) *rendered = static_cast<size_t>(max_frames - budget);
        *done = r;
        return GP2XSYNTH_OK;
    });
}

gp2xsynth_status gp2xsynth_seek_retarget(gp2xsynth_seek *seek, uint64_t frame) {
    if (seek == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    if (frame > MAX_PLAY_FRAMES) return GP2XSYNTH_ERROR_RANGE;
    // Aims the same slices anew, so the handle stays usable and a target can change midway without
    // a new seek.
    return seek_slices_aim(seek->playback->playback, seek->slices, frame) < 0 ? GP2XSYNTH_ERROR_INTERNAL : GP2XSYNTH_OK;
}

// Frees the seek alone; the playback remains the caller's, even if the target was not reached.
void gp2xsynth_seek_free(gp2xsynth_seek *seek) { delete seek; }

gp2xsynth_status gp2xsynth_playback_position(const gp2xsynth_playback *playback, uint64_t *frame) {
    if (playback == nullptr || frame == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *frame = playback->playback.sample_counter;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_playback_set_mix_mask(gp2xsynth_playback *playback, uint32_t mask) {
    if (playback == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    // Stored as given and read when rendering, so a change takes effect at the next
    // gp2xsynth_playback_render and leaves frames already rendered as they are.
    playback->mix_mask = mask;
    return GP2XSYNTH_OK;
}

gp2xsynth_status gp2xsynth_playback_mix_mask(const gp2xsynth_playback *playback, uint32_t *mask) {
    if (playback == nullptr || mask == nullptr) return GP2XSYNTH_ERROR_ARGUMENT;
    *mask = playback->mix_mask;
    return GP2XSYNTH_OK;
}

}  // extern "C"
