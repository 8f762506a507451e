// SPDX-License-Identifier: MIT
// Song words in messages: visible UTF-8 characters as they are, anything
// a reader cannot see or that is not UTF-8 as escaped bytes, and at most
// 24 characters.
#include <gtest/gtest.h>

#include <string>

#include "lib/text/diagnostics.hpp"

namespace {

// A word as a message quotes it, cut short or whole.
std::string in_quotes(const std::string &word, bool cut) {
    std::string out(1, '"');
    out.append(word);
    if (cut) out.append("...");
    out.push_back('"');
    return out;
}

TEST(Quoted, ShowsVisibleUtf8AndEscapesTheRest) {
    const std::string many(30 * 2, 'x');
    std::string umlauts;
    for (int i = 0; i < 30; ++i) umlauts += "\xc3\xa4";
    std::string first24;
    for (int i = 0; i < 24; ++i) first24 += "\xc3\xa4";
    const struct {
        const char *what;
        std::string word;
        std::string shown;
    } cases[] = {
        {"a letter with an umlaut", "p\xc3\xa4", "\"p\xc3\xa4\""},
        {"a CJK character and an emoji", "\xe9\x9f\xb3\xf0\x9f\x8e\xb5", "\"\xe9\x9f\xb3\xf0\x9f\x8e\xb5\""},
        {"a lone lead byte", "a\xc3", "\"a\\xc3\""},
        {"an overlong slash", "\xc0\xaf", "\"\\xc0\\xaf\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"a no-break space", "\xc2\xa0t1", "\"\\xc2\\xa0t1\""},
        {"a right-to-left override",
         "\xe2\x80\xae"
         "ab",
         "\"\\xe2\\x80\\xaeab\""},
        {"a byte-order mark",
         "\xef\xbb\xbf"
         "bpm",
         "\"\\xef\\xbb\\xbfbpm\""},
        {"a control character and a tab", "\x1f\t", "\"\\x1f\\t\""},
        {"24 characters of 30, not 24 bytes", umlauts, in_quotes(first24, true)},
        {"24 characters of 60", many, in_quotes(many.substr(0, 24), true)},
    };
    for (const auto &c : cases) EXPECT_EQ(quoted(c.word.c_str()), c.shown) << c.what;
}

}  // namespace
