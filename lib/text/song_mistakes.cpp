// SPDX-License-Identifier: MIT
// Warnings that name a musician's mistake and what to write instead: a
// number with stray characters, fields the tempo line ignores, a track
// entry that is more than a pattern, a word that is no note or command
// (a flat, a "#", an E or B sharp, an octave outside 1..6), a pattern or
// instrument defined twice, a head that defines nothing. They only warn:
// what the loader stores stays as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/model/vocabulary.hpp"
#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"
#include "lib/text/number.hpp"

namespace {

// These three test plain ASCII ranges, so they do not depend on the locale and accept negative
// char values, which the <cctype> functions do not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// ---- numbers ----------------------------------------------------------------

// "0.1" as a share of the way, in percent: 10. -1 when the text is no
// plain decimal fraction of at most 1.
int percent_of_fraction(const char *text) {
    const char *p = text;
    int whole = 0;
    // Leaving as soon as the whole part passes 1 also keeps a long run of digits from overflowing;
    // leading zeros are accepted.
    for (; is_digit(*p); ++p) {
        whole = whole * 10 + (*p - '0');
        if (whole > 1) return -1;
    }
    // A digit is required before the point, so ".5" is refused, and so is a plain "1".
    if (p == text || *p != '.') return -1;
    int hundredths = 0, digits = 0;
    // Digits after the second are checked but dropped, not rounded: "0.125" gives 12.
    for (++p; is_digit(*p); ++p, ++digits)
        if (digits < 2) hundredths = hundredths * 10 + (*p - '0');
    if (*p != '\0' || digits == 0) return -1;
    // A single decimal stands for tenths: "0.5" has collected 5 and becomes 50.
    if (digits == 1) hundredths *= 10;
    const int percent = whole * 100 + hundredths;
    // "1.0" gives 100 and passes; "1.5" gives 150 and is refused.
    return percent <= 100 ? percent : -1;
}

// ---- unknown words -----------------------------------------------------------

// Semitones above c of the note letters.
int semitone_of(char letter) {
    // Knows lower-case letters only, so callers pass the letter through lower() first. They also
    // use -1 as the test for "not a note letter".
    switch (letter) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
    default: return -1;
    }
}

// The spelling of a semitone (may run outside 0..11) in an octave: "A3".
std::string note_spelling(int semitone, int octave) {
    // C flat in octave 4 arrives as -1 and becomes semitone 11 of octave 3; B sharp in octave 4
    // arrives as 12 and becomes semitone 0 of octave 5.
    while (semitone < 0) {
        semitone += NOTES_PER_OCTAVE;
        --octave;
    }
    octave += semitone / NOTES_PER_OCTAVE;
    semitone %= NOTES_PER_OCTAVE;
    return std::string(1, NOTE_LETTERS[semitone]) + std::to_string(octave);
}

std::string quote(const std::string &s) { return quoted(s.c_str()); }

