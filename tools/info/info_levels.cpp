// SPDX-License-Identifier: MIT
#include "tools/info/info_levels.hpp"

#include <cmath>
#include <cstdio>

#include "lib/instrument/instrument_levels.hpp"
#include "lib/play/playback.hpp"

namespace {

constexpr int JSON_LEVEL_DECIMALS = 4;
constexpr int JSON_DB_DECIMALS = 2;
constexpr double OUTPUT_FULL_SCALE = 32768.0;  // the 16-bit output's full scale

// A level of the mix's full scale as one voice puts it into the 16-bit
// output at full volume (255 / 256) and centre pan (the louder side's gain
// 128 / 256), after the mix's shift by 3; in dBFS.
double voice_dbfs(double level) {
    const double output = std::fabs(level) * MIX_LIMIT * (255.0 / 256.0) * (128.0 / 256.0) / 8.0;
    return 20.0 * std::log10(output / OUTPUT_FULL_SCALE);
}

// "-24.1 dBFS", or "silent".
std::string dbfs_text(double level) {
    if (level == 0.0) return "silent";
    const double dbfs = voice_dbfs(level);
    std::string text = fixed_text(dbfs, 1);
    if (dbfs > 0.0) text.insert(text.begin(), '+');
    return text + " dBFS";
}

std::string level_notes(const InstrumentLevels &l);

std::string level_line(const ChannelFacts &c) {
    char number[16];
    std::snprintf(number, sizeof number, "%7d", c.channel);
    if (!c.has_instrument) return std::string(number) + "  no instrument\n";
    return std::string(number) + "  peak " + dbfs_text(c.levels.peak) + ", hold " + dbfs_text(c.levels.hold) +
        level_notes(c.levels) + "\n";
}

// What the hold means for the sound, when it is not a plain sustain.
std::string level_notes(const InstrumentLevels &l) {
    std::string notes;
    if (l.hold < 0.0) notes = "inverted";
    if (std::fabs(l.hold) > 1.0)
        notes += (notes.empty() ? "" : ", ") + std::string("beyond full scale: clips at full volume panned hard");
    return notes.empty() ? "" : "; " + notes;
}

void json_level(JsonWriter &w, const char *key, double level) {
    json_number_text_member(w, key, fixed_text(level, JSON_LEVEL_DECIMALS));
}

void json_db(JsonWriter &w, const char *key, double level) {
    const double db = 20.0 * std::log10(std::fabs(level));
    json_number_text_member(w, key, level == 0.0 ? "null" : fixed_text(db, JSON_DB_DECIMALS));
}

}  // namespace

void text_levels(const InfoFacts &f, std::string &out) {
    out += "\nchannel  levels\n";
    for (const ChannelFacts &c : f.channels) out += level_line(c);
    out +=
        "(one voice at full volume and centre pan, in dBFS of the 16-bit output, where the mix clamps\n"
        " at " +
        fixed_text(20.0 * std::log10(MIX_OUTPUT_HIGH / OUTPUT_FULL_SCALE), 1) +
        " dBFS; the hold follows the decay: 1 - D/A of the peak)\n";
}

void json_levels(JsonWriter &w, const ChannelFacts &c) {
    json_level(w, "peak", c.levels.peak);
    json_db(w, "peak_db", c.levels.peak);
    json_level(w, "hold", c.levels.hold);
    json_db(w, "hold_db", c.levels.hold);
    json_bool_member(w, "clips", std::fabs(c.levels.hold) > 1.0);
    json_number_text_member(w, "peak_dbfs", fixed_text(voice_dbfs(c.levels.peak), JSON_DB_DECIMALS));
    json_number_text_member(w, "hold_dbfs",
                            c.levels.hold == 0.0 ? "null" : fixed_text(voice_dbfs(c.levels.hold), JSON_DB_DECIMALS));
}
