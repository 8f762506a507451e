// SPDX-License-Identifier: MIT
// Format 2 cells with modifiers: a head (a note, "off", "0" or nothing)
// and modifiers joined with dots, "c4.vol40.echo1", one step in all. Each
// such cell becomes one StepEvent; its pattern cell holds the event's code.
#include <cstring>
#include <string>
#include <vector>

#include "lib/instrument/pitch_tables.hpp"
#include "lib/model/vocabulary.hpp"
#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"

namespace {

// Turns a pattern word with dots into one StepEvent and returns the code its pattern cell stores.
// load_step_cell cuts the word at its dots: read_head takes the first piece, and read_one_modifier
// parses, looks up and checks each later one before apply_modifier writes it into the event. All
// of them share one CellRead, so modifiers act from left to right on the same event. The first
// error sets its failed flag, which ends the loop and drops the event, so a cell is taken whole or
// plays as a rest. Songs of an older format get a warning from warn_newer_format_cell instead.
constexpr int MOST_VALUES = 3;                    // the most a modifier takes (.volV/T/N)
constexpr int32_t LONGEST_VOLUME_SLIDE = 100000;  // steps
constexpr int32_t LONGEST_GLIDE = 100000;         // steps
constexpr int32_t LONGEST_FILTER_SWEEP = 100000;  // steps

// Every modifier, for messages: ".vol, .sld, .echo, ... or .flt".
std::string modifier_list() {
    std::string list;
    const std::size_t n = std::size(MODIFIER_WORDS);
    for (std::size_t i = 0; i < n; ++i) {
        // The last word has i + 1 == n and is joined with " or ", so three words read ".a, .b or
        // .c".
        if (i > 0) list += i + 1 == n ? " or " : ", ";
        list += std::string(".") + MODIFIER_WORDS[i].spelling;
    }
    return list;
}

// A malformed text keeps the name and the values read before the fault, so read_one_modifier can
// still find the modifier and show how it is written. Unread values stay 0.
struct ModifierText {
    std::string name;  // the letters after the dot
    int count = 0;     // values after them
    int32_t value[MOST_VALUES] = {};
    bool well_formed = true;  // only letters, then signed integers separated by "/"
};

// Reads "vol40/8": letters, then values. A value is an optional sign and
// digits, in the 32-bit range; nothing may follow it but "/" and the next.
ModifierText read_modifier(const std::string &text) {
    ModifierText m;
    std::size_t i = 0;
    while (i < text.size() && text[i] >= 'a' && text[i] <= 'z') ++i;
    m.name = text.substr(0, i);
    while (i < text.size()) {
        // A fourth value stops here, before it could be stored past the end of value.
        if (m.count == MOST_VALUES) return m.well_formed = false, m;
        std::size_t j = i;
        if (text[j] == '-' || text[j] == '+') ++j;
        const std::size_t digits = j;
        // The digit loop stops as soon as v passes INT32_MAX, so the 64-bit v cannot overflow
        // however many digits follow. The sign is applied afterwards, which makes the range
        // symmetric: -2147483648 is malformed, -2147483647 is not.
        int64_t v = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && v <= INT32_MAX) v = v * 10 + (text[j++] - '0');
        // No digit where a value should be, as in "vol-" or "vol/8", or a value that is too large.
        if (j == digits || v > INT32_MAX) return m.well_formed = false, m;
        m.value[m.count++] = static_cast<int32_t>(text[i] == '-' ? -v : v);
        if (j == text.size()) break;
        // Rejects "vol40x" and also "vol40/", where a slash promises a value that does not come.
        // In "vol40/8" the slash is at 5, so i moves to 6 and the next pass reads 8.
        if (text[j] != '/' || j + 1 == text.size()) return m.well_formed = false, m;
        i = j + 1;
    }
    return m;
}

