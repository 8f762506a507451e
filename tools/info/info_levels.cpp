// SPDX-License-Identifier: MIT
#include "tools/info/info_levels.hpp"

#include <cmath>
#include <cstdio>

#include "lib/instrument/instrument_levels.hpp"

namespace {

constexpr int JSON_LEVEL_DECIMALS = 4;
constexpr int JSON_DB_DECIMALS = 2;

std::string level_notes(const InstrumentLevels &l);

std::string level_line(const ChannelFacts &c) {
    char number[16];
    std::snprintf(number, sizeof number, "%7d", c.channel);
    if (!c.has_instrument) return std::string(number) + "  no instrument\n";
    return std::string(number) + "  peak " + level_text(c.levels.peak) + ", hold " + level_text(c.levels.hold) +
        level_notes(c.levels) + "\n";
}

// What the hold means for the sound, when it is not a plain sustain.
std::string level_notes(const InstrumentLevels &l) {
    std::string notes;
    if (l.hold < 0.0) notes = "inverted";
    if (std::fabs(l.hold) > 1.0) notes += (notes.empty() ? "" : ", ") + std::string("beyond full scale: clips");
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
    out += "(of the mix's full scale, before volume and pan; the hold follows the decay: 1 - D/A of the peak)\n";
}

void json_levels(JsonWriter &w, const ChannelFacts &c) {
    json_level(w, "peak", c.levels.peak);
    json_db(w, "peak_db", c.levels.peak);
    json_level(w, "hold", c.levels.hold);
    json_db(w, "hold_db", c.levels.hold);
    json_bool_member(w, "clips", std::fabs(c.levels.hold) > 1.0);
}
