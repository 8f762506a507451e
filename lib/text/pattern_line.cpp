// SPDX-License-Identifier: MIT
// Pattern lines: "pN:cell,cell,..." with note names, commands, and the
// value after each command that takes one ("vol", "sld").
#include <cstring>
#include <string>
#include <vector>

#include "lib/model/vocabulary.hpp"
#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"
#include "lib/text/number.hpp"

namespace {

constexpr int PATTERN_VALUES = PATTERN_CELLS - 1;  // 99: the end mark takes the 100th cell
constexpr int LAST_PATTERN = PATTERN_SLOTS - 1;    // 999

struct UnknownWords {
    std::vector<const char *> words;  // in the order written
};

// The cell of a word: a note's frequency, a command, or 0. Words that are
// no note or command are counted ("0", the written rest, is not), unless
// they are a newer format's, which have a warning of their own.
int32_t cell_of(Loader &l, int32_t n, const char *word, UnknownWords &unknown) {
    const int32_t cell = note_lookup(l.s, word);
    if (cell == 0 && std::strcmp(word, "0") != 0 && !warn_newer_format_cell(l, n, word)) unknown.words.push_back(word);
    return cell;
}

void warn_unknown_words(Loader &l, int32_t n, const UnknownWords &unknown) {
    warn_unknown_pattern_words(l, n, unknown.words);
}

// The value after a command that takes one, read as a number whatever it says.
int32_t command_value(Loader &l, int32_t n, const char *command, const char *word) {
    const NumberRead value = read_number_at(word);
    if (!value.has_digits)
        loader_warning(l,
                       "the value " + quoted(word) + " after " + quoted(command) + " in pattern " + num(n) +
                           " is no number; it reads as 0");
    else
        warn_stray_number(l, word, "the value after " + quoted(command) + " in pattern " + num(n),
                          note_lookup(l.s, command) == CMD_VOLUME);
    return value.value;
}

// The commands that take a value, for a message: "vol or sld".
std::string argument_commands() {
    std::vector<const char *> words;
    for (const PatternWord &w : PATTERN_WORDS)
        if (cells_taken(w.code) > 1 && w.format <= ORIGINAL_FORMAT) words.push_back(w.spelling);
    return word_list(words, "or");
}

// Stores the line's cells from cell 0 on and returns how many: at most 99,
// so the end mark always fits. A command without its value, or cells
// beyond the 99th, are dropped.
int fill_cells(Loader &l, int32_t n, int32_t *cells, Tokenizer &t) {
    UnknownWords unknown;
    int k = 0;
    for (const char *word; (word = next_token(t, ",")) != nullptr;) {
        const int32_t cell =
            l.s.format >= FORMAT_2 && is_step_cell(word) ? load_step_cell(l, n, word) : cell_of(l, n, word, unknown);
        const int taken = cells_taken(cell);
        const char *value = taken > 1 ? next_token(t, ",") : nullptr;
        if (taken > 1 && value == nullptr) {
            loader_error(l,
                         quoted(word) + " at the end of pattern " + num(n) + " has no value after it; it is dropped");
            break;
        }
        if (k + taken > PATTERN_VALUES) {
            loader_error(l,
                         "pattern " + num(n) + " holds more than " + num(PATTERN_VALUES) + " values (a " +
                             argument_commands() + " value counts as one); the rest of the line from " + quoted(word) +
                             " on is dropped");
            break;
        }
        cells[k++] = cell;
        if (value != nullptr) cells[k++] = command_value(l, n, word, value);
    }
    warn_unknown_words(l, n, unknown);
    return k;
}

}  // namespace

void load_pattern(Loader &l, const char *head, Tokenizer &t) {
    const int32_t n = head_number(l, head, PATTERN_LINE);
    if (n < 0 || n > LAST_PATTERN) {
        loader_error(l, "pattern " + num(n) + " is outside 0.." + num(LAST_PATTERN) + "; line ignored");
        return;
    }
    if (has_inner_empty_field(t.rest))
        loader_warning(
            l,
            "two commas in a row in pattern " + num(n) + " are one separator, not an empty cell; write 0 for a rest");
    int32_t *cells = l.s.patterns + n * PATTERN_CELLS;
    const int k = fill_cells(l, n, cells, t);
    cells[k] = END_MARK;
    if (k == 0) loader_warning(l, "pattern " + num(n) + " is empty; a track passes over it");
    warn_redefinition(l, "pattern " + num(n), l.r.info.pattern_line[n], "a track plays the last definition");
    l.r.info.pattern_line[n] = l.line;
}