// State of one cell while it is read. The seen flags run parallel to MODIFIER_WORDS, one for each
// entry.
struct CellRead {
    Loader &l;
    int32_t pattern;
    const char *word;  // the whole cell, for messages
    StepEvent event;
    bool failed = false;
    bool seen[std::size(MODIFIER_WORDS)] = {};
};

// Reporting does not unwind anything: callers return right after it, and load_step_cell looks at
// failed before the next modifier and before storing the event.
void cell_error(CellRead &c, const std::string &what) {
    loader_error(c.l, quoted(c.word) + " in pattern " + num(c.pattern) + ": " + what + "; the cell plays as a rest");
    c.failed = true;
}

// The head: what the cell starts with, before its first dot.
void read_head(CellRead &c, const std::string &head) {
    // Modifiers without a note are allowed, so the event's head keeps its initial value and no
    // error is raised.
    if (head.empty() || head == "0") return;
    const int32_t code = note_lookup(c.l.s, head.c_str());
    if (code > 0 || code == CMD_OFF) {
        c.event.head = code;
        return;
    }
    // The lookup knows this word, but as something other than a note or "off". Code 0, below,
    // means it knows no such word.
    if (code != 0) {
        cell_error(c,
                   quoted(head.c_str()) +
                       " cannot carry modifiers; join its modifier to a note or 0 instead (as in \"0.echo1\")");
        return;
    }
    cell_error(c, quoted(head.c_str()) + " is no note; a cell begins with a note (c1..b6), off, 0 or nothing");
}

void apply_volume(CellRead &c, const ModifierText &m) {
    StepEvent &e = c.event;
    // A later .vol replaces an earlier one entirely: ".vol40.vol0/16" keeps the slide and drops
    // the 40, because its flag is cleared here.
    e.parts &= static_cast<uint16_t>(~(EVENT_VOLUME | EVENT_VOLUME_SLIDE));
    if (m.count != 2) {  // .volV and .volV/T/N set V first
        e.parts |= EVENT_VOLUME;
        e.volume = m.value[0];
    }
    if (m.count == 1) return;
    // The last value is the step count and the one before it the target, for both slide forms.
    // ".vol0/100/16" gives volume 0, volume_to 100 and 16 steps; ".vol0/16" gives volume_to 0 and
    // 16 steps with no start volume.
    const int32_t steps = m.value[m.count - 1];
    if (steps < 1 || steps > LONGEST_VOLUME_SLIDE) {
        cell_error(c,
                   "a volume slide takes 1.." + num(LONGEST_VOLUME_SLIDE) + " steps, not " + num(steps) +
                       " (\".vol0/16\": to 0 % over 16 steps)");
        return;
    }
    e.parts |= EVENT_VOLUME_SLIDE;
    e.volume_to = m.value[m.count - 2];
    e.volume_steps = steps;
}

// A filter percent as the instrument line's F gives it: (F * 255) / 100,
// saturated to 32 bits.
int32_t filter_from_percent(int32_t v) {
    // The product needs 64 bits, since a large v times 255 does not fit 32. Division truncates
    // toward zero: 50 gives 12750 / 100 = 127, and 90 gives 229.
    const int64_t amount = int64_t{v} * 255 / 100;
    return amount > INT32_MAX ? INT32_MAX : amount < INT32_MIN ? INT32_MIN : static_cast<int32_t>(amount);
}

void apply_filter(CellRead &c, const ModifierText &m) {
    StepEvent &e = c.event;
    // Cleared for the same reason as in apply_volume: the last .flt counts as a whole.
    // ".flt10/90/8" then sets filter 25, filter_to 229 and 8 steps.
    e.parts &= static_cast<uint16_t>(~(EVENT_FILTER | EVENT_FILTER_SWEEP));
    if (m.count != 2) {  // .fltF and .fltF/T/N set F first
        e.parts |= EVENT_FILTER;
        e.filter = filter_from_percent(m.value[0]);
    }
    if (m.count == 1) return;
    const int32_t steps = m.value[m.count - 1];
    if (steps < 1 || steps > LONGEST_FILTER_SWEEP) {
        cell_error(c,
                   "a filter sweep takes 1.." + num(LONGEST_FILTER_SWEEP) + " steps, not " + num(steps) +
                       " (\".flt90/8\": to 90 % over 8 steps)");
        return;
    }
    e.parts |= EVENT_FILTER_SWEEP;
    e.filter_to = filter_from_percent(m.value[m.count - 2]);
    e.filter_steps = steps;
}

