// SPDX-License-Identifier: MIT
#include "lib/facts/default_length.hpp"

namespace {

// A song that loops: its loops, then the fade, stopped at the ceiling.
DefaultLength loops_and_fade(const SongTimeline &t, const LengthRule &rule) {
    DefaultLength d;
    d.kind = SOUND_LOOPS;
    d.fade = {loops_end_frame(t, rule.loops), rule.fade_frames};
    d.full_end_frame = d.fade.start + d.fade.frames;
    // Strictly past the ceiling: a song whose fade ends exactly on it is not capped. The fade
    // itself is not shortened, so when capped it can run past end_frame or even start after it.
    d.capped = d.full_end_frame > SOUND_SEARCH_FRAMES;
    d.end_frame = d.capped ? SOUND_SEARCH_FRAMES : d.full_end_frame;
    return d;
}

}  // namespace

int default_length(const SynthSong &s, const SongTimeline &t, const LengthRule &rule, DefaultLength &out,
                   const SearchProgress *progress) {
    out = DefaultLength{};
    if (!t.ends) {
        out = loops_and_fade(t, rule);
        return 0;
    }
    SoundEnd end;
    if (find_sound_end(s, t, rule.search_limit, end, progress) < 0) return -1;
    out.kind = end.kind;
    // Both ends are equal here, and capped and the fade keep their reset values, also when the
    // search gave up.
    out.end_frame = out.full_end_frame = end.end_frame;
    return 0;
}
