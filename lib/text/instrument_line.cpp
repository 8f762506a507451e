// SPDX-License-Identifier: MIT
// Instrument lines: "iN:W,A,D,S,R,M[,P[,Q[,F]]]", in a format 2 song
// followed by named options ("duty25", "vol60"). A line is checked when
// it is read; its buffers and rendering come after the last line, once per
// channel, sized for the tempo then in force.
#include <new>
#include <string>
#include <vector>

#include "lib/instrument/smooth_levels.hpp"
#include "lib/model/vocabulary.hpp"
#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"
#include "lib/text/number.hpp"

namespace {

// Pan = Q * this, truncated. The double with bit pattern 0x4004666666666667,
// one step above the double nearest 2.55, so that 100 % gives 255 (the
// nearest double gives 254) and every Q in -100000..100000 gives
// (Q * 255) / 100 exactly.
constexpr double PAN_FACTOR = 2.5500000000000003;

// A wave as a message names it: "kantti (square)".
std::string wave_words(int wave) {
    const WaveWord &w = *wave_word(wave);
    return std::string(w.spelling) + " (" + w.english + ")";
}

// The waves a song can name, for a message: "kantti, sini, saha and kohina".
std::string wave_list() {
    std::vector<const char *> words;
    for (const WaveWord &w : WAVE_WORDS)
        if (w.format <= ORIGINAL_FORMAT) words.push_back(w.spelling);
    return word_list(words, "and");
}

// The number fields after W, in their order on the line.
enum Field { A, D, S, R, M, P, Q, F, NUMBER_FIELDS };
constexpr int REQUIRED_NUMBERS = M + 1;  // A to M
const char *const FIELD_NAMES[NUMBER_FIELDS] = {"A", "D", "S", "R", "M", "P", "Q", "F"};
const char *const LENGTH_NAMES[R + 1] = {"attack", "decay", "sustain", "release"};
const char *const FIELD_WORDS[NUMBER_FIELDS] = {"attack",    "decay",       "sustain", "release",
                                                "ring rate", "pitch slide", "pan",     "filter"};

struct InstrumentFields {
    const char *wave = nullptr;
    int32_t value[NUMBER_FIELDS] = {};
    const char *text[NUMBER_FIELDS] = {};  // each number as written
    int numbers = 0;                       // number fields present
    int extra = 0;                         // fields after F
    std::vector<std::string> options;      // format 2: fields that begin with a letter, "duty25"
    const char *after_option = nullptr;    // the first number field after an option
};

bool begins_with_letter(const char *field) {
    return (*field >= 'a' && *field <= 'z') || (*field >= 'A' && *field <= 'Z');
}

// In a format 2 song a field that begins with a letter is a named option;
// the first ends the positional fields.
InstrumentFields read_fields(Tokenizer &t, bool options) {
    InstrumentFields f;
    f.wave = next_token(t, ",");
    if (f.wave == nullptr) return f;
    const char *token = nullptr;
    while ((token = next_token(t, ",")) != nullptr) {
        if (options && begins_with_letter(token)) {
            f.options.emplace_back(token);
        } else if (!f.options.empty()) {
            if (f.after_option == nullptr) f.after_option = token;
        } else if (f.numbers < NUMBER_FIELDS) {
            f.text[f.numbers] = token;
            f.value[f.numbers++] = read_number(token);
        } else {
            ++f.extra;
        }
    }
    return f;
}

// The options: "dutyN", "volN" and "declickN", N a whole number, and "smooth".
struct OptionValue {
    bool known = false;
    bool has_value = false;
    int32_t value = 0;
};

OptionValue option_value(const std::string &field, const char *name) {
    OptionValue v;
    const std::string prefix = name;
    if (field.compare(0, prefix.size(), prefix) != 0) return v;
    v.known = true;
    const std::string digits = field.substr(prefix.size());
    if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return v;
    v.has_value = true;
    v.value = std::stoi(digits);
    return v;
}

constexpr int32_t MOST_START_VOLUME = 1000;  // percent
constexpr int32_t MOST_DECLICK = 4410;       // samples: 100 ms at 44100 Hz

void apply_option(Loader &l, int32_t n, int wave, const std::string &field) {
    ChannelSetup &c = l.s.channels[n];
    const std::string where = "option " + quoted(field.c_str()) + " of the instrument line for channel " + num(n);
    if (const OptionValue duty = option_value(field, "duty"); duty.known) {
        if (!duty.has_value || duty.value < 1 || duty.value > 99) {
            loader_error(l, where + ": the pulse width is 1..99 % of the period, as in \"duty25\"; option ignored");
            return;
        }
        if (wave != WAVE_SQUARE) {
            loader_warning(l, where + ": a pulse width shapes only the square (kantti); ignored");
            return;
        }
        c.duty = duty.value;
        return;
    }
    if (const OptionValue volume = option_value(field, "vol"); volume.known) {
        if (!volume.has_value || volume.value > MOST_START_VOLUME) {
            loader_error(l,
                         where + ": the volume at the start is 0.." + num(MOST_START_VOLUME) +
                             " %, as in \"vol60\"; option ignored");
            return;
        }
        c.start_volume = volume.value * 255 / 100;
        return;
    }
    if (const OptionValue ramp = option_value(field, "declick"); ramp.known) {
        if (!ramp.has_value || ramp.value < 1 || ramp.value > MOST_DECLICK) {
            loader_error(l,
                         where + ": the de-click ramp is 1.." + num(MOST_DECLICK) +
                             " samples, as in \"declick64\"; option ignored");
            return;
        }
        c.declick = ramp.value;
        return;
    }
    if (field.compare(0, 6, "smooth") == 0) {
        if (field != "smooth") {
            loader_error(l, where + ": smooth playback takes no number; write \"smooth\"; option ignored");
            return;
        }
        c.smooth = true;
        return;
    }
    loader_error(l,
                 where +
                     " is no option; the options are dutyN (the square's pulse width, %), volN (the "
                     "channel's volume at the start, %), declickN (a ramp of N samples where a note is "
                     "cut) and smooth (band-limited, interpolated playback); option ignored");
}

// Each line sets its channel's options afresh: an option not given has
// its default.
void apply_options(Loader &l, int32_t n, int wave, const InstrumentFields &f) {
    l.s.channels[n].duty = 0;
    l.s.channels[n].start_volume = 255;
    l.s.channels[n].declick = 0;
    l.s.channels[n].smooth = false;
    for (const std::string &option : f.options) apply_option(l, n, wave, option);
    if (f.after_option != nullptr)
        loader_error(l,
                     "instrument line for channel " + num(n) + ": " + quoted(f.after_option) +
                         " comes after an option; the options come after every number field; field ignored");
}

bool fields_complete(Loader &l, int32_t n, const InstrumentFields &f) {
    if (f.wave != nullptr && f.numbers >= REQUIRED_NUMBERS) return true;
    const std::string where = "instrument line for channel " + num(n);
    const std::string needs = " (it needs a wave name and A, D, S, R, M); line ignored";
    if (f.wave == nullptr)
        loader_error(l, where + " has no fields" + needs);
    else if (f.numbers == 0)
        loader_error(l, where + " ends after the wave name" + needs);
    else
        loader_error(l, where + " ends after " + FIELD_NAMES[f.numbers - 1] + needs);
    return false;
}

// inst_length: A + D + S + R + 1, in 64 bits so no sum overflows.
int64_t played_length(int64_t a, int64_t d, int64_t s, int64_t r) { return a + d + s + r + 1; }

bool lengths_accepted(Loader &l, int32_t n, const InstrumentFields &f) {
    for (int i = A; i <= R; ++i) {
        if (f.value[i] >= 0) continue;
        loader_error(l,
                     "instrument for channel " + num(n) + " has a negative " + LENGTH_NAMES[i] + " length (" +
                         FIELD_NAMES[i] + " " + num(f.value[i]) + "); line ignored");
        return false;
    }
    const int64_t length = played_length(f.value[A], f.value[D], f.value[S], f.value[R]);
    if (length <= MAX_INSTRUMENT_SAMPLES) return true;
    loader_error(l,
                 "instrument for channel " + num(n) + " is " + num(length) +
                     " samples long (A + D + S + R + 1), over the limit of " + num(MAX_INSTRUMENT_SAMPLES) +
                     "; shorten A, D, S or R; line ignored");
    return false;
}

// A known wave name, or the wave of the instrument line before; the first
// instrument line has none to keep and gets the square.
int resolve_wave(Loader &l, const char *name) {
    if (const WaveWord *w = find_wave_word(name, ORIGINAL_FORMAT)) return w->wave;
    if (l.have_wave) {
        loader_warning(l,
                       "unknown wave " + quoted(name) + "; the wave of the instrument line before, " +
                           wave_words(l.last_wave) + ", is kept");
        return l.last_wave;
    }
    loader_error(l,
                 "unknown wave " + quoted(name) + " on the first instrument line; using " + wave_words(WAVE_SQUARE) +
                     "; the waves are " + wave_list());
    return WAVE_SQUARE;
}

int32_t saturate32(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Truncated towards zero and saturated: a pan of a billion percent is no
// reason for an out-of-range conversion.
int32_t truncate32(double v) {
    if (v >= 2147483648.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Q and F are percent, not limited: outside 0..100 they are used as they
// are, with a warning.
void set_pan_and_filter(Loader &l, int32_t n, const InstrumentFields &f) {
    ChannelSetup &c = l.s.channels[n];
    if (f.numbers > Q) {
        c.pan = truncate32(static_cast<double>(f.value[Q]) * PAN_FACTOR);
        if (f.value[Q] < 0 || f.value[Q] > 100)
            loader_warning(l, "pan " + num(f.value[Q]) + " is outside 0..100 (left..right); it is used as it is");
    }
    if (f.numbers > F) {
        c.filter = saturate32(int64_t{f.value[F]} * 255 / 100);
        if (f.value[F] < 0 || f.value[F] > 100)
            loader_warning(l, "filter " + num(f.value[F]) + " is outside 0..100; it is used as it is");
        warn_silencing_filter(l, f.value[F]);
    }
}

// Every number field with stray characters or none: "0.1" reads as 0.
void warn_stray_numbers(Loader &l, int32_t n, const InstrumentFields &f) {
    for (int i = 0; i < f.numbers; ++i)
        warn_stray_number(l, f.text[i],
                          std::string("the ") + FIELD_WORDS[i] + " " + FIELD_NAMES[i] + " of instrument " + num(n),
                          i == Q || i == F);
}

void record(Loader &l, int32_t n, int wave, const InstrumentFields &f) {
    const int32_t slide = f.numbers > P ? f.value[P] : 0;
    PendingInstrument &p = l.instruments[n];
    p = {true, l.line, wave, f.value[A], f.value[D], f.value[S], f.value[R], f.value[M], slide, l.s.echo_length};
    InstrumentInfo &i = l.r.info.instruments[n];
    i = {true, l.line, wave, f.value[A], f.value[D], f.value[S], f.value[R], f.value[M], slide};
}

// A fresh, zeroed buffer: inst_length entries, and one more when A and R
// are both 0 (the renderer counts each as 1 and writes D + S + 2 samples;
// the last is never played). Playbacks give the channel an echo line of
// the final tempo's length. False, with the channel left silent, when
// memory runs out.
bool allocate(Loader &l, int j, const PendingInstrument &p) {
    ChannelSetup &c = l.s.channels[j];
    const int64_t length = played_length(p.A, p.D, p.S, p.R);
    const int64_t room = length + (p.A == 0 && p.R == 0 ? 1 : 0);
    try {
        std::vector<int32_t> samples(static_cast<std::size_t>(room), 0);
        c.inst_samples.swap(samples);
        c.has_instrument_line = true;
    } catch (const std::bad_alloc &) {
        c.has_instrument_line = false;
        c.inst_samples.clear();
        c.inst_length = 0;
        report_error(l.r, p.line,
                     "not enough memory for the instrument of channel " + num(j) + " (" + num(room) +
                         " samples); the channel plays silence");
        return false;
    }
    c.inst_length = static_cast<int32_t>(length);
    c.attack_samples = p.A;
    c.release_samples = p.R;
    c.smooth_samples.clear();  // made once the instrument is rendered
    return true;
}

void make_smooth_levels(Loader &l, int j, const PendingInstrument &p) {
    ChannelSetup &c = l.s.channels[j];
    if (smooth_levels_build(c)) return;
    report_error(l.r, p.line,
                 "not enough memory for the smooth levels of channel " + num(j) + " (" +
                     num(smooth_levels_entries(c.inst_length)) +
                     " samples); the channel plays its instrument without \"smooth\"");
}

}  // namespace

void load_instrument(Loader &l, const char *head, Tokenizer &t) {
    const int32_t n = head_number(l, head, INSTRUMENT_LINE);
    if (!channel_accepted(l, head, n, "instrument line")) return;
    const bool empty_field = has_inner_empty_field(t.rest);
    const InstrumentFields f = read_fields(t, l.s.format >= FORMAT_2);
    if (!fields_complete(l, n, f) || !lengths_accepted(l, n, f)) return;
    const int wave = resolve_wave(l, f.wave);
    l.have_wave = true;
    l.last_wave = wave;
    l.instrument_seen = true;
    warn_stray_numbers(l, n, f);
    warn_redefinition(l, "the instrument of channel " + num(n), l.instruments[n].pending ? l.instruments[n].line : 0,
                      "a channel plays its last instrument line; the earlier one is never heard");
    set_pan_and_filter(l, n, f);
    apply_options(l, n, wave, f);
    record(l, n, wave, f);
    if (empty_field)
        loader_warning(l,
                       "an empty field (two commas in a row) is no field: the values after it "
                       "move up one place");
    if (f.extra > 0)
        loader_warning(l, num(f.extra) + (f.extra == 1 ? " field" : " fields") + " after F (the filter) ignored");
}

void build_instruments(Loader &l) {
    int resized = 0;  // instruments read under another tempo than the final one
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const PendingInstrument &p = l.instruments[j];
        if (!p.pending) continue;
        if (p.echo_length != l.s.echo_length) ++resized;
        if (!allocate(l, j, p) || !l.render_instruments) continue;
        instrument_render(l.s, j, p.wave, p.A, p.D, p.S, p.R, p.M, p.P);
        make_smooth_levels(l, j, p);
    }
    const SongInfo &info = l.r.info;
    if (resized > 0) {
        report_error(l.r, info.tempo_line,
                     "this tempo line comes after instrument lines: " + num(resized) +
                         (resized == 1 ? " echo buffer was" : " echo buffers were") +
                         " resized to it; put the tempo line before the instruments");
    } else if (l.tempo_after_instrument != 0) {
        report_warning(l.r, l.tempo_after_instrument,
                       "tempo line after instrument lines; put the tempo line before the instruments");
    }
}
