// SPDX-License-Identifier: MIT
// Inside the loader: the state of one load and the readers of each line
// kind, shared by the files of song/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "lib/text/text.hpp"

// An instrument line that passed its checks. Rendering waits until every
// line is read: only a channel's last instrument line survives, and
// rendering each of a thousand redefinitions at full length would take
// seconds for nothing. The result is the same, since a rendering depends
// only on its own line's fields.
struct PendingInstrument {
    bool pending = false;
    int line = 0;
    int wave = WAVE_SQUARE;
    int32_t A = 0, D = 0, S = 0, R = 0, M = 0, P = 0;
    int32_t echo_length = 0;  // the tempo's echo length when the line was read
};

struct Loader {
    Loader(SynthSong &engine, SongReport &report) : s(engine), r(report) {}
    SynthSong &s;
    SongReport &r;
    int line = 0;                    // line being read, in the original text
    bool have_wave = false;          // an instrument line has set the wave
    int last_wave = WAVE_SQUARE;     // wave of the last instrument line accepted
    bool instrument_seen = false;    // an instrument line has been accepted
    int tempo_after_instrument = 0;  // first tempo line read after one; 0 = none
    PendingInstrument instruments[CHANNEL_SLOTS];
    bool render_instruments = true;  // false: buffers only, rendered later (RENDER_LATER)
};

void loader_error(Loader &l, const std::string &message);
void loader_warning(Loader &l, const std::string &message);
std::string num(int64_t v);

enum LineKind { INSTRUMENT_LINE, PATTERN_LINE, TRACK_LINE };

// The number after the head's letter ("i12" is 12), with a warning for a
// head that merely begins with the letter or goes on after its number.
int32_t head_number(Loader &l, const char *head, LineKind kind);

// Instrument and track lines name a channel 1..29: anything else is
// refused (false), slot 0 is accepted with a warning that it never plays.
bool channel_accepted(Loader &l, const char *head, int32_t n, const char *what);

// True when a field list holds an empty field between two fields.
bool has_inner_empty_field(const char *fields);

// The step length of tempo B at a sample rate, 0 when B is refused; and
// the tempos accepted, for a message ("3..2205000").
int32_t step_length(int32_t rate, int32_t B);
std::string tempo_range(int32_t rate);

// Format 2 cells with modifiers ("c4.vol40"): whether a word is one, and
// its code (an event's, a plain note's or 0 after an error, reported).
bool is_step_cell(const char *word);
int32_t load_step_cell(Loader &l, int32_t pattern, const char *word);
// A song without "format:2" that writes a cell only that format reads:
// warned about, saying what it does here (true); false for other words.
bool warn_newer_format_cell(Loader &l, int32_t pattern, const char *word);

// The line readers; t stands after the head's ":".
void load_instrument(Loader &l, const char *head, Tokenizer &t);
void load_pattern(Loader &l, const char *head, Tokenizer &t);
void load_track(Loader &l, const char *head, Tokenizer &t);

// After the last line: buffers for every accepted instrument, sized for
// the final tempo, and the renderings.
void build_instruments(Loader &l);

// The checks that need the whole song: a tempo, an instrument for every
// played channel, tracks that never play, patterns used but never defined.
void check_whole_song(const SynthSong &s, SongReport &r);

// Warnings for what is legal but sounds wrong. A head that begins with a
// character nobody sees (a tab, a byte-order mark, a non-breaking space)
// before what would be a song line: that line is ignored.
bool warn_hidden_head(Loader &l, const char *head);  // true when it warned
// An F of 100, which lets none of the channel's sound through.
void warn_silencing_filter(Loader &l, int32_t F);
// After every other check: envelopes that fall silent, turn over or go
// beyond full scale, and a song in which nothing sounds.
void check_song_traps(const SynthSong &s, SongReport &r);

// Warnings that name a mistake and what to write instead
// (song_mistakes.cpp). A number field with stray characters, or none at
// all, for `what` ("pan Q of channel 3"); percent fields get a hint for a
// share written as a fraction ("0.1").
void warn_stray_number(Loader &l, const char *word, const std::string &what, bool percent = false);
// The tempo field with stray characters, and any fields after it.
void warn_tempo_fields(Loader &l, const char *field, Tokenizer &t);
// A track entry whose pattern number is followed by more ("p1*2").
void warn_entry_not_a_pattern(Loader &l, int32_t track, const char *word, int32_t pattern);
// Every word of a pattern line that is no note or command, each once with
// how often, the rule it breaks and the word to write.
void warn_unknown_pattern_words(Loader &l, int32_t pattern, const std::vector<const char *> &words);
// A line that defines again what `earlier_line` defined (0: nothing did).
void warn_redefinition(Loader &l, const std::string &what, int earlier_line, const char *rule);
// A head that is no tempo, instrument, pattern or track.
void warn_head_defines_nothing(Loader &l, const char *head);
// The report's entries in line order (whole-file entries first).
void sort_diagnostics(SongReport &r);
// A slide that a pattern leaves running into a later pattern's notes.
void check_running_slides(const SynthSong &s, SongReport &r);

// Loads a writable, NUL-terminated working copy of a text into the song,
// adding to a report that the caller has cleared. The text is edited in
// place and not needed afterwards. Never throws.
void load_song_text(SynthSong &s, char *text, SongReport &r, InstrumentTiming timing = RENDER_WHILE_LOADING);
