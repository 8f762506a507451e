// SPDX-License-Identifier: MIT
// One sequencer step: every listed channel moves one cell on and carries
// that cell out.
#include "lib/play/playback.hpp"
#include "lib/play/wrap.hpp"
#include "lib/model/vocabulary.hpp"

namespace {

void finish_channel(ChannelSlot &c) { c.track_pos = END_MARK; }

// r = (v * 164) / 1000 in 32 bits, then (r * 2^20) / 100000 in 64 bits.
int64_t slide_from_argument(int32_t v) {
    const int32_t r = wrap_mul(v, 164) / 1000;
    return (int64_t{r} << PHASE_FRAC_BITS) / 100000;
}

// A channel without an instrument has nothing to play.
bool playable(const ChannelSetup &setup) {
    return setup.inst_length > 0 && static_cast<size_t>(setup.inst_length) <= setup.inst_samples.size();
}

void carry_out(const int32_t *cells, int32_t index, const ChannelSetup &setup, ChannelSlot &c) {
    const int32_t cell = cells[index];
    // The argument of a command that takes one; a command in the store's
    // last cell has none.
    const int32_t arg = index + 1 < PATTERN_STORE ? cells[index + 1] : 0;
    c.pattern_pos += cells_taken(cell) - 1;  // past the argument cell
    switch (cell) {
    case 0: break;
    case CMD_SLIDE: c.slide = slide_from_argument(arg); break;
    case CMD_VOLUME: c.volume = wrap_mul(arg, 255) / 100; break;
    case CMD_STOP: c.phase = SILENT; break;
    case CMD_ECHO_OFF: c.echo_on = 0; break;
    case CMD_ECHO_ON: c.echo_on = 1; break;
    default: {
        // f * 2^20 is formed in 32 bits (notes are below 2048 Hz), then
        // divided in 64 bits. 262 is the integer base pitch.
        const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(cell) << PHASE_FRAC_BITS);
        c.increment = int64_t{scaled} / 262;
        c.phase = playable(setup) ? 0 : SILENT;
        break;
    }
    }
}

void step_channel(const SynthSong &s, ChannelSlot &c, const TrackMoves &moves, int j) {
    const int32_t *track = s.tracks[j];
    if (c.track_pos == END_MARK) return;
    c.pattern_pos += 1;

    int32_t index = -1;
    if (c.track_pos != NOT_STARTED) {
        index = cell_index(track[c.track_pos], c.pattern_pos);
        if (index < 0) {  // ran past the last cell of the store
            finish_channel(c);
            return;
        }
    }
    if (index < 0 || s.patterns[index] == END_MARK) {
        // The move was worked out when the playback started: one look-up,
        // however many empty patterns the track passes over.
        const size_t from = static_cast<size_t>(c.track_pos + 1);
        index = c.track_pos >= NOT_STARTED && c.track_pos < TRACK_ENTRIES ? moves.first[from] : -1;
        if (index < 0) {
            finish_channel(c);
            return;
        }
        c.track_pos = moves.entry[from];
        c.pattern_pos = 0;
    }
    carry_out(s.patterns, index, s.channels[j], c);
}

}  // namespace

void sequencer_step(SynthPlayback &p) {
    if (p.song == nullptr) return;
    const SynthSong &s = *p.song;
    for (int j = 1; j <= p.listed; ++j) step_channel(s, p.channels[j], p.moves[j], j);
}
