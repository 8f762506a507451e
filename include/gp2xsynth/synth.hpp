// SPDX-License-Identifier: MIT
// The synthesizer engine: a read-only song, the playbacks that move
// through it, start-up, sequencer and mixer.
//
// A SynthSong holds what starting up and loading produce and nothing
// changes afterwards: the start-up tables, the instruments, patterns,
// tracks, each channel's settings and the tempo. A SynthPlayback holds
// what playing moves: positions, voices, volume and echo switches, echo
// lines, filter memories and counters. Playing never writes to the song,
// so any number of playbacks of one song can run at once, also in
// different threads. Playback is integer-only; floating point is used
// while starting up and loading.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <vector>

// Capacities: fixed, nothing grows.
inline constexpr int CHANNEL_SLOTS = 30;     // slots 0..29; slot 0 is never played
inline constexpr int TRACK_ENTRIES = 100;    // entries per track, end mark included
inline constexpr int PATTERN_SLOTS = 1000;   // patterns 0..999
inline constexpr int PATTERN_CELLS = 100;    // cells per pattern, end mark included
inline constexpr int MAX_SONG_LINES = 1000;  // lines of song text the loader reads
inline constexpr int PATTERN_STORE = PATTERN_SLOTS * PATTERN_CELLS;  // flat cell run
inline constexpr int WAVE_COUNT = 4;
inline constexpr int SINE_LUT_SIZE = 1024;
inline constexpr int PHASE_FRAC_BITS = 20;   // fractional bits of phase/increment/slide

// The player's output, which songtool and the benchmarks reproduce.
inline constexpr int PLAYER_SAMPLE_RATE = 44100;  // Hz
inline constexpr int BLOCK_FRAMES = 4096;         // frames per device block
// The player renders blocks while the frame count is at most PLAY_LIMIT
// (185 s), so it plays PLAY_FRAMES: 1992 blocks, 8,159,232 frames.
inline constexpr uint64_t PLAY_LIMIT = 8158500;
inline constexpr uint64_t PLAY_FRAMES = (PLAY_LIMIT / BLOCK_FRAMES + 1) * BLOCK_FRAMES;

enum WaveType : int32_t {
    WAVE_SQUARE = 0,  // "kantti"
    WAVE_SINE = 1,    // "sini"
    WAVE_SAW = 2,     // "saha"
    WAVE_NOISE = 3,   // "kohina"
};

// Special values shared by the song tables and the channel slots.
inline constexpr int32_t NOT_STARTED = -1;   // track_pos before a channel's first step
inline constexpr int64_t SILENT = -1;        // phase of a voice that does not sound
inline constexpr int32_t END_MARK = -2;      // closes a track or pattern; track_pos of an ended track
inline constexpr int32_t LOOP_MARK = -3;     // track entry: continue at entry 0
inline constexpr int32_t CMD_ECHO_ON = -4;   // pattern cell
inline constexpr int32_t CMD_ECHO_OFF = -5;  // pattern cell
inline constexpr int32_t CMD_STOP = -6;      // pattern cell
inline constexpr int32_t CMD_VOLUME = -7;    // pattern cell, its value in the next
inline constexpr int32_t CMD_SLIDE = -8;     // pattern cell, its value in the next

// The command codes run down from CMD_FIRST to CMD_LAST without a gap, one
// for each command word of the format. A new command takes the code below
// CMD_LAST and becomes CMD_LAST, and the note table grows with it.
inline constexpr int32_t CMD_FIRST = CMD_ECHO_ON;
inline constexpr int32_t CMD_LAST = CMD_SLIDE;
inline constexpr int COMMAND_COUNT = CMD_FIRST - CMD_LAST + 1;

// Note table entries: the notes c1..b6 (12 in each of 6 octaves), one word
// for each command and the terminator "0", the rest.
inline constexpr int NOTE_COUNT = 12 * 6 + COMMAND_COUNT + 1;

// One output frame; an array of them is interleaved 16-bit stereo
// (little-endian on every target this runs on).
struct StereoFrame {
    int16_t left;   // -16384..16383
    int16_t right;  // -16384..16383
};

