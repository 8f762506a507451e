// SPDX-License-Identifier: MIT
// What a song is once loaded: the capacities, the special values of its
// tables, and the record that holds them, SynthSong, with the walks of its
// tracks and patterns.
//
// A SynthSong holds what starting up and loading produce and nothing
// changes afterwards: the start-up tables, the instruments, patterns,
// tracks, each channel's settings and the tempo. Playing never writes to
// it (lib/play/playback.hpp), so any number of playbacks of one song can
// run at once, also in different threads.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>

#include "lib/model/vocabulary.hpp"

// Capacities: fixed, nothing grows.
inline constexpr int CHANNEL_SLOTS = 30;                             // slots 0..29; slot 0 is never played
inline constexpr int TRACK_ENTRIES = 100;                            // entries per track, end mark included
inline constexpr int PATTERN_SLOTS = 1000;                           // patterns 0..999
inline constexpr int PATTERN_CELLS = 100;                            // cells per pattern, end mark included
inline constexpr int MAX_SONG_LINES = 1000;                          // lines of song text the loader reads
inline constexpr int PATTERN_STORE = PATTERN_SLOTS * PATTERN_CELLS;  // flat cell run
inline constexpr int SINE_LUT_SIZE = 1024;
inline constexpr int PHASE_FRAC_BITS = 20;  // fractional bits of phase/increment/slide

// The player's output, which songtool and the benchmarks reproduce.
inline constexpr int PLAYER_SAMPLE_RATE = 44100;  // Hz
inline constexpr int BLOCK_FRAMES = 4096;         // frames per device block
// The player renders blocks while the frame count is at most PLAY_LIMIT
// (185 s), so it plays PLAY_FRAMES: 1992 blocks, 8,159,232 frames.
inline constexpr uint64_t PLAY_LIMIT = 8158500;
inline constexpr uint64_t PLAY_FRAMES = (PLAY_LIMIT / BLOCK_FRAMES + 1) * BLOCK_FRAMES;
// The limit of a frame's sums: the mix's full scale, 4 * 32767.
inline constexpr int32_t MIX_LIMIT = 0x1FFFC;

// Special values shared by the song tables and the channel slots.
inline constexpr int32_t NOT_STARTED = -1;  // track_pos before a channel's first step
inline constexpr int64_t SILENT = -1;       // phase of a voice that does not sound
inline constexpr int32_t END_MARK = -2;     // closes a track or pattern; track_pos of an ended track
inline constexpr int32_t LOOP_MARK = -3;    // track entry: continue at entry 0
// Pattern cells below LOOP_MARK are commands (CMD_*, lib/model/vocabulary.hpp).
static_assert(CMD_FIRST < LOOP_MARK, "command codes must stay clear of the table marks");
// A format 2 cell with modifiers stores EVENT_CODE_FIRST - i for
// SynthSong::events[i], far below the commands: at most MAX_EVENTS, one
// per cell of every line read.
inline constexpr int32_t EVENT_CODE_FIRST = -1000;
inline constexpr int32_t MAX_EVENTS = MAX_SONG_LINES * (PATTERN_CELLS - 1);
static_assert(EVENT_CODE_FIRST < CMD_LAST - 100, "event codes must leave room for more commands");
constexpr bool is_event_code(int32_t cell) { return cell <= EVENT_CODE_FIRST && cell > EVENT_CODE_FIRST - MAX_EVENTS; }
constexpr int32_t event_index(int32_t cell) { return EVENT_CODE_FIRST - cell; }

// Note table entries: every pattern word of the vocabulary, the rest "0"
// last as the terminator.
inline constexpr int NOTE_COUNT = static_cast<int>(PATTERN_WORD_COUNT);

// One output frame; an array of them is interleaved 16-bit stereo
// (little-endian on every target this runs on).
struct StereoFrame {
    int16_t left;   // -16384..16383
    int16_t right;  // -16384..16383
};

struct NoteEntry {
    char name[WORD_CHARS];  // a pattern word as a cell writes it ("c4", "vol"), NUL-terminated
    int32_t value;          // frequency in Hz, or a CMD_* value; 0 for the terminator
};

