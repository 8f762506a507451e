// SPDX-License-Identifier: MIT
// What "songtool info" tells about a song, gathered once: its text and its
// JSON report both print from these facts and work nothing out themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/instrument/instrument_levels.hpp"
#include "lib/text/song.hpp"
#include "tools/cli/song_source.hpp"

struct ChannelFacts {
    int channel = 0;
    bool has_instrument = false;     // an instrument line was loaded; without one it plays silence
    int line = 0;                    // the instrument line
    const char *wave_name = "?";     // as the song writes it: "kantti", "sini", "saha", "kohina"
    const char *wave_kind = "?";     // "square", "sine", "saw", "noise"
    int A = 0, D = 0, S = 0, R = 0;  // envelope lengths in samples
    int M = 0, P = 0;                // ring modulation and pitch slide, as written
    int pan = 0;                     // 0 = left .. 255 = right
    int filter = 0;                  // 0 = off .. 255
    std::string pan_percent;         // as a song writes it: "50", or "25.1" for a value no percent gives
    std::string filter_percent;
    int samples = 0;          // rendered entries, at base pitch
    std::string ms;           // their length in milliseconds ("0.48")
    InstrumentLevels levels;  // peak and hold, of the mix's full scale
    std::string options;      // format 2 options as a song writes them: "duty25 vol80 declick64 smooth"; "" = none
};

struct TrackFacts {
    int track = 0;
    int line = 0;        // the track line
    int entries = 0;     // pattern entries before its loop or end mark
    uint64_t steps = 0;  // cells played: until it ends, or in its first pass when it loops
    bool loops = false;
    bool ends = false;
    uint64_t end_frame = 0;               // ends: the frame of the step that finishes it
    int loop_entry = 0;                   // loops: the entry it goes back to, counted from 1
    uint64_t loop_frame = 0;              // loops: the frame on which it first goes back
    uint64_t loop_start_frame = 0;        // loops: the frame on which that entry first plays
    uint64_t pass_frames = 0;             // loops: one pass round the loop
    std::vector<int> undefined_patterns;  // named, never defined (in entry order, once each)
    std::string end_position;             // ends: bar.beat.step of the step that finishes it
    std::string loop_position;            // loops: bar.beat.step of the step that goes back
    std::string loop_start_position;      // loops: bar.beat.step where the entry it goes back to first plays
    uint64_t pass_steps = 0;              // loops: steps of one pass
};

// A pattern's cells and the steps a track spends in it.
struct PatternFacts {
    int pattern = 0;
    int line = 0;  // 0 = undefined
    int cells = 0;
    uint64_t steps = 0;
    bool runs_off = false;    // undefined, and runs off the pattern store
    std::string against_bar;  // "13 steps, 3 short of a bar of 16"
};

// A track that falls out of step with the bar.
struct OutOfStepFacts {
    int track = 0;
    int entry = 0;  // 0: its end
    uint64_t step = 0;
    std::string position;
    int off = 0;
    std::string message;
};

struct LengthFacts {
    bool ends = true;                 // every track ends (also when there are none)
    uint64_t end_frame = 0;           // the end of the last track that ends
    int last_track = 0;               // the first track that ends there; 0 = none
    uint64_t last_track_steps = 0;    // the steps it takes
    std::vector<int> looping_tracks;  // the tracks that never end
    int loop_entry = 0;               // the first of them goes back to this entry (from 1)...
    uint64_t loop_frame = 0;          // ...on this frame
    // A song that loops, rendered by default: each loop render_loops
    // times, then a fade of fade_frames from fade_start_frame to
    // render_end_frame; a render stops at played_end_frame, the default
    // length's ceiling when that comes first (capped).
    uint64_t render_loops = 0;
    uint64_t fade_start_frame = 0;
    uint64_t fade_frames = 0;
    uint64_t render_end_frame = 0;
    uint64_t played_end_frame = 0;
    bool capped = false;
};

// An undefined pattern that some track names.
struct UndefinedFacts {
    int pattern = 0;
    std::vector<int> tracks;  // the tracks that name it
    int runs_to = -1;         // the pattern whose end mark stops it; -1: off the store
};

struct InfoFacts {
    std::string song;  // its name: the path, "<stdin>" or "builtin"
    int tempo = 0;     // bpm of the tempo in force; 0 = none
    int tempo_line = 0;
    int format = ORIGINAL_FORMAT;  // the song format, from its "format:" line
    int format_line = 0;           // 0 = none
    bool tempo_changes = false;    // format 2 cells change the tempo (".bpm")
    bool playable = false;         // there is a tempo, so steps are played
    int samples_per_step = 0;
    uint64_t step_frames = 0;  // from one step to the next; 0 when not playable
    std::string step_ms;       // the same in milliseconds
    int echo_length = 0;       // frames
    std::string echo_ms;
    std::vector<ChannelFacts> channels;  // the channel list, 1..K
    std::vector<TrackFacts> tracks;      // the tracks of the channel list, 1..K
    LengthFacts length;
    std::vector<UndefinedFacts> undefined;  // by pattern number
    int bar = 16;                           // steps of a bar, for positions
    std::vector<PatternFacts> patterns;     // defined or named by a track, by number
    std::vector<OutOfStepFacts> out_of_step;
    int errors = 0;
    int warnings = 0;
    std::vector<Diagnostic> diagnostics;  // the loader's, in the order found
};

// Works out every fact of a loaded song: its tables, what the loader read
// and the timeline of its tracks.
void gather_info_facts(const LoadedSong &song, InfoFacts &f, int bar = 16);
