// SPDX-License-Identifier: MIT
// Track lines: "tN:p1,p2,...[,loop]", the pattern order of channel N.
#include <cstring>
#include <string>

#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"
#include "lib/text/number.hpp"

namespace {

constexpr int TRACK_VALUES = TRACK_ENTRIES - 1;  // 99: the end mark takes the 100th entry
constexpr int LAST_PATTERN = PATTERN_SLOTS - 1;  // 999

bool is_digit_or_sign(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }

// Entries that play, but probably not as meant; each kind is warned about
// once per line.
struct OddEntries {
    bool after_loop = false;            // an entry follows a "loop"
    const char *no_number = nullptr;    // first entry without a pattern number ("Loop")
    const char *digit_first = nullptr;  // first entry whose skipped character was a digit ("19")
};

// The pattern number of an entry, read after its first character whatever
// that is. False for a number outside the pattern store (-2 and -3 would
// even read as the end and loop marks).
bool entry_pattern(Loader &l, int32_t n, const char *word, OddEntries &odd, int32_t &pattern) {
    const NumberRead read = read_number_at(word + 1);
    if (!read.has_digits && odd.no_number == nullptr) odd.no_number = word;
    if (read.has_digits && is_digit_or_sign(word[0]) && odd.digit_first == nullptr) odd.digit_first = word;
    pattern = read.value;
    warn_entry_not_a_pattern(l, n, word, pattern);
    if (pattern >= 0 && pattern <= LAST_PATTERN) return true;
    loader_error(
        l,
        "pattern " + num(pattern) + " in track " + num(n) + " is outside 0.." + num(LAST_PATTERN) + "; entry ignored");
    return false;
}

void warn_odd_entries(Loader &l, int32_t n, const OddEntries &odd) {
    if (odd.after_loop) loader_warning(l, "entries after \"loop\" in track " + num(n) + " never play");
    if (odd.no_number != nullptr)
        loader_warning(
            l,
            "entry " + quoted(odd.no_number) + " in track " + num(n) + " has no pattern number and reads as pattern 0");
    if (odd.digit_first != nullptr)
        loader_warning(l,
                       "entry " + quoted(odd.digit_first) + " in track " + num(n) + " reads as pattern " +
                           num(read_number(odd.digit_first + 1)) +
                           ": the first character of an entry is skipped (write e.g. " +
                           quoted((std::string("p") + odd.digit_first).c_str()) + ")");
}

// "loop" and digits: a loop point in format 2 ("loop2": back to entry 2).
bool is_loop_point(const char *word) {
    if (std::strncmp(word, "loop", 4) != 0 || word[4] == '\0') return false;
    for (const char *c = word + 4; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Where "loopN" goes: entry N - 1, which must come before it. False, with
// an error, for an entry that is not there (the loop then goes to entry 1).
bool loop_target(Loader &l, int32_t n, const char *word, int entries_before, int32_t &target) {
    const int32_t entry = read_number(word + 4);
    target = 0;
    if (entry >= 1 && entry <= entries_before) {
        target = entry - 1;
        return true;
    }
    loader_error(l,
                 quoted(word) + " in track " + num(n) + " goes back to entry " + num(entry) + ", but " +
                     (entries_before == 0 ? std::string("no entry comes before it")
                                          : "the entries before it are 1.." + num(entries_before)) +
                     "; it goes back to entry 1");
    return false;
}

}  // namespace

void load_track(Loader &l, const char *head, Tokenizer &t) {
    const int32_t n = head_number(l, head, TRACK_LINE);
    if (!channel_accepted(l, head, n, "track line")) return;
    int32_t *entries = l.s.tracks[n];
    l.s.loop_entry[n] = 0;
    OddEntries odd;
    bool looped = false;
    int k = 0;
    for (const char *word; (word = next_token(t, ",")) != nullptr;) {
        if (k == TRACK_VALUES) {
            loader_error(l,
                         "track " + num(n) + " holds more than " + num(TRACK_VALUES) +
                             " entries; the rest of the line from " + quoted(word) + " on is dropped");
            break;
        }
        if (looped) odd.after_loop = true;
        int32_t pattern = 0;
        if (std::strcmp(word, "loop") == 0) {
            if (k == 0)
                loader_warning(l, "track " + num(n) + " begins with \"loop\"; channel " + num(n) + " plays nothing");
            entries[k++] = LOOP_MARK;
            looped = true;
        } else if (is_loop_point(word) && l.s.format >= FORMAT_2 && !looped) {
            int32_t target = 0;
            loop_target(l, n, word, k, target);
            l.s.loop_entry[n] = target;
            entries[k++] = LOOP_MARK;
            looped = true;
        } else if (is_loop_point(word) && l.s.format < FORMAT_2) {
            loader_warning(l,
                           quoted(word) + " in track " + num(n) +
                               " is a loop point only in songs with a \"format:2\" line; without it, it reads as "
                               "pattern 0");
            entries[k++] = 0;
        } else if (entry_pattern(l, n, word, odd, pattern)) {
            entries[k++] = pattern;
        }
    }
    entries[k] = END_MARK;
    if (n != 0) warn_odd_entries(l, n, odd);  // slot 0 never plays: its entries do not matter
    l.r.info.track_line[n] = l.line;
}
