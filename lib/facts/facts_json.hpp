// SPDX-License-Identifier: MIT
// A song's facts as JSON (gp2xsynth_song_facts_json), written from the C
// interface's own answers, so that the text and the structures never
// differ: the tempo, the length, the default span, the tracks with their
// blocks, and the diagnostics.
#pragma once

#include <string>

#include "gp2xsynth/gp2xsynth.h"

// The whole text into out. GP2XSYNTH_OK, or the status of a call that
// failed (never GP2XSYNTH_ERROR_UNPLAYABLE: such a song has no span).
gp2xsynth_status song_facts_json(const gp2xsynth_song *song, bool with_default_span, std::string &out);
