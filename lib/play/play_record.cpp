// SPDX-License-Identifier: MIT
// The playable record as words: a magic word and version, the sample
// rate, samples per step and echo length, the tracks, the pattern store,
// then per channel slot its instrument length, instrument-line flag, pan,
// filter and sample count with the samples; last a CRC-32.
#include "lib/play/play_record.hpp"

#include <array>
#include <new>

#include "lib/play/record_fields.hpp"

namespace {

constexpr uint32_t MAGIC = 0x52533247;  // "G2SR" read as a little-endian word
constexpr uint32_t VERSION = 1;
constexpr int32_t MAX_SAMPLES_PER_STEP = 264600;  // the slowest tempo's step

constexpr std::array<uint32_t, 256> crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> CRC_TABLE = crc_table();

uint32_t crc32(const uint8_t *bytes, std::size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = CRC_TABLE[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put(std::vector<uint8_t> &out, uint32_t w) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
}
void put(std::vector<uint8_t> &out, int32_t w) { put(out, static_cast<uint32_t>(w)); }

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
};

bool read_channel(Reader &r, ChannelSetup &c) {
    c.inst_length = r.value();
    const uint32_t flag = r.word();
    c.pan = r.value();
    c.filter = r.value();
    const uint32_t count = r.word();
    if (r.failed || flag > 1 || c.inst_length < 0 || static_cast<uint32_t>(c.inst_length) > count || count > r.left / 4)
        return false;
    c.has_instrument_line = flag == 1;
    c.inst_samples.resize(count);
    for (uint32_t i = 0; i < count; ++i) c.inst_samples[i] = r.value();
    return true;
}

bool read_tables(Reader &r, SynthSong &s) {
    if (r.word() != MAGIC || r.word() != VERSION || r.value() != s.sample_rate) return false;
    s.samples_per_step = r.value();
    s.echo_length = r.value();
    if (r.failed || s.samples_per_step < 0 || s.samples_per_step > MAX_SAMPLES_PER_STEP ||
        s.echo_length != 3 * s.samples_per_step)
        return false;
    for (auto &track : s.tracks)
        for (int32_t &entry : track) entry = r.value();
    for (int32_t &cell : s.patterns) cell = r.value();
    for (ChannelSetup &c : s.channels)
        if (!read_channel(r, c)) return false;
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
    for (const auto &track : s.tracks)
        for (int32_t entry : track) put(out, entry);
    for (int32_t cell : s.patterns) put(out, cell);
    for (const ChannelSetup &c : s.channels) {
        put(out, c.inst_length);
        put(out, uint32_t{c.has_instrument_line ? 1u : 0u});
        put(out, c.pan);
        put(out, c.filter);
        put(out, static_cast<uint32_t>(c.inst_samples.size()));
        for (int32_t v : c.inst_samples) put(out, v);
    }
    put(out, crc32(out.data(), out.size()));
    return out;
}

int play_record_load(SynthSong &s, const uint8_t *bytes, std::size_t size) {
    if (bytes == nullptr || size < 8 || size % 4 != 0) return -1;
    Reader check{bytes + size - 4, 4};
    if (check.word() != crc32(bytes, size - 4)) return -1;
    const SynthSong blank = s;
    Reader r{bytes, size - 4};
    if (read_tables(r, s)) return 0;
    s = blank;
    return -1;
}
