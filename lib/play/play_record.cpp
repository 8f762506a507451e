// SPDX-License-Identifier: MIT
// The playable record as words: a magic word and version, the sample
// rate, samples per step and echo length, the song format, the tracks and
// where each one's loop goes, the pattern store, the format 2 events
// (their count, then sixteen words each) and whether they change the
// tempo, the pitch tables the events use (cents, semitones, vibrato
// tables and their depths, each a count and its words), then per channel
// slot its instrument length, attack and release, instrument-line flag,
// pan, filter, start volume, de-click, pulse width and smooth flag, and
// sample count with the samples; last a checksum. A smooth instrument's
// levels are made again from its samples when the record is read.
#include "lib/play/play_record.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

#include "lib/instrument/smooth_levels.hpp"
#include "lib/play/record_fields.hpp"
#include "lib/text/song.hpp"

namespace {

constexpr uint32_t MAGIC = 0x52533247;  // "G2SR" read as a little-endian word
constexpr uint32_t VERSION = 4;
constexpr int32_t MAX_SAMPLES_PER_STEP = 264600;  // the slowest tempo's step

// FNV-1a over the record's 32-bit words, with the words' bytes as
// multiplied in: a check against bytes cut or changed on their way, cheap
// enough for an audio thread (a record can hold megabytes of instrument).
uint32_t checksum(const uint8_t *bytes, std::size_t size) {
    uint32_t h = 0x811C9DC5u;
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t w = uint32_t{bytes[i]} | uint32_t{bytes[i + 1]} << 8 | uint32_t{bytes[i + 2]} << 16 |
            uint32_t{bytes[i + 3]} << 24;
        h = (h ^ w) * 0x01000193u;
    }
    return h;
}

void put(std::vector<uint8_t> &out, uint32_t w) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
}
void put(std::vector<uint8_t> &out, int32_t w) { put(out, static_cast<uint32_t>(w)); }

void put(std::vector<uint8_t> &out, const int32_t *values, std::size_t count) {
    out.reserve(out.size() + 4 * count);
    for (std::size_t i = 0; i < count; ++i) put(out, values[i]);
}

// Reads words in order; any read past the end sets failed.
struct Reader {
    const uint8_t *at;
    std::size_t left;
    bool failed = false;

    uint32_t word() {
        if (left < 4) {
            failed = true;
            return 0;
        }
        uint32_t w = 0;
        for (int b = 0; b < 4; ++b) w |= uint32_t{at[b]} << (8 * b);
        at += 4;
        left -= 4;
        return w;
    }
    int32_t value() { return static_cast<int32_t>(word()); }

    // count words at once into out: a copy where the machine is
    // little-endian, as the record is.
    void values(int32_t *out, std::size_t count) {
        if (count > left / 4) {
            failed = true;
            return;
        }
        if (count == 0) return;  // out may be null: an empty vector's data
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, at, 4 * count);
            at += 4 * count;
            left -= 4 * count;
        } else {
            for (std::size_t i = 0; i < count; ++i) out[i] = value();
        }
    }
};

bool read_channel(Reader &r, ChannelSetup &c, int32_t format) {
    c.inst_length = r.value();
    c.attack_samples = r.value();
    c.release_samples = r.value();
    c.start_volume = r.value();
    c.declick = r.value();
    c.duty = r.value();
    const uint32_t smooth = r.word();
    const uint32_t flag = r.word();
    c.pan = r.value();
    c.filter = r.value();
    const uint32_t count = r.word();
    if (r.failed || flag > 1 || c.inst_length < 0 || static_cast<uint32_t>(c.inst_length) > count || count > r.left / 4)
        return false;
    if (c.declick < 0 || c.duty < 0 || c.duty > 99 || smooth > 1 || (smooth == 1 && format < FORMAT_2)) return false;
    c.has_instrument_line = flag == 1;
    c.smooth = smooth == 1;
    c.inst_samples.resize(count);
    r.values(c.inst_samples.data(), count);
    return !r.failed && smooth_levels_build(c);
}

