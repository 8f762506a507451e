// SPDX-License-Identifier: MIT
// The song loader: compacts the text, splits it into lines and hands each
// line to the reader of its kind (tempo here; instruments, patterns and
// tracks in their own files). Whatever lies outside the format is refused,
// dropped or repaired with an entry in the report, and never reaches a
// table out of bounds.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"
#include "lib/text/number.hpp"
#include "lib/text/text.hpp"

namespace {

constexpr int LAST_CHANNEL = CHANNEL_SLOTS - 1;  // 29

// How a head is read, for the warnings about heads.
std::string read_as(LineKind kind, int32_t n) {
    if (kind == PATTERN_LINE) return "the line of pattern " + num(n);
    const std::string what = kind == INSTRUMENT_LINE ? "instrument line" : "track line";
    if (n == 0) return (kind == INSTRUMENT_LINE ? "an " : "a ") + what + " for slot 0, which never plays";
    return "the " + what + " for channel " + num(n);
}

// A head that merely begins with its letter: "title", "piano".
bool head_without_number(const char *head) { return head[1] != '\0' && !read_number_at(head + 1).has_digits; }

// ---- tempo ---------------------------------------------------------------------

}  // namespace

// samples_per_step = (rate * 6) / ((B * 10) / 25) in this grouping; 0 when
// B is refused: below 3 (the divisor would be 0), B * 10 or rate * 6
// beyond 32 bits, less than 1 sample per step, or an echo_length
// (3 * samples_per_step) beyond 32 bits.
int32_t step_length(int32_t rate, int32_t B) {
    const int64_t rate6 = int64_t{rate} * 6;
    const int64_t B10 = int64_t{B} * 10;
    if (B < 3 || B10 > INT32_MAX || rate6 > INT32_MAX) return 0;
    const int64_t steps = rate6 / (B10 / 25);
    if (steps < 1 || steps * 3 > INT32_MAX) return 0;
    return static_cast<int32_t>(steps);
}

// The tempos step_length accepts at this rate, for the message.
std::string tempo_range(int32_t rate) {
    const int64_t rate6 = int64_t{rate} * 6;
    if (rate6 < 1 || rate6 > INT32_MAX) return "every tempo at the sample rate " + num(rate);
    // Largest B with (B * 10) / 25 <= rate6, that is B * 10 < 25 * (rate6 + 1).
    int64_t high = (25 * (rate6 + 1) - 1) / 10;
    if (high > INT32_MAX / 10) high = INT32_MAX / 10;
    // Smallest B whose divisor keeps 3 * samples_per_step within 32 bits
    // (only very high sample rates need more than 3).
    const int64_t min_divisor = rate6 / (INT32_MAX / 3 + 1) + 1;
    int64_t low = (25 * min_divisor + 9) / 10;
    if (low < 3) low = 3;
    return num(low) + ".." + num(high);
}

