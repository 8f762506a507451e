// SPDX-License-Identifier: MIT
// Song loading: the text format and the loader that compiles it into the
// song's tables.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lib/instrument/instrument.hpp"
#include "lib/model/song_record.hpp"

// Limits that keep a hostile song from exhausting the machine.
// An instrument's A + D + S + R + 1 may be at most 2^20 samples (about 24 s
// of note at the base pitch, 4 MiB of buffer; the longest in the built-in
// song is 360,001); a longer instrument line is refused.
inline constexpr int MAX_INSTRUMENT_SAMPLES = 1 << 20;        // rendered entries per instrument
inline constexpr std::size_t MAX_SONG_FILE_BYTES = 1u << 22;  // 4 MiB; songs are kilobytes

enum Severity : int {
    SEVERITY_ERROR = 0,    // the loader refused, dropped or repaired something
    SEVERITY_WARNING = 1,  // legal, but probably not what was meant
};

struct Diagnostic {
    int line;  // 1-based line in the original text (blank lines count); 0 = whole file
    Severity severity;
    std::string message;  // e.g. "pattern 1200 is outside 0..999; line ignored"
};

// What the loader read, for tools that describe a song (the engine's
// tables keep only what playback needs).
struct InstrumentInfo {
    bool defined = false;  // an instrument line for this channel was loaded
    int line = 0;          // line of the last such line
    int wave = WAVE_SQUARE;
    int A = 0, D = 0, S = 0, R = 0;  // envelope lengths in samples, as written
    int M = 0;                       // ring-modulation rate, hundredths of the base pitch
    int P = 0;                       // pitch slide, thousandths per table period
};

struct SongInfo {
    int tempo = 0;  // B of the tempo in force; 0 = none
    int tempo_line = 0;
    int format = ORIGINAL_FORMAT;  // from the "format:" line
    int format_line = 0;           // 0 = none
    InstrumentInfo instruments[CHANNEL_SLOTS];
    int pattern_line[PATTERN_SLOTS] = {};  // line that defined it; 0 = never defined
    int track_line[CHANNEL_SLOTS] = {};    // line that defined it; 0 = never defined
};

struct SongReport {
    std::vector<Diagnostic> entries;  // in the order found
    int errors = 0;
    int warnings = 0;
    SongInfo info;
};

// Compiles a NUL-terminated song text into the song's tables, after
// synth_init; the text is read from a working copy and not kept. Returns
// the number of errors (0 for a clean text). Diagnostics go to report when
// given (the report is cleared first); nothing is printed. Instruments are
// rendered once every line is read, the last line for each channel.
int song_load(SynthSong &s, const char *text, SongReport *report = nullptr);

// Loads size bytes as a song text; a NUL byte ends the text (with a
// warning). Returns as song_load, or -1, changing nothing, when data is
// null or the working copy cannot be made.
int song_load_bytes(SynthSong &s, const char *data, std::size_t size, SongReport *report = nullptr);

// "WHAT is larger than 4194304 bytes (4 MiB), the limit for a song file".
std::string larger_than_the_limit(const std::string &what);

// Reads a whole song file (or pipe: it reads to end of file, never more
// than MAX_SONG_FILE_BYTES + 1 bytes) and loads it. Returns -1, changing
// nothing in the engine, when the path cannot be opened or read, is a
// directory or is too large, with the reason as a line-0 error; otherwise
// as song_load.
int song_load_file(SynthSong &s, const char *path, SongReport *report = nullptr);

// When the instruments are rendered: while loading, or later, as a
// playback comes to need them (lib/play/lazy_instruments.hpp). Later, the
// loader sizes and zeroes their buffers and renders nothing, and leaves
// out the warnings that read the rendered sound (envelopes that fall
// silent or clip, a song in which nothing sounds); the rest of the report
// is the same, and once rendered the song is bit for bit the one loaded
// at once.
enum InstrumentTiming { RENDER_WHILE_LOADING, RENDER_LATER };
int song_load_bytes(SynthSong &s, const char *data, std::size_t size, SongReport *report, InstrumentTiming timing);
int song_load_file(SynthSong &s, const char *path, SongReport *report, InstrumentTiming timing);
