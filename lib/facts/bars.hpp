// SPDX-License-Identifier: MIT
// Steps and bars: a pattern's cells are not its steps ("vol,50" is two
// cells and one step), so a bar written as 16 cells can be 13 steps, and
// tracks then drift against each other with nothing to hear until later.
// Positions are counted as bar.beat.step from 1.1.1 at the song's start,
// four steps to a beat and `bar` steps to a bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/facts/timeline.hpp"

inline constexpr int DEFAULT_BAR_STEPS = 16;
inline constexpr int STEPS_PER_BEAT = 4;
inline constexpr int MAX_BAR_STEPS = 9999;

// "3.2.4": step n (0-based) of the song in bars of `bar` steps.
std::string bar_position(uint64_t step, int bar);

// A looping track: the step on which the entry it goes back to first
// played (empty patterns are passed over, so blocks and entries differ).
uint64_t loop_start_step(const TrackTimeline &tr);

// The cells a pattern line stored (before its end mark) and the steps a
// track that enters the pattern spends in it, through the patterns after
// an undefined one.
struct PatternSteps {
    int pattern = 0;
    int line = 0;  // the line that defined it; 0 = undefined
    int cells = 0;
    uint64_t steps = 0;
    bool runs_off = false;  // an undefined pattern that runs off the pattern store
};

// Every defined pattern and every undefined one a listed track names, by
// number; needs the timeline's runs.
std::vector<PatternSteps> pattern_steps(const SynthSong &s, const SongInfo &info, const SongTimeline &t);

// Where a track falls out of step with the bar the song keeps: the step
// within the bar on which most of the tracks' patterns begin is the song's
// downbeat, and a pattern that begins
// elsewhere is out of step; so is a loop whose pass is no whole number of
// bars, and a track that ends inside a beat. Each track is named once, at
// its first such place.
struct OutOfStep {
    int track = 0;
    int entry = 0;      // 1-based entry that begins off the bar; 0: the track's end
    bool loop = false;  // the entry is where the loop comes round to
    uint64_t step = 0;  // 0-based step of that place
    int off = 0;        // steps after the song's beat of the bar, 1..bar-1
    int before = -1;    // the pattern played just before, whose length moved it; -1 none
    uint64_t before_steps = 0;
    uint64_t pass_steps = 0;  // loop: steps of one pass
};

std::vector<OutOfStep> out_of_step(const SongTimeline &t, int bar);

// The warning for one place: "track 2 falls out of step at entry 3 ...".
std::string out_of_step_message(const OutOfStep &o, int bar);

// The out-of-step places as warnings on their tracks' lines, among a
// report's entries in line order: what `songtool check` and the page's
// diagnostics (the facts JSON, with DEFAULT_BAR_STEPS) both say.
void add_out_of_step_warnings(SongReport &r, const SongTimeline &t, int bar);

// "13 steps, 3 short of a bar of 16"; "a bar" for a whole one.
std::string steps_against_bar(uint64_t steps, int bar);
