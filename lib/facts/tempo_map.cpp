// SPDX-License-Identifier: MIT
#include "lib/facts/tempo_map.hpp"

#include <algorithm>

#include "lib/play/playback.hpp"

namespace {

// With no listed channels this is true at once, so tempo_map stops after one step.
bool every_track_ended(const SynthPlayback &p) {
    for (int j = 1; j <= p.listed; ++j)
        if (p.channels[j].track_pos != END_MARK) return false;
    return true;
}

// start + steps * (samples_per_step + 1), held below 2^62.
uint64_t frames_after(uint64_t start, uint64_t steps, int32_t samples_per_step) {
    constexpr uint64_t LIMIT = uint64_t{1} << 62;
    const uint64_t each = static_cast<uint64_t>(std::max<int32_t>(samples_per_step, 0)) + 1;
    // Dividing the remaining room instead of multiplying keeps the test itself from overflowing;
    // each is at least 1, so the division is defined.
    if (start >= LIMIT || steps > (LIMIT - start) / each) return LIMIT;
    return start + steps * each;
}

}  // namespace

void tempo_map(const SynthSong &s, TempoMap &m) {
    m = TempoMap{};
    m.samples_per_step = s.samples_per_step;
    if (!s.tempo_changes || !synth_can_render(s)) return;
    SynthPlayback p;
    // A playback that fails to start leaves the map looking like a song with one tempo.
    if (playback_start(p, s) < 0) return;
    p.samples_per_step = s.samples_per_step;
    uint64_t frame = static_cast<uint64_t>(s.samples_per_step);  // step 0's
    for (uint64_t n = 0; frame <= TEMPO_MAP_FRAMES; ++n) {
        const int32_t before = p.samples_per_step;
        sequencer_step(p);
        // The step that changes the tempo keeps its own frame; only the next gap is new. Going
        // from 99 to 49 on step 4 (frame 499) puts step 5 on 549.
        if (p.samples_per_step != before) m.changes.push_back({n, frame, p.samples_per_step});
        if (every_track_ended(p)) break;
        frame = frames_after(frame, 1, p.samples_per_step);
    }
}

uint64_t tempo_step_frame(const TempoMap &m, uint64_t n) {
    // Finds the first change after step n, so the one before it is in force, including a change on
    // n itself. This relies on changes being in ascending step order.
    const auto after = std::upper_bound(m.changes.begin(), m.changes.end(), n,
                                        [](uint64_t step, const TempoChange &c) { return step < c.step; });
    if (after == m.changes.begin())
        return frames_after(static_cast<uint64_t>(std::max<int32_t>(m.samples_per_step, 0)), n, m.samples_per_step);
    const TempoChange &c = *(after - 1);
    return frames_after(c.frame, n - c.step, c.samples_per_step);
}
