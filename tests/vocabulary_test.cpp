// SPDX-License-Identifier: MIT
// The song format's vocabulary: every word looks up to itself and to no
// older song, no spelling or cell is taken twice, and the rule of the
// argument cell agrees with the table.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <set>
#include <string>

#include "lib/model/vocabulary.hpp"
#include "test_util.hpp"

namespace {

TEST(Vocabulary, EveryPatternWordLooksUpToItselfAlone) {
    std::set<std::string> spellings;
    std::set<int32_t> codes;
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i) {
        const PatternWord &w = PATTERN_WORDS[i];
        EXPECT_TRUE(spellings.insert(w.spelling).second) << "two words are spelled " << w.spelling;
        EXPECT_TRUE(codes.insert(w.code).second) << w.spelling << " stores the cell of another word";
        EXPECT_EQ(pattern_word_index(w.spelling, w.format), static_cast<int>(i)) << w.spelling;
        EXPECT_EQ(pattern_word_index(w.spelling, w.format - 1), -1) << w.spelling << " in an older song";
    }
    for (const char *other : {"", "a7", "Echo1", "vol50", "440", "E4"})
        EXPECT_EQ(pattern_word_index(other, ORIGINAL_FORMAT), -1) << other;
}

// The engine's note table holds the words in the vocabulary's order, the
// rest "0" last as the terminator, and each looks up to its own cell.
TEST(Vocabulary, NoteTableHoldsEveryWordAndTheTerminator) {
    auto e = make_engine();
    const SynthSong &s = e->song;
    ASSERT_EQ(std::size(s.notes.entry), PATTERN_WORDS.size());
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i) {
        const PatternWord &w = PATTERN_WORDS[i];
        EXPECT_STREQ(s.notes.entry[i].name, w.spelling);
        EXPECT_EQ(s.notes.entry[i].value, w.code) << w.spelling;
        EXPECT_EQ(note_lookup(s, w.spelling), w.code) << w.spelling;
    }
    const NoteEntry &last = s.notes.entry[NOTE_COUNT - 1];
    EXPECT_STREQ(last.name, "0");
    EXPECT_EQ(last.value, 0);
}

TEST(Vocabulary, ArgumentRuleAgreesWithTheTable) {
    for (const PatternWord &w : PATTERN_WORDS) {
        EXPECT_EQ(cells_taken(w.code), w.cells) << w.spelling;
        EXPECT_EQ(w.written == Written::CELL_AND_ARGUMENT, w.cells == 2) << w.spelling;
    }
    // Marks and values that are no word's cell take their own cell only.
    for (int32_t other : {END_MARK, LOOP_MARK, NOT_STARTED, CMD_LAST - 1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(cells_taken(other), 1) << other;
}

TEST(Vocabulary, EveryWaveWordChoosesItsWave) {
    std::set<std::string> spellings;
    for (const WaveWord &w : WAVE_WORDS) {
        EXPECT_TRUE(spellings.insert(w.spelling).second) << "two waves are spelled " << w.spelling;
        EXPECT_EQ(find_wave_word(w.spelling, w.format), &w) << w.spelling;
        EXPECT_EQ(find_wave_word(w.spelling, w.format - 1), nullptr) << w.spelling << " in an older song";
        EXPECT_EQ(wave_word(w.wave), &w) << w.spelling;
    }
    EXPECT_EQ(find_wave_word("Saha", ORIGINAL_FORMAT), nullptr);
    for (int other : {-1, WAVE_COUNT}) EXPECT_EQ(wave_word(other), nullptr) << other;
}

}  // namespace
