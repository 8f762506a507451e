// SPDX-License-Identifier: MIT
// "songtool render": a song to a WAV or raw file, standard output or stems.
#pragma once

#include "tools/render/render_options.hpp"

int run_render(const RenderOptions &o);
