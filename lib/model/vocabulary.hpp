// SPDX-License-Identifier: MIT
// The words of the song format, each written once: the pattern words
// (notes, commands and the rest "0") with the cell each stores and how it
// is written, and the wave words of instrument lines. The engine's note
// table, the loader and songtool all read them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

// Characters of the longest pattern word and its NUL ("echo1").
inline constexpr std::size_t WORD_CHARS = 6;

// The song format that gives a word its meaning. A song looks up only the
// words of its own format and older ones, so a word added with a later
// format never changes what an older song says. A song without a format
// line is in the original one; "format:2" opts in to the second, which
// adds note-off, modifiers joined to a cell ("c4.vol40") and loop points.
inline constexpr int ORIGINAL_FORMAT = 1;
inline constexpr int FORMAT_2 = 2;
inline constexpr int NEWEST_FORMAT = FORMAT_2;

// How a pattern line writes a word (a word joined to a note's cell would
// be a third way).
enum class Written : uint8_t {
    CELL,               // a cell of its own: "c4", "stop", "0"
    CELL_AND_ARGUMENT,  // a cell of its own, and its value in the next: "vol,50"
};

struct PatternWord {
    char spelling[WORD_CHARS];  // as a cell writes it, NUL-terminated: "c4", "echo1", "0"
    int32_t code;               // the cell it stores: a note's pitch in Hz, a CMD_* value, 0 for the rest
    int8_t cells;               // pattern cells it takes: 1, or 2 with its argument cell
    Written written;            // how a pattern line writes it
    int8_t format;              // the song format that gives it its meaning, 1..
    int8_t octave;              // a note's octave, 1..6; 0 for a command or the rest
    char english[12];           // its English name, NUL-terminated: "c sharp 4", "pitch slide"
};

// ---- notes ----------------------------------------------------------------

inline constexpr char NOTE_LETTERS[] = "cCdDefFgGaAb";  // one octave; upper case = sharp
inline constexpr int NOTES_PER_OCTAVE = static_cast<int>(std::size(NOTE_LETTERS)) - 1;
inline constexpr int OCTAVES = 6;                              // octaves 1..6
inline constexpr int NOTE_WORDS = NOTES_PER_OCTAVE * OCTAVES;  // c1..b6

// Octave 6 in whole hertz. Each octave below is halved from the one above
// and rounded down, which for these positive values is a right shift.
inline constexpr int32_t OCTAVE6[NOTES_PER_OCTAVE] = {1047, 1109, 1175, 1245, 1319, 1397,
                                                      1480, 1568, 1661, 1760, 1864, 1976};

// The note of a letter (0..11) in an octave (1..6): "a4" is 440 Hz.
constexpr PatternWord note_word(int letter, int octave) {
    const char written = NOTE_LETTERS[letter];
    const bool sharp = written >= 'A' && written <= 'Z';
    const char name = sharp ? static_cast<char>(written - 'A' + 'a') : written;
    const char digit = static_cast<char>('0' + octave);
    PatternWord w{};
    w.spelling[0] = written;
    w.spelling[1] = digit;
    w.code = OCTAVE6[letter] >> (OCTAVES - octave);
    w.cells = 1;
    w.written = Written::CELL;
    w.format = ORIGINAL_FORMAT;
    w.octave = static_cast<int8_t>(octave);
    const std::string_view english = sharp ? " sharp " : "";
    w.english[0] = name;
    for (std::size_t i = 0; i < english.size(); ++i) w.english[1 + i] = english[i];
    w.english[1 + english.size()] = digit;
    return w;
}

// A note below octave 6, whose pitch start-up derives from octave 6's:
// until then its entry in the note table is 0.
constexpr bool pitch_set_at_start_up(const PatternWord &w) { return w.octave > 0 && w.octave < OCTAVES; }

// ---- commands and the rest ------------------------------------------------

