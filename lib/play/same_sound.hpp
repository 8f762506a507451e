// SPDX-License-Identifier: MIT
// Whether two loaded songs play the same: a text edited only in its
// comments, spacing or spelling loads to the same record, and a front end
// that plays it can keep its playback as it is.
#pragma once

#include "lib/model/song_record.hpp"

// Every field of the two records is equal: from any frame, playbacks of
// them render the same frames and move through the same states.
bool same_sound(const SynthSong &a, const SynthSong &b);
