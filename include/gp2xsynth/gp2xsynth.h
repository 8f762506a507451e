// SPDX-License-Identifier: MIT
/* gp2xsynth's C interface: load a song, play it, read its length.
 *
 * For C programs, other languages' foreign-function interfaces and the
 * browser build. A song is loaded once and never changes afterwards; a
 * playback is one play of it, from its beginning. Any number of playbacks
 * of one song may render at once, also in different threads (one thread at
 * a time per playback). A playback borrows its song: the song must outlive
 * every playback of it, so free the playbacks first.
 *
 * Audio is always 44100 Hz, interleaved signed 16-bit stereo (left, then
 * right, in the machine's byte order). The library keeps no global state.
 * Every function that can fail returns a gp2xsynth_status: GP2XSYNTH_OK or
 * a negative code; none of them aborts, and no C++ exception leaves it.
 * Valid C99 and C++.
 */
#ifndef GP2XSYNTH_H
#define GP2XSYNTH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a function returns: 0 or one of the negative codes below. */
typedef int32_t gp2xsynth_status;

enum {
    GP2XSYNTH_OK = 0,                /* done */
    GP2XSYNTH_ERROR_ARGUMENT = -1,   /* a null pointer, or an index or count out of range */
    GP2XSYNTH_ERROR_MEMORY = -2,     /* memory ran out; nothing was made or changed */
    GP2XSYNTH_ERROR_FILE = -3,       /* the song file could not be read; its diagnostics say why */
    GP2XSYNTH_ERROR_UNPLAYABLE = -4, /* the song has no tempo, so it cannot be played */
    GP2XSYNTH_ERROR_INTERNAL = -5,   /* an unexpected failure inside the library */
    GP2XSYNTH_ERROR_RANGE = -6       /* a frame beyond GP2XSYNTH_MAX_FRAMES (24 hours); nothing was changed */
};

enum {
    GP2XSYNTH_SAMPLE_RATE = 44100,   /* Hz of every song and playback */
    GP2XSYNTH_BLOCK_FRAMES = 4096,   /* frames per block the handheld's player writes */
    GP2XSYNTH_PLAY_FRAMES = 8159232, /* frames the player plays: 1992 blocks, 185.02 s */
    GP2XSYNTH_MAX_CHANNELS = 29      /* channels are numbered 1..29 */
};

#define GP2XSYNTH_ALL_CHANNELS 0xFFFFFFFFu /* mix mask with every channel in the mix */

/* The default length's settings (gp2xsynth_song_default_length). */
enum {
    GP2XSYNTH_DEFAULT_LOOPS = 2,            /* passes of each loop of a song that loops, as songtool plays it */
    GP2XSYNTH_MAX_LOOPS = 1000000,          /* the most passes it takes */
    GP2XSYNTH_DEFAULT_FADE_FRAMES = 220500, /* frames of the fade after the loops: 5 s */
    GP2XSYNTH_SEARCH_FRAMES = 158760000     /* the ceiling of every default length, 1 hour: the search for the
                                               end gives up there, and a longer loop and fade stop there */
};
#define GP2XSYNTH_MAX_FRAMES UINT64_C(3810240000)     /* the furthest frame a seek goes to: 24 hours */
#define GP2XSYNTH_MAX_FADE_FRAMES (UINT64_C(1) << 60) /* the longest fade it takes, in frames */

/* What a song's default length is (gp2xsynth_span's kind). */
enum {
    GP2XSYNTH_SPAN_ENDS = 0,   /* every track ends: the span ends where the sound has settled */
    GP2XSYNTH_SPAN_LOOPS = 1,  /* a track loops: the span plays the loops, then fades out */
    GP2XSYNTH_SPAN_GAVE_UP = 2 /* every track ends, but the sound had not settled (or the tracks had
                                  not ended) after GP2XSYNTH_SEARCH_FRAMES: the span ends there */
};

enum {
    GP2XSYNTH_SEVERITY_ERROR = 0,  /* the loader refused, dropped or repaired something */
    GP2XSYNTH_SEVERITY_WARNING = 1 /* legal, but probably not what was meant */
};

