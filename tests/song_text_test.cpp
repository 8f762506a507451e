// SPDX-License-Identifier: MIT
// The pieces under the loader: the number reader, the tokenizer,
// compaction and the line split.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/text/diagnostics.hpp"
#include "lib/text/number.hpp"
#include "lib/text/text.hpp"

namespace {

TEST(SongNumber, ReadsLikeStrtolInBase10ClampedTo32Bits) {
    struct Case {
        const char *text;
        int32_t value;
        bool digits;
    };
    const Case cases[] = {
        {"140", 140, true},
        {"0.10", 0, true},
        {"-40.50", -40, true},
        {"+7", 7, true},
        {"\t12", 12, true},
        {"\v\f3", 3, true},
        {"12abc", 12, true},
        {"007", 7, true},
        {"", 0, false},
        {"abc", 0, false},
        {"-", 0, false},
        {"--5", 0, false},
        {"+-5", 0, false},
        {"0x1A", 0, true},
        {"2147483647", INT32_MAX, true},
        {"2147483648", INT32_MAX, true},
        {"-2147483648", INT32_MIN, true},
        {"-2147483649", INT32_MIN, true},
        {"99999999999", INT32_MAX, true},  // a 64-bit long would keep it
        {"-99999999999", INT32_MIN, true},
        {"000000000000000000000000000042", 42, true},
        {"184467440737095516160000", INT32_MAX, true},  // beyond 64 bits as well
    };
    for (const Case &c : cases) {
        const NumberRead r = read_number_at(c.text);
        EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(r.has_digits, c.digits) << '"' << c.text << '"';
        // strtol, clamped to 32 bits, reads the same and stops at the same place.
        char *end = nullptr;
        errno = 0;
        long v = std::strtol(c.text, &end, 10);
        if (v > INT32_MAX) v = INT32_MAX;
        if (v < INT32_MIN) v = INT32_MIN;
        EXPECT_EQ(r.value, static_cast<int32_t>(v)) << '"' << c.text << '"';
        EXPECT_EQ(r.end, end) << '"' << c.text << '"';
    }
    EXPECT_EQ(read_number(nullptr), 0);
    EXPECT_TRUE(read_number_at("2147483648").clamped);
    EXPECT_FALSE(read_number_at("-2147483648").clamped);
}

// The text goes in once, with the head's delimiter; later calls pass null to go on from there.
// ":::p2::a4" yields "p2" and ":a4": leading colons are skipped, but the second colon after p2 is
// no longer a delimiter.
std::vector<std::string> tokens_of(char *text, const char *first, const char *rest,
                                   char *(*next)(char *, const char *)) {
    std::vector<std::string> out;
    for (char *t = next(text, first); t != nullptr; t = next(nullptr, rest)) out.push_back(t);
    return out;
}

// Plays the part of strtok's hidden state, as the common signature has no room for a cursor. A
// non-null text resets it.
Tokenizer shared_cursor;
char *via_tokenizer(char *text, const char *delimiters) {
    if (text != nullptr) shared_cursor.rest = text;
    return next_token(shared_cursor, delimiters);
}
char *via_strtok(char *text, const char *delimiters) { return std::strtok(text, delimiters); }

TEST(SongText, TokenizerFollowsStrtok) {
    // A head taken with ":" and fields with ",", as the loader reads a line.
    const char *lines[] = {"p1:a4,,0,", ":::p2::a4", ",,a,,b,,",     "",      ":",
                           "i1",        "bpm:140:9", "t1:,p1,loop,", "x,y:z", "::"};
    for (const char *line : lines) {
        std::string a = line, b = line;
        EXPECT_EQ(tokens_of(a.data(), ":", ",", via_tokenizer), tokens_of(b.data(), ":", ",", via_strtok))
            << '"' << line << '"';
    }
}

TEST(SongText, TwoTokenizersDoNotShareState) {
    char one[] = "a,b,c";
    char two[] = "x,y";
    Tokenizer t1{one}, t2{two};
    EXPECT_STREQ(next_token(t1, ","), "a");
    EXPECT_STREQ(next_token(t2, ","), "x");
    EXPECT_STREQ(next_token(t1, ","), "b");
    EXPECT_STREQ(next_token(t2, ","), "y");
    EXPECT_EQ(next_token(t2, ","), nullptr);
    EXPECT_STREQ(next_token(t1, ","), "c");
    EXPECT_EQ(next_token(t1, ","), nullptr);
    EXPECT_EQ(next_token(t1, ","), nullptr) << "a used-up cursor stays used up";
}

TEST(SongText, CompactionDeletesSpacesAndCarriageReturnsOnly) {
    struct Case {
        const char *text;
        const char *compacted;
        int lone_cr_line;
    };
    const Case cases[] = {
        {"a 2, b\t3", "a2,b\t3", 0},
        {"bpm:140\r\ni1: sini\r\n", "bpm:140\ni1:sini\n", 0},
        {"x \r \r\n", "x\n", 0},                // carriage returns and spaces before a line feed
        {"one\rtwo\rthree", "onetwothree", 1},  // old Mac line ends: one line
        {"a\n\nb\rc", "a\n\nbc", 3},
        {"end\r", "end", 0},
        {"", "", 0},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(compact_text(text.data()), c.lone_cr_line) << '"' << c.text << '"';
        EXPECT_STREQ(text.c_str(), c.compacted) << '"' << c.text << '"';
    }
}

TEST(SongText, LinesKeepTheirNumbersInTheOriginalText) {
    std::string text = "\n\nbpm:140\n\n\ni1:sini\n#x\n\n";
    auto lines = std::make_unique<SongLines>();
    split_lines(text.data(), *lines);
    ASSERT_EQ(lines->count, 3);
    // Empty lines are dropped but still counted, so i1:sini is entry 1 with number 6. Comment
    // lines such as #x are kept at this stage.
    EXPECT_STREQ(lines->line[0].text, "bpm:140");
    EXPECT_EQ(lines->line[0].number, 3);
    EXPECT_STREQ(lines->line[1].text, "i1:sini");
    EXPECT_EQ(lines->line[1].number, 6);
    EXPECT_STREQ(lines->line[2].text, "#x");
    EXPECT_EQ(lines->line[2].number, 7);
    EXPECT_EQ(lines->first_ignored, 0);
}

TEST(SongText, SplitStopsAfterTheLineLimit) {
    std::string text;
    for (int i = 0; i < MAX_SONG_LINES + 5; ++i) text += "x\n\n";
    auto lines = std::make_unique<SongLines>();
    split_lines(text.data(), *lines);
    EXPECT_EQ(lines->count, MAX_SONG_LINES);
    EXPECT_EQ(lines->line[MAX_SONG_LINES - 1].number, 2 * MAX_SONG_LINES - 1);
    EXPECT_EQ(lines->first_ignored, 2 * MAX_SONG_LINES + 1);
    // The 1000th line is cut at its line feed; the text after it is left alone.
    const size_t last = static_cast<size_t>(lines->line[MAX_SONG_LINES - 1].text - text.data());
    EXPECT_EQ(text.substr(last, 6), std::string("x\0\nx\n\n", 6));
}

}  // namespace