constexpr std::size_t EVENT_WORDS = 16;

void put_event(std::vector<uint8_t> &out, const StepEvent &e) {
    put(out, e.head);
    put(out, uint32_t{e.parts});
    put(out, uint32_t{e.echo_on});
    put(out, e.volume);
    put(out, e.volume_to);
    put(out, e.volume_steps);
    put(out, e.slide);
    put(out, e.samples_per_step);
    put(out, e.glide_steps);
    put(out, e.vibrato_table);
    put(out, e.vibrato_rate);
    put(out, e.arpeggio[0]);
    put(out, e.arpeggio[1]);
    put(out, e.filter);
    put(out, e.filter_to);
    put(out, e.filter_steps);
}

// An event a playback can carry out: a note below 2048 Hz, "off" or
// none; a step length the tempo line could give.
bool read_event(Reader &r, StepEvent &e, std::size_t vibrato_tables) {
    e.head = r.value();
    const uint32_t parts = r.word();
    const uint32_t echo_on = r.word();
    e.volume = r.value();
    e.volume_to = r.value();
    e.volume_steps = r.value();
    e.slide = r.value();
    e.samples_per_step = r.value();
    e.glide_steps = r.value();
    e.vibrato_table = r.value();
    e.vibrato_rate = r.value();
    e.arpeggio[0] = r.value();
    e.arpeggio[1] = r.value();
    e.filter = r.value();
    e.filter_to = r.value();
    e.filter_steps = r.value();
    if (r.failed || parts > 0xFFFF || echo_on > 1) return false;
    e.parts = static_cast<uint16_t>(parts);
    e.echo_on = static_cast<uint8_t>(echo_on);
    const bool head_ok = e.head == 0 || e.head == CMD_OFF || (e.head > 0 && e.head < 2048);
    const bool tempo_ok =
        (e.parts & EVENT_TEMPO) == 0 || (e.samples_per_step >= 1 && e.samples_per_step <= MAX_SAMPLES_PER_STEP);
    const bool slide_ok = (e.parts & EVENT_VOLUME_SLIDE) == 0 || e.volume_steps >= 1;
    const bool sweep_ok = (e.parts & EVENT_FILTER_SWEEP) == 0 || e.filter_steps >= 1;
    const bool glide_ok = (e.parts & EVENT_GLIDE) == 0 || e.glide_steps >= 1;
    const bool arpeggio_ok =
        e.arpeggio[0] >= 0 && e.arpeggio[0] <= ARPEGGIO_MOST && e.arpeggio[1] >= 0 && e.arpeggio[1] <= ARPEGGIO_MOST;
    const bool vibrato_ok = e.vibrato_table >= 0 && static_cast<std::size_t>(e.vibrato_table) <= vibrato_tables;
    return head_ok && tempo_ok && slide_ok && sweep_ok && glide_ok && arpeggio_ok && vibrato_ok;
}

bool read_events(Reader &r, SynthSong &s) {
    const uint32_t count = r.word();
    const uint32_t tempo_changes = r.word();
    if (r.failed || count > static_cast<uint32_t>(MAX_EVENTS) || count > r.left / (4 * EVENT_WORDS) ||
        tempo_changes > 1)
        return false;
    s.tempo_changes = tempo_changes == 1;
    s.events.resize(count);
    for (StepEvent &e : s.events)
        if (!read_event(r, e, s.vibrato_tables.size())) return false;
    return true;
}

// The pitch tables: each a count and its words. Cents and semitones are
// whole tables or none, since the sequencer reads them by index.
template <typename T>
void put_table(std::vector<uint8_t> &out, const std::vector<T> &t) {
    put(out, static_cast<uint32_t>(t.size()));
    for (const T &v : t) {
        if constexpr (std::is_same_v<T, int32_t>) {
            put(out, v);
        } else {
            put(out, v.data(), v.size());
        }
    }
}

bool read_words(Reader &r, std::vector<int32_t> &t) {
    const uint32_t count = r.word();
    if (r.failed || count > r.left / 4) return false;
    t.resize(count);
    r.values(t.data(), count);
    return !r.failed;
}