typedef struct gp2xsynth_song gp2xsynth_song;         /* a loaded song, read-only */
typedef struct gp2xsynth_playback gp2xsynth_playback; /* one play of a song */
typedef struct gp2xsynth_seek gp2xsynth_seek;         /* a seek of a playback done in slices */

/* One problem the loader found. */
typedef struct gp2xsynth_diagnostic {
    int32_t line;        /* 1-based line of the song text (blank lines count); 0 = the whole file */
    int32_t severity;    /* GP2XSYNTH_SEVERITY_ERROR or GP2XSYNTH_SEVERITY_WARNING */
    const char *message; /* NUL-terminated English text, owned by the song, valid until it is freed */
} gp2xsynth_diagnostic;

/* The song's timing: step n runs on frame first_step_frame + n * step_frames,
 * unless its cells change the tempo (format 2, ".bpm"): then ask
 * gp2xsynth_song_step_frame. The echo keeps this tempo's length. */
typedef struct gp2xsynth_tempo {
    uint64_t first_step_frame; /* frame of step 0, the first cell of every track: samples_per_step */
    uint64_t step_frames;      /* frames from one step to the next: samples_per_step + 1 */
    int32_t bpm;               /* beats per minute of the tempo line in force, 3..661502; 0 = none, cannot be played */
    int32_t samples_per_step;  /* reload of the step countdown, frames, 1..264600; 0 = no tempo */
} gp2xsynth_tempo;

/* When the song ends, or which track keeps it going for ever. */
typedef struct gp2xsynth_length {
    uint64_t end_frame;  /* frame where the last ending track ends: the song's length when ends is 1 */
    uint64_t loop_frame; /* frame where loop_track first goes back (ends 0) */
    int32_t ends;        /* 1 = every track ends (also with no channels); 0 = a track loops */
    int32_t loop_track;  /* lowest-numbered track that loops for ever, 1..29; 0 when ends is 1 */
    int32_t loop_entry;  /* entry of loop_track it goes back to, 0-based, 0..98 */
    int32_t loop_tracks; /* number of tracks that loop for ever, 0..29 */
} gp2xsynth_length;

/* One track's course from the song's start. */
typedef struct gp2xsynth_track {
    uint64_t steps;      /* cells played: until it ends, or in its first pass when it loops */
    uint64_t end_frame;  /* frame of the step that finishes it (ends 1) */
    uint64_t loop_frame; /* frame of the step that first goes back (loops 1) */
    int32_t ends;        /* 1 = the channel finishes; exactly one of ends and loops is 1 */
    int32_t loops;       /* 1 = it goes back to an earlier entry, for ever */
    int32_t loop_entry;  /* entry it goes back to, 0-based, 0..98 (loops 1) */
    int32_t entries;     /* pattern entries before its loop or end mark, 0..99 */
    int32_t blocks;      /* entries it plays in its first pass (gp2xsynth_song_track_block), 0..99 */
} gp2xsynth_track;

/* One pattern entry that a track plays in its first pass: from the song's
 * start until the track ends, or until it first goes back. */
typedef struct gp2xsynth_block {
    uint64_t first_step; /* step of its first cell, 0-based from the song's start (gp2xsynth_tempo gives its frame) */
    uint64_t
        steps; /* cells it plays before the next entry; an undefined pattern runs on through those stored after it */
    int32_t entry;   /* the entry of the track line, 0-based, 0..98; entries with empty patterns are passed over */
    int32_t pattern; /* the pattern number it names, 0..999 */
} gp2xsynth_block;

/* How long a song plays when nobody says otherwise: frames 0..end_frame-1,
 * faded out as fade_start and fade_frames say (gp2xsynth_fade). */
typedef struct gp2xsynth_span {
    uint64_t end_frame;   /* frames from the song's start, 0..GP2XSYNTH_SEARCH_FRAMES */
    uint64_t fade_start;  /* the fade's first frame: full_end_frame - fade_frames */
    uint64_t fade_frames; /* frames of the linear fade that ends at full_end_frame; 0 = none, always unless it loops */
    uint64_t full_end_frame; /* where the loops and the fade end, 0..2^61: end_frame unless capped is 1 */
    int32_t kind;            /* GP2XSYNTH_SPAN_ENDS, GP2XSYNTH_SPAN_LOOPS or GP2XSYNTH_SPAN_GAVE_UP */
    int32_t capped;          /* 1 = a song that loops would play past GP2XSYNTH_SEARCH_FRAMES (full_end_frame):
                                the span stops at that ceiling, end_frame; 0 = the span is the whole default length */
} gp2xsynth_span;