// The cells the commands store, below the table marks (-1..-3,
// song_record.hpp), one after another: a new command takes the next code
// down and its row below, and the note table grows with it.
inline constexpr int32_t CMD_ECHO_ON = -4;   // pattern cell
inline constexpr int32_t CMD_ECHO_OFF = -5;  // pattern cell
inline constexpr int32_t CMD_STOP = -6;      // pattern cell
inline constexpr int32_t CMD_VOLUME = -7;    // pattern cell, its value in the next
inline constexpr int32_t CMD_SLIDE = -8;     // pattern cell, its value in the next
inline constexpr int32_t CMD_OFF = -9;       // pattern cell: the note fades out over its release

// One row for each command code, from CMD_ECHO_ON down.
inline constexpr PatternWord COMMAND_WORDS[] = {
    {"echo1", CMD_ECHO_ON, 1, Written::CELL, ORIGINAL_FORMAT, 0, "echo on"},
    {"echo0", CMD_ECHO_OFF, 1, Written::CELL, ORIGINAL_FORMAT, 0, "echo off"},
    {"stop", CMD_STOP, 1, Written::CELL, ORIGINAL_FORMAT, 0, "stop"},
    {"vol", CMD_VOLUME, 2, Written::CELL_AND_ARGUMENT, ORIGINAL_FORMAT, 0, "volume"},
    {"sld", CMD_SLIDE, 2, Written::CELL_AND_ARGUMENT, ORIGINAL_FORMAT, 0, "pitch slide"},
    {"off", CMD_OFF, 1, Written::CELL, FORMAT_2, 0, "note off"},
};

// The command codes run down from CMD_FIRST to CMD_LAST without a gap, a
// row for each (checked in vocabulary.cpp).
inline constexpr int32_t CMD_FIRST = CMD_ECHO_ON;
inline constexpr int32_t CMD_LAST = CMD_FIRST - static_cast<int32_t>(std::size(COMMAND_WORDS)) + 1;

// A rest: nothing new happens. Its cell is 0, which no other word stores;
// last in the note table, it is the table's terminator.
inline constexpr PatternWord REST_WORD = {"0", 0, 1, Written::CELL, ORIGINAL_FORMAT, 0, "rest"};

// Pattern cells a stored code takes: 2 for a command whose value follows
// in the next cell, 1 for any other word, value or mark.
constexpr int cells_taken(int32_t code) {
    for (const PatternWord &w : COMMAND_WORDS)
        if (w.code == code) return w.cells;
    return 1;
}

// ---- every pattern word ---------------------------------------------------

inline constexpr std::size_t PATTERN_WORD_COUNT = NOTE_WORDS + std::size(COMMAND_WORDS) + 1;

// The notes c1..b6 octave by octave, the commands, and the rest last: the
// order of the engine's note table.
constexpr std::array<PatternWord, PATTERN_WORD_COUNT> pattern_words() {
    std::array<PatternWord, PATTERN_WORD_COUNT> words{};
    std::size_t i = 0;
    for (int octave = 1; octave <= OCTAVES; ++octave)
        for (int letter = 0; letter < NOTES_PER_OCTAVE; ++letter) words[i++] = note_word(letter, octave);
    for (const PatternWord &w : COMMAND_WORDS) words[i++] = w;
    words[i] = REST_WORD;
    return words;
}
inline constexpr std::array<PatternWord, PATTERN_WORD_COUNT> PATTERN_WORDS = pattern_words();

// The index in PATTERN_WORDS (and in the note table) of the word a song of
// this format spells so, or -1.
int pattern_word_index(std::string_view spelling, int format);

// ---- modifiers (format 2) ----------------------------------------------------

