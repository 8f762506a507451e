// SPDX-License-Identifier: MIT
// The integer tables that move pitch in format 2 songs (glide, vibrato,
// arpeggio), built while loading in double precision from the basic
// operations alone and the engine's own sine, so every target gets the
// same integers.
#pragma once

#include "lib/model/song_record.hpp"

// Fills s.cents_table and s.semitone_factors, once.
void pitch_tables_build(SynthSong &s);

// The vibrato table of a depth in cents (1..VIBRATO_MOST_DEPTH), made once
// per depth: its number for StepEvent::vibrato_table (1..).
int32_t vibrato_table_for(SynthSong &s, int32_t depth);