// The pattern words in the order of the song's vocabulary: the notes c1..b6
// (octaves 1-5 filled by synth_init), the commands and the terminator "0".
struct NoteTable {
    NoteEntry entry[NOTE_COUNT];
};

// glibc's default random() generator (additive feedback, r[i] = r[i-3] +
// r[i-31], output r >> 1), here with its own state so the noise table is
// the same on every platform and C library. Seeded with 1, as an unseeded
// rand() is.
struct NoiseGenerator {
    uint32_t ring[31];  // the last 31 words of the feedback sequence
    int32_t front;      // index of r[i-31] in ring, 0..30
};

// What one step of a format 2 cell does: its head (a note, "off" or
// nothing) and the modifiers joined to it, in one record. Volumes and
// slides are kept as written and converted as "vol" and "sld" convert
// theirs when the step plays.
enum EventPart : uint16_t {
    EVENT_VOLUME = 1,           // set the volume
    EVENT_VOLUME_SLIDE = 2,     // then slide it to volume_to over volume_steps steps
    EVENT_SLIDE = 4,            // set the pitch slide
    EVENT_ECHO = 8,             // switch the echo
    EVENT_STOP = 16,            // silence the voice first
    EVENT_TEMPO = 32,           // a new step length
    EVENT_GLIDE = 64,           // glide to the head's note over glide_steps steps
    EVENT_LEGATO = 128,         // the head's note without restarting it
    EVENT_VIBRATO = 256,        // set the vibrato (vibrato_table 0: none)
    EVENT_ARPEGGIO = 512,       // set the arpeggio (both intervals 0: none)
    EVENT_FILTER = 1024,        // set the filter amount
    EVENT_FILTER_SWEEP = 2048,  // then sweep it to filter_to over filter_steps steps
};
struct StepEvent {
    int32_t head = 0;              // a note's pitch in Hz, CMD_OFF, or 0 (the cell has no note)
    uint16_t parts = 0;            // EventPart bits
    uint8_t echo_on = 0;           // EVENT_ECHO: 0/1
    int32_t volume = 0;            // EVENT_VOLUME: percent, as "vol" takes it
    int32_t volume_to = 0;         // EVENT_VOLUME_SLIDE: the slide's target, percent
    int32_t volume_steps = 0;      // EVENT_VOLUME_SLIDE: 1..100000
    int32_t slide = 0;             // EVENT_SLIDE: as "sld" takes it
    int32_t samples_per_step = 0;  // EVENT_TEMPO: the countdown reload of the new tempo
    int32_t glide_steps = 0;       // EVENT_GLIDE: 1..100000
    int32_t vibrato_table = 0;     // EVENT_VIBRATO: SynthSong::vibrato_tables[n - 1]; 0 = off
    int32_t vibrato_rate = 0;      // EVENT_VIBRATO: cycles per VIBRATO_STEPS steps, 1..VIBRATO_MOST_RATE
    int32_t arpeggio[2] = {};      // EVENT_ARPEGGIO: semitones above the note, 0..ARPEGGIO_MOST
    int32_t filter = 0;            // EVENT_FILTER: amount as F gives it, (F * 255) / 100
    int32_t filter_to = 0;         // EVENT_FILTER_SWEEP: target amount
    int32_t filter_steps = 0;      // EVENT_FILTER_SWEEP: 1..100000

    bool operator==(const StepEvent &) const = default;
};

