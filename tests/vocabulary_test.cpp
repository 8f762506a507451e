// SPDX-License-Identifier: MIT
// The song format's vocabulary: every word looks up to itself and to no
// older song, no spelling or cell is taken twice, the rule of the argument
// cell agrees with the table, and the note table, the loader and its
// messages follow the table.
#include <gtest/gtest.h>

#include <algorithm>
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
// rest "0" last as the terminator, and each looks up to its own cell in a
// song of its format, and to a rest in an older one.
TEST(Vocabulary, NoteTableHoldsEveryWordAndTheTerminator) {
    auto e = make_engine();
    SynthSong &s = e->song;
    ASSERT_EQ(std::size(s.notes.entry), PATTERN_WORDS.size());
    for (std::size_t i = 0; i < PATTERN_WORDS.size(); ++i) {
        const PatternWord &w = PATTERN_WORDS[i];
        EXPECT_STREQ(s.notes.entry[i].name, w.spelling);
        EXPECT_EQ(s.notes.entry[i].value, w.code) << w.spelling;
        for (int32_t format = ORIGINAL_FORMAT; format <= NEWEST_FORMAT; ++format) {
            s.format = format;
            EXPECT_EQ(note_lookup(s, w.spelling), w.format <= format ? w.code : 0) << w.spelling;
        }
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

// Whether a message names the word on its own: after a space, and before
// a space, a comma or the end, as in "a vol or sld value" or "saha, kohina".
bool names(const std::string &message, const char *word) {
    const std::string w = word;
    for (std::size_t at = message.find(w); at != std::string::npos; at = message.find(w, at + 1)) {
        const std::size_t end = at + w.size();
        const bool ends = end == message.size() || message[end] == ' ' || message[end] == ',';
        if (at > 0 && message[at - 1] == ' ' && ends) return true;
    }
    return false;
}

// The first message a song text gets.
std::string first_message(const std::string &text) {
    auto e = make_engine();
    SongReport r;
    song_load(e->song, text.c_str(), &r);
    return r.entries.empty() ? "" : r.entries[0].message;
}

// The message on a full pattern names every command whose value counts
// as a cell of its own, and no other word.
TEST(Vocabulary, FullPatternMessageNamesTheCommandsWithAValue) {
    std::string cells = "a4";
    for (int i = 1; i < PATTERN_CELLS; ++i) cells += ",a4";
    const std::string message = first_message("bpm:140\ni1:sini,2,1,1,1,0\np1:" + cells + "\nt1:p1\n");
    ASSERT_NE(message.find("holds more than"), std::string::npos) << message;
    for (const PatternWord &w : PATTERN_WORDS)
        EXPECT_EQ(names(message, w.spelling), w.cells > 1) << w.spelling << " in: " << message;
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

// An instrument line gets the wave its word names, and the error on an
// unknown first wave lists every wave word.
TEST(Vocabulary, InstrumentLinesReadTheWaveWords) {
    const std::string unknown = first_message("bpm:140\ni1:sinus,1,1,1,1,0\np1:a4\nt1:p1\n");
    const std::string listed = unknown.substr(std::min(unknown.find("the waves are"), unknown.size()));
    for (const WaveWord &w : WAVE_WORDS) {
        auto e = make_engine();
        SongReport r;
        const std::string text = std::string("bpm:140\ni1:") + w.spelling + ",10,0,10,10,0\np1:a4\nt1:p1\n";
        EXPECT_EQ(song_load(e->song, text.c_str(), &r), 0) << w.spelling;
        EXPECT_EQ(r.info.instruments[1].wave, w.wave) << w.spelling;
        EXPECT_TRUE(names(listed, w.spelling)) << w.spelling << " in: " << unknown;
    }
}

}  // namespace