/* The library's version, "MAJOR.MINOR.PATCH"; static, never NULL. */
const char *gp2xsynth_version(void);

/* The built-in song's text, NUL-terminated; static, never NULL. */
const char *gp2xsynth_builtin_song(void);

/* Characters of the built-in song before its NUL. */
size_t gp2xsynth_builtin_song_length(void);

/* Loads size bytes of song text (a NUL byte ends it, with a warning) into a
 * new song *out. GP2XSYNTH_OK also when the text has errors: read them with
 * gp2xsynth_song_errors and gp2xsynth_song_diagnostic. A text over 4 MiB,
 * the limit for a file too, is not read: it gives an empty song whose one
 * error (line 0) says so. text may be NULL only when size is 0. On any
 * other status *out is NULL. */
gp2xsynth_status gp2xsynth_song_load_text(const char *text, size_t size, gp2xsynth_song **out);

/* Reads a song file (at most 4 MiB) and loads it as gp2xsynth_song_load_text
 * does. A file that cannot be read gives GP2XSYNTH_ERROR_FILE and still a
 * song *out, empty, whose one diagnostic (line 0) says why; free it too. */
gp2xsynth_status gp2xsynth_song_load_file(const char *path, gp2xsynth_song **out);

/* Frees a song after every playback of it is freed; NULL does nothing. */
void gp2xsynth_song_free(gp2xsynth_song *song);

/* The song's playable part as bytes (the tempo, tracks, patterns and each
 * channel's rendered instrument, with a checksum), for handing a song
 * loaded in one instance of the library (say, a worker thread) to another
 * (an audio thread) at the cost of a copy instead of a load. Writes as
 * snprintf does: at most size bytes into out (out may be NULL when size
 * is 0), *length the whole record's size; it is whole when *length <= size. */
gp2xsynth_status gp2xsynth_song_record(const gp2xsynth_song *song, void *out, size_t size, size_t *length);

/* A new song *out from such bytes: it plays as the song they came from;
 * it has no diagnostics, and its facts are worked out from the tables.
 * GP2XSYNTH_ERROR_ARGUMENT (and *out NULL) for bytes cut short, changed
 * or not a record of this version. */
gp2xsynth_status gp2xsynth_song_load_record(const void *record, size_t size, gp2xsynth_song **out);

/* Sets *same to 1 when the two songs play the same (their loaded records
 * are equal: a text edited only in comments, spacing or spelling), so that
 * a playback of a can go on in place of one of b, else 0. Diagnostics are
 * not compared. */
gp2xsynth_status gp2xsynth_song_same_sound(const gp2xsynth_song *a, const gp2xsynth_song *b, int32_t *same);

/* Number of errors the loader found, 0 for a clean song. */
gp2xsynth_status gp2xsynth_song_errors(const gp2xsynth_song *song, int32_t *errors);

/* Number of diagnostics, errors and warnings in the order found. */
gp2xsynth_status gp2xsynth_song_diagnostic_count(const gp2xsynth_song *song, size_t *count);

/* Diagnostic number index, 0..count-1. */
gp2xsynth_status gp2xsynth_song_diagnostic(const gp2xsynth_song *song, size_t index, gp2xsynth_diagnostic *out);

/* Number of channels that play: 1..channels have tracks, 0..29. */
gp2xsynth_status gp2xsynth_song_channels(const gp2xsynth_song *song, int32_t *channels);

/* The tempo and where the steps fall. */
gp2xsynth_status gp2xsynth_song_tempo(const gp2xsynth_song *song, gp2xsynth_tempo *out);
/* The frame on which step `step` (0-based from the song's start) runs,
 * tempo changes included: exact while some track still plays and within
 * two hours of the start; beyond that the last tempo is taken to last. */