// Glide and legato move a note: the cell must begin with it.
bool has_note_head(CellRead &c, const char *modifier, const char *example) {
    // read_head has run before any modifier, so the head is final here and a positive one is a
    // note.
    if (c.event.head > 0) return true;
    cell_error(
        c,
        std::string(".") + modifier + " needs the note it goes to at the head of the cell, as in \"" + example + "\"");
    return false;
}

void apply_glide(CellRead &c, const ModifierText &m) {
    if (!has_note_head(c, "glide", "c5.glide4")) return;
    const int32_t steps = m.value[0];
    if (steps < 1 || steps > LONGEST_GLIDE) {
        cell_error(c,
                   "a glide takes 1.." + num(LONGEST_GLIDE) + " steps, not " + num(steps) +
                       " (\"c5.glide4\": to c5 over 4 steps)");
        return;
    }
    pitch_tables_build(c.l.s);
    // Glide and legato exclude each other, so each clears the other's flag and the later one in
    // the cell wins. This passes without the "twice" warning, which compares a modifier only with
    // itself.
    c.event.parts = static_cast<uint16_t>((c.event.parts & ~EVENT_LEGATO) | EVENT_GLIDE);
    c.event.glide_steps = steps;
}

void apply_legato(CellRead &c) {
    if (!has_note_head(c, "leg", "c5.leg")) return;
    pitch_tables_build(c.l.s);
    c.event.parts = static_cast<uint16_t>((c.event.parts & ~EVENT_GLIDE) | EVENT_LEGATO);
}

void apply_vibrato(CellRead &c, const ModifierText &m) {
    StepEvent &e = c.event;
    // Ending vibrato is itself an event: the flag is set along with table 0, so the cell is stored
    // and not mistaken for one that leaves vibrato alone.
    if (m.count == 1 && m.value[0] == 0) {  // .vib0: none
        e.parts |= EVENT_VIBRATO;
        e.vibrato_table = 0;
        return;
    }
    const int32_t depth = m.value[0];
    const int32_t rate = m.count == 2 ? m.value[1] : 0;
    // A lone nonzero depth such as ".vib20" is refused here by the count. Only a depth within
    // range gets as far as vibrato_table_for.
    if (m.count != 2 || depth < 1 || depth > VIBRATO_MOST_DEPTH || rate < 1 || rate > VIBRATO_MOST_RATE) {
        cell_error(c,
                   "a vibrato is its depth in cents (1.." + num(VIBRATO_MOST_DEPTH) + ") and its cycles per " +
                       num(VIBRATO_STEPS) + " steps (1.." + num(VIBRATO_MOST_RATE) +
                       "): write \".vib20/11\", or \".vib0\" to end it");
        return;
    }
    e.parts |= EVENT_VIBRATO;
    e.vibrato_table = vibrato_table_for(c.l.s, depth);
    e.vibrato_rate = rate;
}

void apply_arpeggio(CellRead &c, const ModifierText &m) {
    StepEvent &e = c.event;
    const int32_t first = m.value[0];
    // ".arp4" reads as 4 and 0. ".arp0" gives two zeros but still sets the flag, so that the end
    // of an arpeggio is stored.
    const int32_t second = m.count == 2 ? m.value[1] : 0;
    if (first < 0 || first > ARPEGGIO_MOST || second < 0 || second > ARPEGGIO_MOST) {
        cell_error(c,
                   "an arpeggio's intervals are 0.." + num(ARPEGGIO_MOST) +
                       " semitones above the note: write \".arp4/7\" (major), \".arp3/7\" (minor) or "
                       "\".arp0\" to end it");
        return;
    }
    pitch_tables_build(c.l.s);
    e.parts |= EVENT_ARPEGGIO;
    e.arpeggio[0] = first;
    e.arpeggio[1] = second;
}