struct NoteEntry {
    char name[6];   // a pattern word as a cell writes it ("c4", "vol"), NUL-terminated
    int32_t value;  // frequency in Hz, or a CMD_* value; 0 for the terminator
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

// One channel of the song as loaded: its instrument and fixed settings.
struct ChannelSetup {
    std::vector<int32_t> inst_samples;  // rendered instrument, 32767 = envelope peak
    int32_t inst_length = 0;            // entries the mixer may play, <= inst_samples.size()
    bool has_echo = false;              // an instrument line was loaded: mixed, with an echo line
    int32_t pan = 64;                   // 0 = left .. 255 = right, not limited
    int32_t filter = 0;                 // low-pass amount 0..255; 0 = off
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
    int32_t tracks[CHANNEL_SLOTS][TRACK_ENTRIES] = {};  // pattern numbers and marks
    int32_t patterns[PATTERN_STORE] = {};               // pattern N at cell 100 * N
    ChannelSetup channels[CHANNEL_SLOTS];

    SynthSong();
};

// One channel of a playback: what the sequencer and the mixer move.
struct ChannelSlot {
    std::vector<int32_t> echo_buffer;  // echo delay line, echo_length entries (empty: not mixed)
    uint8_t echo_on = 0;               // 0/1: feed the delay line from the voice
    int32_t volume = 255;              // nominally 0..255, not limited
    int32_t filter_prev = 0;           // the filter's last output
    int64_t phase = SILENT;            // read position, 20 fractional bits; < 0 = silent
    int64_t increment = 0;             // added to phase per frame, 20 fractional bits
    int64_t slide = 0;                 // added to increment per sounding frame
    int32_t track_pos = NOT_STARTED;   // current track entry, NOT_STARTED or END_MARK
    int32_t pattern_pos = 0;           // current cell, counted from the pattern's cell 0
    // What the fast mixer knows of echo_buffer from its own writes: the
    // number of most recent frames in which it stored only 0 (echo_zero_frames)
    // or only 0 and -1 (echo_settled_frames) into the line, at most
    // echo_length; so the last that many positions before echo_pos hold
    // such values, and at echo_length the whole line does. A lower bound,
    // not part of the sound: the plain mixer neither reads nor keeps it, and
    // the fast one forgets it when a render does not continue its last one
    // (SynthPlayback::echo_known_at). Code that writes echo_buffer itself
    // must set both to 0.
    int32_t echo_zero_frames = 0;
    int32_t echo_settled_frames = 0;
};

// Where the sequencer goes when a channel leaves each entry of its track:
// next_track_entry's answers, worked out once when a playback starts (the
// song is read-only from then on), so a step never rescans the track
// however many empty patterns it holds. Index e + 1 is the move from entry
// e, index 0 the first move (from NOT_STARTED).
struct TrackMoves {
    std::array<int32_t, TRACK_ENTRIES + 1> first = filled(-1);  // cell 0 of the next pattern; -1 = finished
    std::array<int32_t, TRACK_ENTRIES + 1> entry = filled(0);   // the entry moved to, 0..TRACK_ENTRIES-1