// Pitch motion in format 2 songs. A pitch is moved by a factor with 16
// fractional bits on the channel's increment; a glide walks cents
// through SynthSong::cents_table, 2^(i / 1200) for i = 0..1199 with
// PITCH_TABLE_BITS fractional bits. All are built at load
// (lib/instrument/pitch_tables.hpp).
inline constexpr int CENTS_PER_OCTAVE = 1200;
inline constexpr int PITCH_TABLE_BITS = 29;      // 2^29 .. 2^30: times an increment below 2^33 fits 63 bits
inline constexpr int FACTOR_BITS = 16;           // fractional bits of a per-frame pitch factor
inline constexpr int VIBRATO_POINTS = 256;       // entries per vibrato cycle, the top 8 bits of its phase
inline constexpr int VIBRATO_STEPS = 16;         // a vibrato's rate counts cycles per this many steps
inline constexpr int VIBRATO_MOST_DEPTH = 1200;  // cents
inline constexpr int VIBRATO_MOST_RATE = 256;    // cycles per VIBRATO_STEPS steps
inline constexpr int ARPEGGIO_NOTES = 3;         // the note and its two intervals
inline constexpr int ARPEGGIO_TURNS = 2;         // times the three go round in one step
inline constexpr int ARPEGGIO_MOST = 24;         // semitones
using VibratoTable = std::array<int32_t, VIBRATO_POINTS>;

// One channel of the song as loaded: its instrument and fixed settings.
// Smooth playback (the format 2 instrument option "smooth"): the
// instrument is also kept band-limited for each octave it may play in,
// and read there with linear interpolation between entries. Level L
// serves the advances below SMOOTH_OCTAVE << L that level L - 1 does not
// (level 0 everything below c4's, the top level everything from c8's up)
// and holds no harmonic that such an advance takes past half the sample
// rate. Level L has 4 / 2^SMOOTH_SHIFT[L] entries per instrument entry:
// its read position is (phase << 2) >> SMOOTH_SHIFT[L].
inline constexpr int SMOOTH_LEVELS = 6;
inline constexpr int64_t SMOOTH_OCTAVE = (int64_t{261} << PHASE_FRAC_BITS) / 262;  // c4's increment
inline constexpr int SMOOTH_SHIFT[SMOOTH_LEVELS] = {1, 2, 2, 3, 4, 5};  // 2, 1, 1, 1/2, 1/4, 1/8 entries per entry
inline constexpr int64_t SMOOTH_LEVEL_ENDS[SMOOTH_LEVELS - 1] = {       // the first advance past each level
    SMOOTH_OCTAVE, SMOOTH_OCTAVE << 1, SMOOTH_OCTAVE << 2, SMOOTH_OCTAVE << 3, SMOOTH_OCTAVE << 4};

struct ChannelSetup {
    std::vector<int32_t> inst_samples;  // rendered instrument, 32767 = envelope peak
    int32_t inst_length = 0;            // entries the mixer may play, <= inst_samples.size()
    int32_t attack_samples = 0;         // A of its instrument line: samples of the rendered attack
    int32_t release_samples = 0;        // R of its instrument line: samples of the rendered release
    bool has_instrument_line = false;   // an instrument line was loaded: mixed, with an echo line
    int32_t pan = 64;                   // 0 = left .. 255 = right, not limited
    int32_t filter = 0;                 // low-pass amount 0..255; 0 = off
    int32_t start_volume = 255;         // the channel's volume at the start (format 2 option "volN")
    int32_t declick = 0;  // format 2 option "declickN": samples of the ramp a cut voice fades out over; 0 = none
    int32_t duty = 0;     // the square's high part, percent 1..99 ("dutyN"); 0 = the table's half
    bool smooth = false;  // format 2 option "smooth": played from smooth_samples
    std::vector<int32_t> smooth_samples;       // the levels one after another; empty: inst_samples as they are
    int32_t smooth_start[SMOOTH_LEVELS] = {};  // where each level begins in smooth_samples

    bool operator==(const ChannelSetup &) const = default;
};

// The song: start-up tables and what the loader made of the text.
// Read-only once loaded.
struct SynthSong {
    // Start-up tables, fixed for a sample rate (synth_init).
    int32_t sample_rate = 0;                      // Hz
    int32_t table_length = 0;                     // sample_rate / 262; 168 at 44100 Hz
    std::vector<double> wave_tables[WAVE_COUNT];  // -1.0..1.0, indexed by WaveType
    double sine_lut[SINE_LUT_SIZE] = {};          // fast_sin's table
    NoteTable notes;                              // starts with octave 6 only
    NoiseGenerator noise;                         // draws the noise table; a second synth_init draws on