// Relies on read_one_modifier having checked the number of values. Each case sets its part flag
// only after its own range check.
void apply_modifier(CellRead &c, const ModifierWord &w, const ModifierText &m) {
    StepEvent &e = c.event;
    switch (w.modifier) {
    case MOD_VOLUME: apply_volume(c, m); break;
    case MOD_SLIDE:
        e.parts |= EVENT_SLIDE;
        e.slide = m.value[0];
        break;
    case MOD_ECHO:
        if (m.value[0] != 0 && m.value[0] != 1) {
            cell_error(c, "echo is switched with .echo1 (on) or .echo0 (off), not .echo" + num(m.value[0]));
            return;
        }
        // The flag says that the cell switches echo at all, and echo_on says which way, so
        // ".echo0" differs from a cell without .echo.
        e.parts |= EVENT_ECHO;
        e.echo_on = static_cast<uint8_t>(m.value[0]);
        break;
    case MOD_STOP: e.parts |= EVENT_STOP; break;
    case MOD_TEMPO: {
        const int32_t steps = step_length(c.l.s.sample_rate, m.value[0]);
        // A step length of 0 stands for a tempo that cannot be used at this sample rate.
        if (steps == 0) {
            cell_error(c, "tempo " + num(m.value[0]) + " is outside " + tempo_range(c.l.s.sample_rate));
            return;
        }
        e.parts |= EVENT_TEMPO;
        e.samples_per_step = steps;
        break;
    }
    case MOD_GLIDE: apply_glide(c, m); break;
    case MOD_LEGATO: apply_legato(c); break;
    case MOD_VIBRATO: apply_vibrato(c, m); break;
    case MOD_ARPEGGIO: apply_arpeggio(c, m); break;
    case MOD_FILTER: apply_filter(c, m); break;
    }
}

// How a modifier is written, for a message: ".vol40, .vol40/8 or .vol0/100/16".
std::string how_written(const ModifierWord &w) {
    switch (w.modifier) {
    case MOD_VOLUME: return "\".vol40\" (40 %), \".vol0/16\" (to 0 % over 16 steps) or \".vol0/100/16\"";
    case MOD_SLIDE: return "\".sld100\"";
    case MOD_ECHO: return "\".echo1\" or \".echo0\"";
    case MOD_STOP: return "\".stop\"";
    case MOD_TEMPO: return "\".bpm160\"";
    case MOD_GLIDE: return "\"c5.glide4\" (to c5 over 4 steps)";
    case MOD_LEGATO: return "\"c5.leg\"";
    case MOD_VIBRATO: return "\".vib20/11\" (20 cents, 11 cycles per 16 steps) or \".vib0\"";
    case MOD_ARPEGGIO: return "\".arp4/7\" (the note, 4 and 7 semitones above) or \".arp0\"";
    case MOD_FILTER: return "\".flt50\" (50 %), \".flt90/8\" (to 90 % over 8 steps) or \".flt10/90/8\"";
    }
    // Reached only by a value without a case above. A new modifier needs a case here and in
    // apply_modifier.
    return "";
}

