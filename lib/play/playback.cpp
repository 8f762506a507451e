// SPDX-License-Identifier: MIT
// Start-up of a playback: its echo lines and each channel's track moves,
// and its way back to the song's beginning.
#include <algorithm>
#include <new>

#include "lib/play/playback.hpp"

namespace {

// At most 101 walks of at most 101 entries per channel, once per playback.
void find_track_moves(const SynthSong &s, int j, TrackMoves &m) {
    for (int32_t from = NOT_STARTED; from < TRACK_ENTRIES; ++from) {
        int32_t pos = from;
        const size_t at = static_cast<size_t>(from + 1);
        m.first[at] = next_track_entry(s, j, pos);
        // next_track_entry moves pos itself. A finished track stores entry 0 whatever pos was left
        // at, so the entry stays a valid index and only first = -1 marks the end.
        m.entry[at] = m.first[at] < 0 ? 0 : pos;
    }
}

}  // namespace

int playback_start(SynthPlayback &p, const SynthSong &s) {
    p = SynthPlayback{};
    if (!synth_can_render(s)) return -1;
    const int channels = channel_count(s);
    try {
        for (int j = 1; j <= channels; ++j)
            if (s.channels[j].has_instrument_line)
                p.channels[j].echo_buffer.assign(static_cast<size_t>(s.echo_length), 0);
    } catch (const std::bad_alloc &) {
        // Frees the echo lines already made for lower channels when a later one fails.
        p = SynthPlayback{};
        return -1;
    }
    for (int j = 1; j <= channels; ++j) find_track_moves(s, j, p.moves[j]);
    for (int j = 1; j <= channels; ++j) p.smooth = p.smooth || s.channels[j].smooth;
    // Covers unlisted slots too, as playback_restart does, so both leave the same volumes.
    for (int j = 0; j < CHANNEL_SLOTS; ++j) p.channels[j].volume = s.channels[j].start_volume;
    p.listed = channels;
    p.samples_per_step = s.samples_per_step;
    // Set only once nothing can fail any more: both error returns leave song null, which marks the
    // playback as not started.
    p.song = &s;
    return 0;
}

void playback_restart(SynthPlayback &p) {
    p.step_countdown = -1;
    // A tempo cell may have changed the reload value, so it comes from the song again.
    p.samples_per_step = p.song != nullptr ? p.song->samples_per_step : 0;
    p.echo_pos = 0;
    p.sample_counter = 0;
    p.echo_known_at = 0;
    p.echo_known_length = 0;
    for (GainMotion &m : p.gains) m = GainMotion{};
    for (ChannelSlot &c : p.channels) {
        // Moved out before the slot is reset, since assigning a fresh ChannelSlot would drop the
        // line's memory; moving it back needs no allocation.
        std::vector<int32_t> echo = std::move(c.echo_buffer);
        std::fill(echo.begin(), echo.end(), 0);
        c = ChannelSlot{};
        c.echo_buffer = std::move(echo);
    }
    if (p.song != nullptr)
        for (int j = 0; j < CHANNEL_SLOTS; ++j) p.channels[j].volume = p.song->channels[j].start_volume;
}

std::size_t playback_bytes(const SynthPlayback &p) {
    std::size_t bytes = sizeof p;
    // Counts capacity, the memory really held, not the entries in use.
    for (const ChannelSlot &c : p.channels) bytes += c.echo_buffer.capacity() * sizeof(int32_t);
    return bytes;
}
