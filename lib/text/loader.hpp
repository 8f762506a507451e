// SPDX-License-Identifier: MIT
// Inside the loader: the state of one load and the readers of each line
// kind, shared by the files of song/.
#pragma once

#include <cstdint>
#include <string>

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
void warn_hidden_head(Loader &l, const char *head);
// An F of 100, which lets none of the channel's sound through.
void warn_silencing_filter(Loader &l, int32_t F);
// After every other check: envelopes that fall silent, turn over or go
// beyond full scale, and a song in which nothing sounds.
void check_song_traps(const SynthSong &s, SongReport &r);

// Loads a writable, NUL-terminated working copy of a text into the song,
// adding to a report that the caller has cleared. The text is edited in
// place and not needed afterwards. Never throws.
void load_song_text(SynthSong &s, char *text, SongReport &r, InstrumentTiming timing = RENDER_WHILE_LOADING);