// What a modifier joined to a cell with a dot does in that cell's step.
enum Modifier : uint8_t {
    MOD_VOLUME,    // .volV: volume V %; .volT/N: slide to T % over N steps; .volV/T/N: from V
    MOD_SLIDE,     // .sldV: the pitch slide "sld,V" sets
    MOD_ECHO,      // .echo1, .echo0: echo on or off
    MOD_STOP,      // .stop: silence the voice at once
    MOD_TEMPO,     // .bpmB: the tempo from this step on, for every channel
    MOD_GLIDE,     // c5.glideN: from the pitch sounding to c5 over N steps, not restarted
    MOD_LEGATO,    // c5.leg: c5 at once, the note not restarted
    MOD_VIBRATO,   // .vibD/R: depth D cents, R cycles per 16 steps; .vib0 ends it
    MOD_ARPEGGIO,  // .arpX/Y: the note, X and Y semitones above, in turn; .arp0 ends it
    MOD_FILTER,    // .fltF: filter F %; .fltT/N: sweep to T % over N steps; .fltF/T/N: from F
};

struct ModifierWord {
    char spelling[WORD_CHARS];  // the lower-case letters after the dot: "vol"
    Modifier modifier;
    int8_t min_values;  // values after the word, separated by "/": at least..
    int8_t max_values;  // ..at most
    int8_t format;      // the song format that gives it its meaning
    char english[12];   // what it does, for messages: "volume"
    char example[16];   // a cell that uses it: "c4.vol40"
};

// One row per modifier. Spellings are lower-case letters only, and none
// is a note letter followed by a digit, so no modifier reads as a note.
inline constexpr ModifierWord MODIFIER_WORDS[] = {
    {"vol", MOD_VOLUME, 1, 3, FORMAT_2, "volume", "c4.vol40"},
    {"sld", MOD_SLIDE, 1, 1, FORMAT_2, "pitch slide", "c4.sld100"},
    {"echo", MOD_ECHO, 1, 1, FORMAT_2, "echo", "c4.echo1"},
    {"stop", MOD_STOP, 0, 0, FORMAT_2, "stop", "0.stop"},
    {"bpm", MOD_TEMPO, 1, 1, FORMAT_2, "tempo", "c4.bpm160"},
    {"glide", MOD_GLIDE, 1, 1, FORMAT_2, "glide", "c5.glide4"},
    {"leg", MOD_LEGATO, 0, 0, FORMAT_2, "legato", "c5.leg"},
    {"vib", MOD_VIBRATO, 1, 2, FORMAT_2, "vibrato", "c4.vib20/11"},
    {"arp", MOD_ARPEGGIO, 1, 2, FORMAT_2, "arpeggio", "c4.arp4/7"},
    {"flt", MOD_FILTER, 1, 3, FORMAT_2, "filter", "c4.flt90/0/8"},
};

// The modifier a song of this format spells so, or null.
const ModifierWord *find_modifier_word(std::string_view spelling, int format);

// ---- waves ----------------------------------------------------------------

// The waves an instrument line can choose; each has its table in the
// song's start-up tables (lib/instrument/start_up.cpp).
enum WaveType : int32_t {
    WAVE_SQUARE = 0,  // "kantti"
    WAVE_SINE = 1,    // "sini"
    WAVE_SAW = 2,     // "saha"
    WAVE_NOISE = 3,   // "kohina"
};

struct WaveWord {
    const char *spelling;  // as an instrument line writes it: "kantti"
    WaveType wave;         // the wave it chooses
    int8_t format;         // the song format that gives it its meaning, 1..
    const char *english;   // its English name: "square"
};

// One row for each wave, in the order of WaveType.
inline constexpr WaveWord WAVE_WORDS[] = {
    {"kantti", WAVE_SQUARE, ORIGINAL_FORMAT, "square"},
    {"sini", WAVE_SINE, ORIGINAL_FORMAT, "sine"},
    {"saha", WAVE_SAW, ORIGINAL_FORMAT, "saw"},
    {"kohina", WAVE_NOISE, ORIGINAL_FORMAT, "noise"},
};
inline constexpr int WAVE_COUNT = static_cast<int>(std::size(WAVE_WORDS));  // wave tables of a song

// The wave word a song of this format spells so, or null.
const WaveWord *find_wave_word(std::string_view spelling, int format);

// The word of a wave, or null for a number that is no wave.
const WaveWord *wave_word(int wave);