gp2xsynth_status gp2xsynth_song_step_frame(const gp2xsynth_song *song, uint64_t step, uint64_t *frame);
/* The song format its "format:" line names: 1 (also without the line) or 2. */
gp2xsynth_status gp2xsynth_song_format(const gp2xsynth_song *song, int32_t *format);

/* Whether and when the song ends, worked out from its tables at once. */
gp2xsynth_status gp2xsynth_song_length(const gp2xsynth_song *song, gp2xsynth_length *out);

/* How track number track, 1..channels, ends or loops. */
gp2xsynth_status gp2xsynth_song_track(const gp2xsynth_song *song, int32_t track, gp2xsynth_track *out);

/* Block number index, 0..blocks-1 in play order, of track number track,
 * 1..channels: what an arrangement view draws. */
gp2xsynth_status gp2xsynth_song_track_block(const gp2xsynth_song *song, int32_t track, int32_t index,
                                            gp2xsynth_block *out);

/* The song's default length, the one songtool render gives a song file.
 * A song whose tracks all end plays to where its sound settles: every
 * track ended, every voice silent and the echo tails settled. That is
 * found by playing the song in a playback of its own, which costs as much
 * as rendering it that far, at most GP2XSYNTH_SEARCH_FRAMES. A song in
 * which a track loops plays until each looping track has played its loop
 * loops times (1..GP2XSYNTH_MAX_LOOPS; the first pass begins where the
 * track first plays the entry it goes back to) and every other track has
 * ended, then fades out over fade_frames (0..GP2XSYNTH_MAX_FADE_FRAMES);
 * that is worked out at once; when that would take longer than
 * GP2XSYNTH_SEARCH_FRAMES the span stops there, capped 1, and
 * full_end_frame says where it would end. GP2XSYNTH_DEFAULT_LOOPS and
 * GP2XSYNTH_DEFAULT_FADE_FRAMES are songtool's defaults.
 * GP2XSYNTH_ERROR_UNPLAYABLE for a song without a tempo. */
gp2xsynth_status gp2xsynth_song_default_length(const gp2xsynth_song *song, int32_t loops, uint64_t fade_frames,
                                               gp2xsynth_span *out);

/* A song's facts as JSON text (RFC 8259, UTF-8), for callers that read no
 * C structures, such as the browser page. One object, with members named
 * as the structures' fields:
 *   "tempo"         gp2xsynth_tempo;
 *   "length"        gp2xsynth_length, "ends" as true or false;
 *   "default_span"  gp2xsynth_song_default_length with GP2XSYNTH_DEFAULT_LOOPS
 *                   and GP2XSYNTH_DEFAULT_FADE_FRAMES, "kind" as "ends", "loops"
 *                   or "gave_up", "capped" as true or false, and "loops",
 *                   the passes; null when
 *                   with_default_span is 0 or the song cannot be played;
 *   "channels", "errors";
 *   "tracks"        per track 1..channels gp2xsynth_track ("ends" and "loops"
 *                   as true or false), "track", its number, and "blocks",
 *                   its gp2xsynth_block records in play order;
 *   "diagnostics"   per diagnostic "line", "severity" ("error" or "warning")
 *                   and "message" (bytes that are not UTF-8 become U+FFFD).
 * Counts of frames and steps are whole numbers. with_default_span 1 finds
 * the default span, which plays a song that ends; 0 leaves it out and
 * plays nothing; no other value is taken. Writes as snprintf does: at most size bytes into out, the
 * last of them a NUL (out may be NULL when size is 0), and sets *length to
 * the whole text's length without the NUL; the text is whole in out when
 * *length < size. */
gp2xsynth_status gp2xsynth_song_facts_json(const gp2xsynth_song *song, int32_t with_default_span, char *out,
                                           size_t size, size_t *length);

/* Applies a fade to frames rendered frames, samples (2 * frames values),
 * which are the song's frames first_frame, first_frame + 1, ...: frame f
 * of fade_start..fade_start + fade_frames - 1 is scaled by
 * (fade_start + fade_frames - f) / fade_frames, rounded toward zero, and
 * later frames fall silent; fade_frames 0 changes nothing. With a
 * gp2xsynth_span's fade_start and fade_frames this is songtool's fade, to
 * the bit. samples may be NULL only when frames is 0. */