// A note name written in a way the format has not: a letter, perhaps "#"
// or a flat's "b", and an octave. Empty when the word does not look so.
std::string note_hint(const char *word) {
    // The word is read in three parts, letter, accidental and octave, and must end right after
    // them; anything left over returns an empty hint, so that word_hint tries its next reading.
    const char letter = lower(word[0]);
    const int base = semitone_of(letter);
    if (base < 0) return "";
    const char *p = word + 1;
    int accidental = 0;
    if (*p == '#') {
        accidental = 1;
        // The digit after the "b" is what makes it a flat: "bb4" is B flat in octave 4, while a
        // word such as "abc" is not taken for a note.
        ++p;
    } else if (*p == 'b' && is_digit(p[1])) {
        accidental = -1;
        ++p;
    }
    const char *digits = p;
    int octave = 0;
    // The bound keeps octave at 999 or below. Digits left unread by it fail the end test that
    // follows, so an overlong number gives no hint.
    for (; is_digit(*p) && octave < 100; ++p) octave = octave * 10 + (*p - '0');
    if (*p != '\0') return "";
    // Without an octave only a bare letter gets advice: "c" suggests "c4", while "c#" gets none.
    if (p == digits) {
        if (accidental != 0 || word[1] != '\0') return "";
        return "a note needs its octave: write e.g. " + quote(std::string(1, letter) + "4");
    }
    // Capitals other than E and B count as natural here because they are spellings the format has.
    // "C9" is then only out of range and gets "C6"; "E4" goes on to the sharp rules below and
    // comes out as "f4".
    const bool natural = accidental == 0 && !(is_upper(word[0]) && (letter == 'e' || letter == 'b'));
    if (natural && (octave < 1 || octave > OCTAVES)) {
        const int nearest = std::clamp(octave, 1, OCTAVES);
        return "notes run from c1 to b6: write " + quote(std::string(1, word[0]) + std::to_string(nearest)) +
            (octave > OCTAVES ? " or lower" : " or higher");
    }
    const std::string sharp_of = std::string(1, static_cast<char>(letter - 'a' + 'A'));
    int semitone = base + accidental;
    if (accidental == 0) ++semitone;  // a capital: the format's sharp
    // Respelling can move the note across an octave, so the range is tested on the result: "cb1"
    // lands in octave 0 and "b#6" in octave 7, and both get the range remark.
    const std::string target = note_spelling(semitone, octave);
    const int target_octave = target[1] - '0';
    // The size test rejects octaves of two digits or with a minus sign, for which target[1] is not
    // the whole octave.
    const bool in_range = target.size() == 2 && target_octave >= 1 && target_octave <= OCTAVES;
    std::string rule;
    // Flats are tested first, so "eb4" is explained as a flat and does not reach the branch for
    // the missing E and B sharps.
    if (accidental < 0)
        rule = "there are no flats: write the note a semitone below, " + sharp_of + " flat is " + quote(target);
    else if (letter == 'e' || letter == 'b')
        rule = std::string(accidental > 0 ? "" : "capitals are sharps, and ") + "there is no " + sharp_of +
            " sharp: it sounds as " + quote(target) + "; " + sharp_of + " itself is " +
            quote(std::string(1, letter) + std::to_string(octave));
    else
        rule = "sharps are written as capitals: " + sharp_of + " sharp is " + quote(target);
    if (!in_range) rule += ", but notes run from c1 to b6";
    return rule;
}

