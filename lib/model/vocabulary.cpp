// SPDX-License-Identifier: MIT
// Looking the song format's words up, and the checks that keep their
// tables in step with the engine's codes.
#include "lib/model/vocabulary.hpp"

namespace {

// Each command row holds the code of its place, CMD_FIRST first: a code
// without a word, or a word without its code, fails here.
constexpr bool commands_fill_their_codes() {
    int32_t code = CMD_FIRST;
    for (const PatternWord &w : COMMAND_WORDS)
        if (w.code != code--) return false;
    return code == CMD_LAST - 1;
}
static_assert(commands_fill_their_codes(), "COMMAND_WORDS must give CMD_FIRST..CMD_LAST in order, each once");

// wave_word() reads a wave's row at its code.
constexpr bool waves_in_code_order() {
    for (std::size_t w = 0; w < std::size(WAVE_WORDS); ++w)
        if (WAVE_WORDS[w].wave != static_cast<int>(w)) return false;
    return true;
}
static_assert(waves_in_code_order(), "WAVE_WORDS must follow the order of WaveType");

// A modifier is lower-case letters only: never a note letter and a digit.
constexpr bool modifiers_are_letters() {
    for (const ModifierWord &w : MODIFIER_WORDS) {
        if (w.spelling[0] == '\0') return false;
        for (const char *c = w.spelling; *c != '\0'; ++c)
            if (*c < 'a' || *c > 'z') return false;
    }
    return true;
}
static_assert(modifiers_are_letters(), "a modifier's spelling must be lower-case letters");

// A note's cell is its pitch, above 0 (the rest) in every octave.
static_assert((OCTAVE6[0] >> (OCTAVES - 1)) > 0, "the lowest note must keep a pitch above 0");

}  // namespace

int pattern_word_index(std::string_view spelling, int format) {
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i) {
        const PatternWord &w = PATTERN_WORDS[i];
        if (w.format <= format && spelling == w.spelling) return static_cast<int>(i);
    }
    return -1;
}

const ModifierWord *find_modifier_word(std::string_view spelling, int format) {
    for (const ModifierWord &w : MODIFIER_WORDS)
        if (w.format <= format && spelling == w.spelling) return &w;
    return nullptr;
}

const WaveWord *find_wave_word(std::string_view spelling, int format) {
    for (const WaveWord &w : WAVE_WORDS)
        if (w.format <= format && spelling == w.spelling) return &w;
    return nullptr;
}

const WaveWord *wave_word(int wave) {
    if (wave < 0 || wave >= static_cast<int>(std::size(WAVE_WORDS))) return nullptr;
    return &WAVE_WORDS[wave];
}