// A word in a message: UTF-8 that shows stays as it is; what does not
// show (a control or invisible character, a byte that is not UTF-8) is
// written out byte by byte; the cut after 24 characters never splits one.
TEST(SongText, QuotedWordsShowUtf8AsItIs) {
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "\xC3\xA4";
    std::string twenty_four;
    for (int i = 0; i < 24; ++i) twenty_four += "\xC3\xA4";
    const struct {
        std::string word, shown;
    } cases[] = {
        {"plain", "\"plain\""},
        {"zw\xC3\xB6lf", "\"zw\xC3\xB6lf\""},
        {"\xE2\x99\xAA\xF0\x9F\x8E\xB5", "\"\xE2\x99\xAA\xF0\x9F\x8E\xB5\""},  // a note and an emoji
        {"tab\there", "\"tab\\there\""},
        {"bell\x07", "\"bell\\x07\""},
        {"a\xC2\xA0"
         "b",
         "\"a\\xc2\\xa0b\""},                             // a non-breaking space
        {"\xE2\x80\x8Bzero", "\"\\xe2\\x80\\x8bzero\""},  // a zero-width space
        {"ab\xE2\x80\xAE"
         "cd",
         "\"ab\\xe2\\x80\\xaecd\""},             // a right-to-left override
        {"\xC2\x85next", "\"\\xc2\\x85next\""},  // a C1 control
        {"latin1 \xE4", "\"latin1 \\xe4\""},     // not UTF-8
        {"cut \xE2\x82", "\"cut \\xe2\\x82\""},  // a sequence cut short
        {"overlong \xC0\xAF", "\"overlong \\xc0\\xaf\""},
        {thirty, "\"" + twenty_four + "...\""},
    };
    for (const auto &c : cases) EXPECT_EQ(quoted(c.word.c_str()), c.shown) << c.word;
}