// Edits that turn a into b (insertions, deletions, substitutions), up to 3.
int edit_distance(std::string_view a, std::string_view b) {
    // The row below holds 13 entries, enough for 12 characters and the empty prefix. Longer words
    // must stop here; 99 puts them beyond the distance nearest_word allows.
    if (a.size() > 12 || b.size() > 12) return 99;
    int row[13];
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    // The usual edit-distance table, kept as a single row. Before row[j] is overwritten it holds
    // the value from the row above, which is saved as the diagonal for the next column. Swapped
    // letters cost two edits.
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// word_hint compares word whole and with its case, and returns hint as it stands.
struct Alias {
    const char *word;
    const char *hint;
};

// Words other trackers and habits bring along.
constexpr Alias ALIASES[] = {
    {"echo", "echo is switched with \"echo1\" (on) and \"echo0\" (off)"},
    {"volume", "the volume command is \"vol\", its percent in the next field: \"vol,50\""},
    {"v", "the volume command is \"vol\", its percent in the next field: \"vol,50\""},
    {"slide", "the pitch slide is \"sld\", its amount in the next field: \"sld,100\" (\"sld,0\" ends it)"},
    {"off", "\"stop\" silences the note; a rest is \"0\""},
    {"rest", "a rest is written \"0\""},
    {"-", "a rest is written \"0\""},
    {".", "a rest is written \"0\""},
    {"--", "a rest is written \"0\""},
    {"r", "a rest is written \"0\""},
    {"x", "a rest is written \"0\""},
};

// The nearest pattern word of the original format, for a typo.
std::string nearest_word(const char *word) {
    const std::string_view w(word);
    std::string lowered;
    for (const char c : w) lowered += lower(c);
    const char *best = nullptr;
    int best_distance = 99;
    for (const PatternWord &p : PATTERN_WORDS) {
        // Words that need a higher format are left out, so a hint does not suggest one the
        // original format lacks.
        if (p.format > ORIGINAL_FORMAT) continue;
        // A word that is wrong only in its case is answered at once, without waiting for the
        // nearest match.
        if (lowered == p.spelling && w != p.spelling) return "words are lower case: write " + quoted(p.spelling);
        const int d = edit_distance(w, p.spelling);
        // The strict comparison keeps the earlier table entry on a tie.
        if (d < best_distance) {
            best_distance = d;
            best = p.spelling;
        }
    }
    // Short words get one edit, since two would match almost anything. "vop" is one edit from
    // "vol" and gets the hint, "vlo" is two and does not; the longer "stpo" may be two edits from
    // "stop".
    const int allowed = w.size() <= 3 ? 1 : 2;
    if (best != nullptr && best_distance <= allowed && std::strlen(best) > 2)  // a command, not a note
        return "the nearest command is " + quoted(best);
    return "";
}

// "vol50": a command with its value joined to it.
std::string joined_value_hint(const char *word) {
    for (const PatternWord &w : PATTERN_WORDS) {
        // Only words that occupy two cells or more take a value, so the others cannot have one
        // joined to them.
        if (w.format > ORIGINAL_FORMAT || w.cells < 2) continue;
        const std::size_t n = std::strlen(w.spelling);
        if (std::strncmp(word, w.spelling, n) != 0) continue;
        const NumberRead v = read_number_at(word + n);
        // The number must reach the end of the word: "vol50" becomes "vol,50", while "vol5x" is
        // passed over.
        if (!v.has_digits || *v.end != '\0') continue;
        return "its value goes in the next field: write " +
            quoted((std::string(w.spelling) + "," + (word + n)).c_str());
    }
    return "";
}

std::string number_hint(const char *word) {
    const NumberRead n = read_number_at(word);
    if (!n.has_digits) return "";
    return "a number is no cell: a rest is \"0\", and a value stands right after \"vol\" or \"sld\" "
           "(\"vol,50\")";
}

// A word that is a pattern word after a tab or another control character
// (only spaces are deleted from a song).
std::string hidden_hint(const char *word) {
    // The cast in this scan matters where char is signed: without it bytes from 0x80 up, as in
    // UTF-8 text, would be negative and count as control characters.
    const char *p = word;
    while (*p != '\0' && static_cast<unsigned char>(*p) < 0x20) ++p;
    if (p == word || pattern_word_index(p, ORIGINAL_FORMAT) < 0) return "";
    return std::string(*word == '\t' ? "a tab" : "a control character") + " before " + quoted(p) +
        " makes it another word (only spaces are deleted): delete it";
}

// What the word breaks and what to write instead.
std::string word_hint(const char *word) {
    for (const Alias &a : ALIASES)
        if (std::strcmp(word, a.word) == 0) return a.hint;
    // The first reading that yields a hint wins, so the order runs from exact forms to the
    // loosest. "vol50" has no alias, control character or note letter, and is caught by
    // joined_value_hint before the typo search sees it.
    std::string hint = hidden_hint(word);
    if (hint.empty()) hint = note_hint(word);
    if (hint.empty()) hint = joined_value_hint(word);
    if (hint.empty()) hint = number_hint(word);
    if (hint.empty()) hint = nearest_word(word);
    if (hint.empty()) hint = "the cells are the notes c1..b6 (capitals are sharps: \"C4\"), 0, and the commands";
    return hint;
}

// ---- heads ------------------------------------------------------------------

bool starts_near_tempo(const char *head) {
    // The length test comes first so that head[2] exists. Only the first three letters count, in
    // either case, so "BPM" and "bpmx" both match.
    return std::strlen(head) >= 3 && lower(head[0]) == 'b' && lower(head[1]) == 'p' && lower(head[2]) == 'm';
}

std::string head_hint(const char *head) {
    const char first = head[0];
    if (first == 'I' || first == 'P' || first == 'T')
        return "heads are lower case: write " + quote(std::string(1, lower(first)) + (head + 1));
    if (first == '/' || first == ';' || first == '-' || first == '%') return "a comment begins with \"#\"";
    // A comma, or a first letter a to g in either case, is taken as cells written without a head,
    // as in "c4,0,e4". An empty head matches none of these tests and gets the general list.
    if (std::strchr(head, ',') != nullptr || semitone_of(lower(first)) >= 0)
        return "cells and entries need a head: \"p1:\" before a pattern's cells, \"t1:\" before a track's "
               "entries";
    return "the heads are \"bpm\", iN (instrument), pN (pattern) and tN (track); a comment begins with \"#\"";
}

}  // namespace