void read_one_modifier(CellRead &c, const std::string &text) {
    if (text.empty()) {
        cell_error(c, "an empty modifier (two dots in a row, or a dot at the end)");
        return;
    }
    const ModifierText m = read_modifier(text);
    const ModifierWord *w = find_modifier_word(m.name, c.l.s.format);
    // The name is judged before the form, so a known modifier with bad values gets its own
    // examples, and an unknown one gets the whole list.
    if (w == nullptr) {
        cell_error(c, quoted(("." + text).c_str()) + " is no modifier; modifiers are " + modifier_list());
        return;
    }
    if (!m.well_formed || m.count < w->min_values || m.count > w->max_values) {
        cell_error(
            c, quoted(("." + text).c_str()) + " is not how ." + w->spelling + " is written; write " + how_written(*w));
        return;
    }
    // The subtraction is valid only while find_modifier_word returns a pointer into MODIFIER_WORDS
    // itself, not into a copy.
    const std::size_t at = static_cast<std::size_t>(w - MODIFIER_WORDS);
    if (c.seen[at])
        loader_warning(c.l,
                       quoted(c.word) + " in pattern " + num(c.pattern) + " gives ." + w->spelling +
                           " twice; the last one counts");
    c.seen[at] = true;
    apply_modifier(c, *w, m);
}

void warn_off_with_others(CellRead &c) {
    if (c.event.head != CMD_OFF) return;
    if ((c.event.parts & ~(EVENT_VOLUME | EVENT_VOLUME_SLIDE)) == 0) return;
    loader_warning(c.l,
                   quoted(c.word) + " in pattern " + num(c.pattern) +
                       ": \"off\" ends a note; only .vol goes with it as a rule (the other modifiers still apply)");
}

// A word whose first dot is followed by a modifier of format 2: "c4.vol40",
// not "0.5".
bool names_a_modifier(const char *word) {
    const char *dot = std::strchr(word, '.');
    if (dot == nullptr) return false;
    // Only the name is used, so it does not matter that "vol40.echo1" as a whole is malformed at
    // its second dot. The lookup goes by the newest format because the song's own may not have the
    // modifier.
    return find_modifier_word(read_modifier(dot + 1).name, NEWEST_FORMAT) != nullptr;
}

}  // namespace

int32_t load_step_cell(Loader &l, int32_t pattern, const char *word) {
    CellRead c{l, pattern, word, StepEvent{}};
    const std::string text = word;
    const std::size_t dot = text.find('.');
    read_head(c, text.substr(0, dot));
    // For "c4.vol40.echo1", at is 2 and next is 8, which cuts out "vol40"; then at is 8 and next
    // is npos, which leaves "echo1". A dot at the end yields an empty piece, which
    // read_one_modifier reports.
    for (std::size_t at = dot; !c.failed && at != std::string::npos;) {
        const std::size_t next = text.find('.', at + 1);
        read_one_modifier(c, text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    if (c.failed) return 0;
    warn_off_with_others(c);
    if (c.event.parts == 0) return c.event.head;  // nothing joined to it after all
    if (l.s.events.size() >= static_cast<std::size_t>(MAX_EVENTS))
        return c.event.head;  // cannot happen: one per cell read
    // Set only once the cell is accepted, so a failed cell with .bpm does not mark the song as
    // changing tempo.
    if (c.event.parts & EVENT_TEMPO) l.s.tempo_changes = true;
    l.s.events.push_back(c.event);
    // Codes count down from EVENT_CODE_FIRST: event 0 gets that code itself, event 1 one less. The
    // event's index is therefore EVENT_CODE_FIRST minus the code.
    return EVENT_CODE_FIRST - static_cast<int32_t>(l.s.events.size() - 1);
}

bool is_step_cell(const char *word) { return std::strchr(word, '.') != nullptr; }

bool warn_newer_format_cell(Loader &l, int32_t pattern, const char *word) {
    if (l.s.format >= FORMAT_2) return false;
    // True for a word that format 2 knows and the song's format does not.
    const bool off = pattern_word_index(word, FORMAT_2) >= 0 && pattern_word_index(word, l.s.format) < 0;
    if (!off && !names_a_modifier(word)) return false;
    const std::string what = off ? "a note-off" : "a cell with modifiers";
    loader_warning(l,
                   quoted(word) + " in pattern " + num(pattern) + " is " + what +
                       " only in songs with a \"format:2\" line; without it, it plays as a rest");
    return true;
}