bool read_pitch_tables(Reader &r, SynthSong &s) {
    if (!read_words(r, s.cents_table) || !read_words(r, s.semitone_factors)) return false;
    if (!s.cents_table.empty() && s.cents_table.size() != static_cast<std::size_t>(CENTS_PER_OCTAVE)) return false;
    if (!s.semitone_factors.empty() && s.semitone_factors.size() != static_cast<std::size_t>(ARPEGGIO_MOST + 1))
        return false;
    const uint32_t tables = r.word();
    if (r.failed || tables > r.left / (4 * VIBRATO_POINTS)) return false;
    s.vibrato_tables.resize(tables);
    for (VibratoTable &t : s.vibrato_tables) r.values(t.data(), t.size());
    return read_words(r, s.vibrato_depths) && s.vibrato_depths.size() == s.vibrato_tables.size();
}

bool read_tables(Reader &r, SynthSong &s) {
    if (r.word() != MAGIC || r.word() != VERSION || r.value() != s.sample_rate) return false;
    s.samples_per_step = r.value();
    s.echo_length = r.value();
    if (r.failed || s.samples_per_step < 0 || s.samples_per_step > MAX_SAMPLES_PER_STEP ||
        s.echo_length != 3 * s.samples_per_step)
        return false;
    s.format = r.value();
    if (s.format < ORIGINAL_FORMAT || s.format > NEWEST_FORMAT) return false;
    for (auto &track : s.tracks) r.values(track, TRACK_ENTRIES);
    r.values(s.loop_entry, CHANNEL_SLOTS);
    for (const int32_t entry : s.loop_entry)
        if (entry < 0 || entry >= TRACK_ENTRIES) return false;
    r.values(s.patterns, PATTERN_STORE);
    if (!read_pitch_tables(r, s) || !read_events(r, s)) return false;
    for (ChannelSetup &c : s.channels)
        if (!read_channel(r, c, s.format)) return false;
    return !r.failed && r.left == 0;
}

}  // namespace

std::vector<uint8_t> play_record_bytes(const SynthSong &s) {
    std::vector<uint8_t> out;
    put(out, MAGIC);
    put(out, VERSION);
    put(out, s.sample_rate);
    put(out, s.samples_per_step);
    put(out, s.echo_length);
    put(out, s.format);
    for (const auto &track : s.tracks) put(out, track, TRACK_ENTRIES);
    put(out, s.loop_entry, CHANNEL_SLOTS);
    put(out, s.patterns, PATTERN_STORE);
    put_table(out, s.cents_table);
    put_table(out, s.semitone_factors);
    put_table(out, s.vibrato_tables);
    put_table(out, s.vibrato_depths);
    put(out, static_cast<uint32_t>(s.events.size()));
    put(out, uint32_t{s.tempo_changes ? 1u : 0u});
    for (const StepEvent &e : s.events) put_event(out, e);
    for (const ChannelSetup &c : s.channels) {
        put(out, c.inst_length);
        put(out, c.attack_samples);
        put(out, c.release_samples);
        put(out, c.start_volume);
        put(out, c.declick);
        put(out, c.duty);
        put(out, uint32_t{c.smooth ? 1u : 0u});
        put(out, uint32_t{c.has_instrument_line ? 1u : 0u});
        put(out, c.pan);
        put(out, c.filter);
        put(out, static_cast<uint32_t>(c.inst_samples.size()));
        put(out, c.inst_samples.data(), c.inst_samples.size());
    }
    put(out, checksum(out.data(), out.size()));
    return out;
}

int play_record_load(SynthSong &s, const uint8_t *bytes, std::size_t size) {
    if (bytes == nullptr || size < 8 || size % 4 != 0) return -1;
    Reader check{bytes + size - 4, 4};
    if (check.word() != checksum(bytes, size - 4)) return -1;
    Reader r{bytes, size - 4};
    return read_tables(r, s) ? 0 : -1;
}