void warn_stray_number(Loader &l, const char *word, const std::string &what, bool percent) {
    const NumberRead n = read_number_at(word);
    if (!n.has_digits) {
        loader_warning(l, quoted(word) + " for " + what + " is no number; it reads as 0");
        return;
    }
    if (*n.end == '\0') return;
    std::string fix = "numbers are whole and end at the first character that is not a digit (" +
        quoted(std::string(n.end, 1).c_str()) + " here); write " + quoted(num(n.value).c_str());
    // For "0.1" in a percent field the number read is 0, and the share adds the second suggestion,
    // 10. "12.5" is no fraction of at most 1, so only 12 is suggested.
    const int share = percent ? percent_of_fraction(word) : -1;
    if (share >= 0)
        fix += ", or " + quoted(num(share).c_str()) + " if " + quoted(word) + " is meant as a share of the way (" +
            "this field is in percent)";
    loader_warning(l, quoted(word) + " for " + what + " reads as " + num(n.value) + ": " + fix);
}

void warn_tempo_fields(Loader &l, const char *field, Tokenizer &t) {
    const NumberRead n = read_number_at(field);
    if (n.has_digits && *n.end != '\0')
        loader_warning(l,
                       "the tempo " + quoted(field) + " reads as " + num(n.value) +
                           ": the characters after the number are ignored; write \"bpm:" + num(n.value) + "\"");
    // Counting uses up the tokenizer's remaining fields, so the caller cannot read them
    // afterwards. "bpm:140:4" leaves one.
    int extra = 0;
    while (next_token(t, ":") != nullptr) ++extra;
    if (extra > 0)
        loader_warning(l,
                       num(extra) + (extra == 1 ? " field" : " fields") +
                           " after the tempo ignored: the tempo line holds one number, \"bpm:" + num(n.value) + "\"");
}

void warn_entry_not_a_pattern(Loader &l, int32_t track, const char *word, int32_t pattern) {
    // Skips the entry's one-letter head, so word must not be empty. "p1x4" reads as pattern 1 and
    // the rest, "x4", triggers the warning.
    const NumberRead n = read_number_at(word + 1);
    if (track == 0 || !n.has_digits || *n.end == '\0') return;  // slot 0 never plays
    loader_warning(l,
                   "entry " + quoted(word) + " in track " + num(track) + " reads as pattern " + num(pattern) +
                       ", played once: an entry names one pattern, and the characters after its number are "
                       "ignored; to repeat it, list it again (\"p" +
                       num(pattern) + ",p" + num(pattern) + "\")");
}

void warn_unknown_pattern_words(Loader &l, int32_t pattern, const std::vector<const char *> &words) {
    std::vector<const char *> seen;
    for (const char *w : words) {
        // Words are compared by their text, because the same word stands at a different address
        // each time it occurs. Each distinct word is reported once, in order of first appearance,
        // with its total count.
        if (std::any_of(seen.begin(), seen.end(), [w](const char *s) { return std::strcmp(s, w) == 0; })) continue;
        seen.push_back(w);
        const auto times =
            std::count_if(words.begin(), words.end(), [w](const char *s) { return std::strcmp(s, w) == 0; });
        const std::string count = times > 1 ? " (" + num(times) + " times)" : "";
        loader_warning(l,
                       quoted(w) + count + " in pattern " + num(pattern) +
                           " is no note or command and plays as a rest: " + word_hint(w));
    }
}

void warn_redefinition(Loader &l, const std::string &what, int earlier_line, const char *rule) {
    if (earlier_line == 0) return;
    loader_warning(
        l, what + " is defined again: this line replaces the one on line " + num(earlier_line) + " (" + rule + ")");
}

void warn_head_defines_nothing(Loader &l, const char *head) {
    if (starts_near_tempo(head) || std::strcmp(head, "format") == 0) return;  // each has its own word
    loader_warning(
        l,
        "head " + quoted(head) + " is no tempo, instrument, pattern or track; the line is ignored: " + head_hint(head));
}

void sort_diagnostics(SongReport &r) {
    std::stable_sort(r.entries.begin(), r.entries.end(),
                     [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; });
}
