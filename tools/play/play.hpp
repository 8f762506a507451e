// SPDX-License-Identifier: MIT
// "songtool play": a song through ALSA, with a live status and keys on a
// terminal, and --watch to reload it when its file is saved.
#pragma once

#include "tools/render/render_options.hpp"

extern const char PLAY_HELP[];

int run_play(const RenderOptions &o, const PlayExtras &extras);