namespace {

void load_tempo(Loader &l, Tokenizer &t) {
    SynthSong &s = l.s;
    SongInfo &info = l.r.info;
    const char *field = next_token(t, ":");
    const std::string kept = info.tempo != 0 ? "the tempo stays at " + num(info.tempo) : std::string("no tempo is set");
    if (field == nullptr) {
        loader_error(l, "tempo line has no value (write e.g. \"bpm:140\"); " + kept);
        return;
    }
    const int32_t B = read_number(field);
    warn_tempo_fields(l, field, t);
    const int32_t steps = step_length(s.sample_rate, B);
    if (steps == 0) {
        loader_error(l, "tempo " + num(B) + " is outside " + tempo_range(s.sample_rate) + "; " + kept);
        return;
    }
    s.samples_per_step = steps;
    s.echo_length = 3 * steps;
    info.tempo = B;
    info.tempo_line = l.line;
    if (l.instrument_seen && l.tempo_after_instrument == 0) l.tempo_after_instrument = l.line;
}

// ---- format ---------------------------------------------------------------------

// A line "format:N" (after any colons that open it), or null.
const char *format_value(const char *text) {
    while (*text == ':') ++text;
    if (std::strncmp(text, "format", 6) != 0) return nullptr;
    if (text[6] == '\0') return text + 6;
    return text[6] == ':' ? text + 7 : nullptr;
}

// The format applies to the whole text, so its line is found before any
// other is read; it must come before the first instrument line.
void read_format(Loader &l, const SongLines &lines) {
    int first_instrument = 0;
    for (int i = 0; i < lines.count; ++i) {
        const char *text = lines.line[i].text;
        if (text[0] == '#') continue;
        const char *head = text;
        while (*head == ':') ++head;
        if (head[0] == 'i' && first_instrument == 0) first_instrument = lines.line[i].number;
        const char *value = format_value(text);
        if (value == nullptr) continue;
        l.line = lines.line[i].number;
        SongInfo &info = l.r.info;
        if (info.format_line != 0) {
            loader_error(
                l,
                "a second format line; the format is set once, on line " + num(info.format_line) + ": remove this one");
            continue;
        }
        const bool known = std::strcmp(value, "1") == 0 || std::strcmp(value, "2") == 0;
        if (!known) {
            loader_error(l,
                         "format " + quoted(value) +
                             " is unknown: write \"format:2\" for note-off, modifiers and loop points, or "
                             "\"format:1\" (or no format line) for the original format");
            continue;
        }
        info.format_line = l.line;
        info.format = l.s.format = value[0] - '0';
        if (first_instrument != 0)
            loader_error(l,
                         "the format line must come before the first instrument line: move it above line " +
                             num(first_instrument));
    }
}

// ---- lines ----------------------------------------------------------------------

bool lower_equal(char c, char lower) { return c == lower || c == lower - 'a' + 'A'; }

// "BPM", "Bpm" or "bpm2": meant as a tempo, perhaps, but not one.
void warn_near_tempo(Loader &l, const char *head) {
    if (std::strlen(head) < 3 || !lower_equal(head[0], 'b') || !lower_equal(head[1], 'p') || !lower_equal(head[2], 'm'))
        return;
    loader_warning(l, "head " + quoted(head) + " is not a tempo line (the head must be exactly \"bpm\"); line ignored");
}

void load_line(Loader &l, char *text) {
    if (text[0] == '#') return;
    Tokenizer t{text};
    const char *head = next_token(t, ":");
    if (head == nullptr) return;  // only colons
    if (std::strcmp(head, "bpm") == 0) {
        load_tempo(l, t);
        return;
    }
    if (std::strcmp(head, "format") == 0) return;  // read before every other line
    switch (head[0]) {
    case 'i': load_instrument(l, head, t); break;
    case 'p': load_pattern(l, head, t); break;
    case 't': load_track(l, head, t); break;
    default:
        warn_near_tempo(l, head);
        if (!warn_hidden_head(l, head)) warn_head_defines_nothing(l, head);
        break;
    }
}

void load_lines(SynthSong &s, char *text, SongReport &r, InstrumentTiming timing) {
    const int lone_cr_line = compact_text(text);
    if (lone_cr_line != 0)
        report_warning(r, lone_cr_line,
                       "a carriage return without a line feed joins this line to the next; "
                       "end lines with line feeds");
    // The line table (16 kB) and the load state live on the heap, so a
    // loader called deep in a program's stack costs little of it.
    const auto lines = std::make_unique<SongLines>();
    split_lines(text, *lines);
    const auto l = std::make_unique<Loader>(s, r);
    l->render_instruments = timing == RENDER_WHILE_LOADING;
    read_format(*l, *lines);
    for (int i = 0; i < lines->count; ++i) {
        l->line = lines->line[i].number;
        load_line(*l, lines->line[i].text);
    }
    if (lines->first_ignored != 0)
        report_warning(r, lines->first_ignored,
                       "only the first " + num(MAX_SONG_LINES) +
                           " lines are read (blank lines aside); this line and the rest are ignored");
    build_instruments(*l);
    check_whole_song(s, r);
    if (timing == RENDER_WHILE_LOADING) check_song_traps(s, r);  // they read the rendered sound
}

}  // namespace

void loader_error(Loader &l, const std::string &message) { report_error(l.r, l.line, message); }
void loader_warning(Loader &l, const std::string &message) { report_warning(l.r, l.line, message); }
std::string num(int64_t v) { return std::to_string(v); }

bool has_inner_empty_field(const char *fields) {
    bool seen_field = false;
    int commas = 0;
    for (const char *p = fields; p != nullptr && *p != '\0'; ++p) {
        if (*p == ',') {
            ++commas;
            continue;
        }
        if (seen_field && commas >= 2) return true;
        seen_field = true;
        commas = 0;
    }
    return false;
}

int32_t head_number(Loader &l, const char *head, LineKind kind) {
    const NumberRead n = read_number_at(head + 1);
    if (head_without_number(head))
        loader_warning(l, "head " + quoted(head) + " is read as " + read_as(kind, 0));
    else if (n.has_digits && *n.end != '\0')
        loader_warning(l,
                       "head " + quoted(head) + " is read as " + read_as(kind, n.value) +
                           "; the characters after the number are ignored");
    return n.value;
}

bool channel_accepted(Loader &l, const char *head, int32_t n, const char *what) {
    if (n < 0 || n > LAST_CHANNEL) {
        loader_error(l, "channel " + num(n) + " is outside 1.." + num(LAST_CHANNEL) + "; " + what + " ignored");
        return false;
    }
    if (n == 0 && !head_without_number(head))  // "title" has had its warning
        loader_warning(l, std::string(what) + " for slot 0 never plays; channels are 1.." + num(LAST_CHANNEL));
    return true;
}

void load_song_text(SynthSong &s, char *text, SongReport &r, InstrumentTiming timing) {
    try {
        if (text == nullptr) {
            report_error(r, 0, "there is no song text");
            return;
        }
        load_lines(s, text, r, timing);
    } catch (const std::bad_alloc &) {
        report_error(r, 0, "not enough memory to load the song; loading stopped");
    }
}

int song_load(SynthSong &s, const char *text, SongReport *report) {
    if (text != nullptr) return song_load_bytes(s, text, std::strlen(text), report);
    SongReport local;
    SongReport &r = report != nullptr ? *report : local;
    r = SongReport{};
    report_error(r, 0, "there is no song text");
    return r.errors;
}