    static constexpr std::array<int32_t, TRACK_ENTRIES + 1> filled(int32_t v) {
        std::array<int32_t, TRACK_ENTRIES + 1> a{};
        a.fill(v);
        return a;
    }
};

// One play of a song, from its start. Copyable: a copy goes on from the
// same point. The song must outlive it and stay unchanged while it plays.
struct SynthPlayback {
    const SynthSong *song = nullptr;  // read-only; null until playback_start
    int32_t step_countdown = -1;      // frames to the next step; -1 = render not started
    int32_t echo_pos = 0;             // shared echo read/write index, 0..echo_length-1
    uint64_t sample_counter = 0;      // frames rendered since the start; 64 bits never wrap
    int32_t listed = 0;               // channel_count of the song, 0..29, from playback_start
    ChannelSlot channels[CHANNEL_SLOTS];
    TrackMoves moves[CHANNEL_SLOTS];  // each listed channel's track moves, from the song
    // sample_counter and echo_length after the last fast render: the
    // channels' echo counts hold only while both are unchanged.
    uint64_t echo_known_at = 0;
    int32_t echo_known_length = 0;
};

// Prepares a song's tables for a sample rate: timing, note table, wave
// tables, the modulator's sine table, noise, and every track empty. Call
// before loading.
void synth_init(SynthSong &s, int sample_rate);

// Whether the song can be played: a tempo has been loaded (echo_length
// above 0) and the step timing is valid.
inline bool synth_can_render(const SynthSong &s) {
    return s.echo_length > 0 && s.samples_per_step >= 0;
}

// Starts a playback of a loaded song from its beginning, with an echo line
// for every channel of the channel list that has an instrument (the only
// channels that are mixed). Returns 0, or -1 (leaving the
// playback unable to render) when the song cannot be played or memory
// runs out.
int playback_start(SynthPlayback &p, const SynthSong &s);

// Takes a started playback back to the song's beginning, keeping its echo
// lines (cleared): the same state playback_start gives, without allocating.
void playback_restart(SynthPlayback &p);

// Bytes a playback of this song holds, the record and its echo lines.
std::size_t playback_bytes(const SynthPlayback &p);

// Advances every listed channel by one cell. Called by synth_render; does
// nothing on a playback without a song.
void sequencer_step(SynthPlayback &p);

// Renders count frames into out. Returns 0, or -1 without touching
// anything when the playback has no song that can be played.
int synth_render(SynthPlayback &p, StereoFrame *out, int count);

inline constexpr uint32_t ALL_CHANNELS = ~uint32_t{0};  // every bit of a mix mask

// The same with a mix mask, for solo and mute: only channels whose bit j
// is set in mix_mask are added into out (bits 0, 30 and 31 are not
// read), while every channel plays on exactly as it would in the mix, so
// a later render with another mask goes on from the same state. Frames
// and state are synth_render_split's with the same mask, at about the
// cost of synth_render. With ALL_CHANNELS it is synth_render.
int synth_render_masked(SynthPlayback &p, StereoFrame *out, int count, uint32_t mix_mask);

// Moves the playback to frame `frame` of the song: exactly the state that
// playing from the start and dropping that many frames leaves. Going back
// starts again from the beginning. Returns 0, or -1 as synth_render.
int synth_seek(SynthPlayback &p, uint64_t frame);

// The plain per-frame, per-channel mixer that synth_render must match bit
// for bit; kept for the tests.
int synth_render_reference(SynthPlayback &p, StereoFrame *out, int count);

// One channel's part of one frame, after volume and pan, before the sums
// are clamped.
struct ChannelSums {
    int32_t left;
    int32_t right;
};

// The plain mixer with the sums split, for stems and as the reference of
// synth_render_masked: every channel still runs, but only channels whose
// bit j is set in mix_mask are added into out. When taps is not null,
// taps[i * CHANNEL_SLOTS + j] receives channel j's contribution to frame i
// for every slot j ({0, 0} outside the channel list or without an echo
// line). With ALL_CHANNELS it is synth_render_reference.
int synth_render_split(SynthPlayback &p, StereoFrame *out, int count, uint32_t mix_mask,
                       ChannelSums *taps);

// The limit of a frame's sums: the mix's full scale, 4 * 32767.
inline constexpr int32_t MIX_LIMIT = 0x1FFFC;

// A frame's sum limited to +-131068 (MIX_LIMIT) and shifted right by 3:
// the 17-bit sum to half of the 16-bit scale, -16384..16383.
constexpr int16_t mix_clamp_and_scale(int32_t sum) {
    if (sum > MIX_LIMIT) sum = MIX_LIMIT;
    if (sum < -MIX_LIMIT) sum = -MIX_LIMIT;
    return static_cast<int16_t>(sum >> 3);
}

// The two output values a clamped side takes (a sum a few steps inside
// the limit scales to them too).
inline constexpr int16_t MIX_OUTPUT_HIGH = mix_clamp_and_scale(MIX_LIMIT);   // 16383
inline constexpr int16_t MIX_OUTPUT_LOW = mix_clamp_and_scale(-MIX_LIMIT);   // -16384

// Number of channels in the channel list (1..K with non-empty tracks).
int channel_count(const SynthSong &s);

// The sequencer's move from entry pos of channel j's track (NOT_STARTED
// before the first) to the next entry that can play: a loop mark goes back
// to entry 0, an empty pattern is passed over. Sets pos and returns the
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

// One value of the noise generator, 0..2^31-1; the sequence of glibc's
// unseeded rand().
int32_t noise_next(NoiseGenerator &g);
void noise_seed(NoiseGenerator &g, uint32_t seed);

// Looks a cell text up in the note table: the note's frequency, a CMD_*
// value, or 0 when nothing matches.
int32_t note_lookup(const SynthSong &s, const char *name);