gp2xsynth_status gp2xsynth_fade(uint64_t fade_start, uint64_t fade_frames, uint64_t first_frame, int16_t *samples,
                                size_t frames);

/* Starts a new playback *out of a song at frame 0, every channel mixed. The
 * song must outlive it. GP2XSYNTH_ERROR_UNPLAYABLE for a song without a
 * tempo; on any status but GP2XSYNTH_OK *out is NULL. */
gp2xsynth_status gp2xsynth_playback_new(const gp2xsynth_song *song, gp2xsynth_playback **out);

/* Frees a playback (not its song); NULL does nothing. */
void gp2xsynth_playback_free(gp2xsynth_playback *playback);

/* Renders the next frames frames into samples: 2 * frames values, left and
 * right, -16384..16383. samples may be NULL only when frames is 0. */
gp2xsynth_status gp2xsynth_playback_render(gp2xsynth_playback *playback, int16_t *samples, size_t frames);

/* Moves to frame frame of the song, 0..GP2XSYNTH_MAX_FRAMES: the state that
 * rendering that many frames from the start leaves. Going back starts again
 * from frame 0; going forward costs as much as rendering the frames in
 * between, but once every track has ended, every voice is silent and the
 * whole state has come back to what it was one echo length (3 steps)
 * before, the rest costs at most another echo length. A frame beyond
 * GP2XSYNTH_MAX_FRAMES gives GP2XSYNTH_ERROR_RANGE and changes nothing. */
gp2xsynth_status gp2xsynth_playback_seek(gp2xsynth_playback *playback, uint64_t frame);

/* A seek done in slices of bounded work, for a caller with a deadline such
 * as an audio callback, which plays on with another playback meanwhile.
 * gp2xsynth_seek_new aims at frame frame, 0..GP2XSYNTH_MAX_FRAMES, of a
 * playback it borrows (it must outlive the seek); going back restarts the
 * playback at once, which clears its echo lines but renders nothing.
 * GP2XSYNTH_ERROR_RANGE beyond GP2XSYNTH_MAX_FRAMES (nothing is made). */
gp2xsynth_status gp2xsynth_seek_new(gp2xsynth_playback *playback, uint64_t frame, gp2xsynth_seek **out);

/* Goes on towards the target, rendering at most max_frames frames (at
 * least 1; passing over the repeats of a settled song costs none), sets
 * *rendered (unless NULL) to the frames it rendered and *done to 1 once
 * the playback is at the target, else 0. The state
 * reached is gp2xsynth_playback_seek's to the same frame, bit for bit,
 * whatever the slices. Between slices the playback is valid at the frame
 * it has reached (gp2xsynth_playback_position); rendering or seeking it
 * in between is allowed, and the next slice goes on from there. */
gp2xsynth_status gp2xsynth_seek_run(gp2xsynth_seek *seek, size_t max_frames, size_t *rendered, int32_t *done);

/* Aims the seek at another frame, as gp2xsynth_seek_new does: a target
 * that moves on while another playback plays (say, to where it is). */
gp2xsynth_status gp2xsynth_seek_retarget(gp2xsynth_seek *seek, uint64_t frame);

/* Ends a seek, done or not (to cancel one, free it): the playback stays
 * at the frame reached. NULL does nothing. */
void gp2xsynth_seek_free(gp2xsynth_seek *seek);

/* Frames rendered or sought since the song's start. */
gp2xsynth_status gp2xsynth_playback_position(const gp2xsynth_playback *playback, uint64_t *frame);

/* Which channels go into the mix from now on: bit j for channel j (1..29;
 * bits 0, 30 and 31 are ignored), for mute and solo. Every channel still
 * plays, so a channel unmuted later sounds as if it had never been muted.
 * GP2XSYNTH_ALL_CHANNELS is the default; any mask renders as fast. */
gp2xsynth_status gp2xsynth_playback_set_mix_mask(gp2xsynth_playback *playback, uint32_t mask);

/* The mix mask in force. */
gp2xsynth_status gp2xsynth_playback_mix_mask(const gp2xsynth_playback *playback, uint32_t *mask);

#ifdef __cplusplus
}
#endif

#endif /* GP2XSYNTH_H */
