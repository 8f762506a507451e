// Helpers shared by the unit tests.
#pragma once

#include <memory>
#include <vector>

#include "engine/synth.hpp"

// The engine state is large (the pattern store alone is 400 kB), so tests
// keep it on the heap.
inline std::unique_ptr<SynthState> make_engine(int rate = 44100) {
    auto s = std::make_unique<SynthState>();
    synth_init(*s, rate);
    return s;
}

inline std::vector<StereoFrame> render_frames(SynthState &s, int count) {
    std::vector<StereoFrame> out(static_cast<size_t>(count));
    synth_render(s, out.data(), count);
    return out;
}