    // Timing, from the tempo line.
    int32_t samples_per_step = 0;  // countdown reload
    int32_t echo_length = 0;       // 3 * samples_per_step; 0 = no tempo yet

    // Tables and channels, from the song text.
    int32_t format = ORIGINAL_FORMAT;                   // from its "format:" line
    int32_t tracks[CHANNEL_SLOTS][TRACK_ENTRIES] = {};  // pattern numbers and marks
    int32_t loop_entry[CHANNEL_SLOTS] = {};             // where a track's loop mark goes: entry 0.. ("loopN")
    int32_t patterns[PATTERN_STORE] = {};               // pattern N at cell 100 * N
    std::vector<StepEvent> events;                      // format 2 cells with modifiers, by event code
    bool tempo_changes = false;                         // an event changes the tempo
    std::vector<int32_t> cents_table;                   // 2^(i / 1200) << 29, i = 0..1199; empty = no glide
    std::vector<int32_t> semitone_factors;              // 2^(k / 12) << 16 for k = 0..ARPEGGIO_MOST
    std::vector<VibratoTable> vibrato_tables;           // 2^(D sin(2 pi i / 256) / 1200) << 16, by event
    std::vector<int32_t> vibrato_depths;                // D of each vibrato table
    ChannelSetup channels[CHANNEL_SLOTS];

    SynthSong();
};

// Prepares a song's tables for a sample rate: timing, note table, wave
// tables, the modulator's sine table, noise, and every track empty. Call
// before loading.
void synth_init(SynthSong &s, int sample_rate);

// Whether the song can be played: a tempo has been loaded (echo_length
// above 0) and the step timing is valid.
inline bool synth_can_render(const SynthSong &s) { return s.echo_length > 0 && s.samples_per_step >= 0; }

// Flat index of a pattern's cell, or -1 when it lies outside the store.
inline int32_t cell_index(int32_t pattern, int32_t pos) {
    if (pattern < 0 || pattern >= PATTERN_SLOTS || pos < 0) return -1;
    const int64_t index = int64_t{pattern} * PATTERN_CELLS + pos;
    return index < PATTERN_STORE ? static_cast<int32_t>(index) : -1;
}

// The pitch (Hz) of the note a stored cell starts, plain or with
// modifiers; 0 for a cell that starts none.
int32_t cell_note(const SynthSong &s, int32_t cell);

// Number of channels in the channel list (1..K with non-empty tracks).
int channel_count(const SynthSong &s);

// The sequencer's move from entry pos of channel j's track (NOT_STARTED
// before the first) to the next entry that can play: a loop mark goes back
// to the track's loop entry (0, or N - 1 for "loopN"), an empty pattern is passed over. Sets pos and returns the
// flat index of that pattern's cell 0, or -1 when the channel finishes (an
// end mark, a leading loop mark, a pattern outside 0..999, or a track of
// nothing but empty patterns; bounded by the track's length).
int32_t next_track_entry(const SynthSong &s, int j, int32_t &pos);

// Where a channel that enters a cell of the pattern store goes from there,
// walked as the sequencer walks it: one cell per step ("vol" and "sld"
// take their value cell along), until the cell about to be played holds
// the end mark. Filled for every cell at once, in one backward pass, for
// the tools that need a song's length without stepping it.
struct PatternRuns {
    std::vector<int32_t> end;    // flat index of the end mark reached; -1 = runs off the store
    std::vector<int32_t> steps;  // steps played from this cell before it, 0..PATTERN_STORE
};
void pattern_runs(const SynthSong &s, PatternRuns &runs);

// A channel's pan before any instrument line sets it: odd channels a
// quarter to the left, even ones a quarter to the right.
constexpr int32_t default_pan(int j) { return (j & 1) ? 64 : 192; }

// One value of the noise generator, 0..2^31-1; the sequence of glibc's
// unseeded rand().
int32_t noise_next(NoiseGenerator &g);
void noise_seed(NoiseGenerator &g, uint32_t seed);

// Looks a cell text up in the note table among the words of the song's
// format: the note's frequency, a CMD_* value, or 0 when nothing matches.
int32_t note_lookup(const SynthSong &s, const char *name);
