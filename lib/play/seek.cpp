// SPDX-License-Identifier: MIT
// Seeking: the sliced seek in one slice of unbounded work, and the test
// of a settled playback it relies on.
#include <cstdint>

#include "lib/play/mix_begin.hpp"
#include "lib/play/playback.hpp"
#include "lib/play/seek_slices.hpp"

int synth_seek(SynthPlayback &p, uint64_t frame) {
    SeekSlices s;
    const int aimed = seek_slices_aim(p, s, frame);
    if (aimed < 0) return aimed;
    uint64_t budget = UINT64_MAX;
    return seek_slices_run(p, s, budget) < 0 ? -1 : 0;
}

bool playback_silent(const SynthPlayback &p) {
    const SynthSong &s = *p.song;
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        const ChannelSlot &c = p.channels[j];
        if (c.track_pos != END_MARK) return false;
        // A voice at volume 0 adds nothing to the output: the mixer scales
        // the voice, its echo and its filter by the volume, and with the
        // track ended no step is left to raise it (a volume slide still
        // under way moves it, so the voice counts while one does).
        if (has_echo_line(s, c) && c.phase >= 0 && (c.volume != 0 || p.gains[j].volume_delta != 0)) return false;
    }
    return true;
}
