// SPDX-License-Identifier: MIT
#include "tools/cli/args.hpp"

#include <cstring>

#include "lib/play/playback.hpp"
#include "tools/cli/console.hpp"

namespace {

// The most seconds an option may name: far beyond any render, small
// enough that frames never overflow 64 bits.
constexpr uint64_t MAX_WHOLE_SECONDS = 1000000000;
// At most nine decimals keep the fraction below 1000000000, so multiplying it by the sample rate
// stays well inside 64 bits.
constexpr int MAX_DECIMALS = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A field after a colon: two digits, 00..59.
bool sixty_field(const char *p, uint64_t &value) {
    // The second character is read only when the first is a digit, so a text that ends early is
    // never read past its null.
    if (!is_digit(p[0]) || !is_digit(p[1])) return false;
    value = static_cast<uint64_t>(p[0] - '0') * 10 + static_cast<uint64_t>(p[1] - '0');
    return value < 60;
}

}  // namespace

ArgReader arg_reader(int argc, char **argv, int first) {
    ArgReader r;
    r.argc = argc;
    r.argv = argv;
    r.next = first;
    return r;
}

bool next_arg(ArgReader &r, Arg &a) {
    while (r.next < r.argc) {
        const char *t = r.argv[r.next++];
        a = Arg{};
        a.text = t;
        // Once "--" has been seen, even "-x" comes back as a positional argument.
        if (r.options_done || t[0] != '-' || t[1] == '\0') return true;
        if (std::strcmp(t, "--") == 0) {
            r.options_done = true;
            continue;
        }
        a.is_option = true;
        if (t[1] == '-') {
            a.is_long = true;
            a.name = t + 2;
            const char *eq = std::strchr(a.name, '=');
            // The name is not cut at the "=", so it must be compared by this length: "--from=3"
            // gives 4.
            a.name_length = static_cast<int>(eq ? eq - a.name : static_cast<long>(std::strlen(a.name)));
            if (eq) a.inline_value = eq + 1;
        } else {
            a.name = t + 1;
            a.name_length = 1;
            // Short options are never bundled: "-ab" is option a with the value "b".
            if (t[2] != '\0') a.inline_value = t + 2;
        }
        return true;
    }
    return false;
}

bool arg_is(const Arg &a, char short_name, const char *long_name) {
    if (!a.is_option) return false;
    if (!a.is_long) return short_name != 0 && a.name[0] == short_name;
    // Equal lengths are required first, so neither a prefix nor a longer name matches.
    return long_name && std::strlen(long_name) == static_cast<size_t>(a.name_length) &&
        std::strncmp(a.name, long_name, static_cast<size_t>(a.name_length)) == 0;
}

const char *arg_value(ArgReader &r, const Arg &a, const char *command) {
    if (a.inline_value) return a.inline_value;
    // Taken as it stands, even when it begins with a dash, and stepped over so that next_arg does
    // not return it again.
    if (r.next < r.argc) return r.argv[r.next++];
    report_error("%s: option %s needs a value (see \"songtool %s --help\")", command, a.text, command);
    return nullptr;
}

bool arg_has_stray_value(const Arg &a, const char *command) {
    // "--to-end=" counts as well: its inline value is empty but not null.
    if (!a.inline_value) return false;
    report_error("%s: option %s takes no value", command, a.text);
    return true;
}

void report_unknown_option(const Arg &a, const char *command) {
    report_error("%s: unknown option %s (see \"songtool %s --help\")", command, a.text, command);
}

bool parse_count(const char *text, uint64_t max, uint64_t &out) {
    if (!is_digit(*text)) return false;
    uint64_t v = 0;
    for (; is_digit(*text); ++text) {
        const uint64_t d = static_cast<uint64_t>(*text - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    if (*text != '\0') return false;
    // Stored only after the whole text has passed, so a failed parse leaves the caller's value
    // alone.
    out = v;
    return true;
}

bool parse_seconds(const char *text, uint64_t &frames) {
    uint64_t whole = 0;
    const char *p = text;
    // ".5" is accepted here; an empty text or a lone "." is not.
    if (!is_digit(*p) && !(*p == '.' && is_digit(p[1]))) return false;
    for (; is_digit(*p); ++p) {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so the next multiplication by ten cannot overflow.
        if (whole > MAX_WHOLE_SECONDS) return false;
    }
    // The decimals are held as fraction / scale: "0.5" gives 5 and 10, hence (5 * 44100 + 5) / 10
    // = 22050 frames.
    uint64_t fraction = 0, scale = 1;
    if (*p == '.') {
        ++p;
        if (!is_digit(*p)) return false;
        for (int n = 0; is_digit(*p); ++p, ++n) {
            // A tenth decimal is refused rather than dropped, even if it is a zero.
            if (n == MAX_DECIMALS) return false;
            fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
            scale *= 10;
        }
    }
    if (*p != '\0') return false;
    // Integer arithmetic so "0.1" is exactly 4410 frames; halves round up.
    frames = whole * PLAYER_SAMPLE_RATE + (fraction * PLAYER_SAMPLE_RATE + scale / 2) / scale;
    return true;
}

bool parse_time(const char *text, uint64_t &frames) {
    const char *colon = std::strchr(text, ':');
    if (!colon) return parse_seconds(text, frames);
    // The leading hours or minutes: a whole number before the first colon.
    uint64_t whole = 0;
    const char *p = text;
    if (!is_digit(*p)) return false;
    for (; is_digit(*p); ++p) {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        // It is not yet known whether these are hours or minutes, so the tighter limit for hours
        // holds for both.
        if (whole > MAX_WHOLE_SECONDS / 3600) return false;
    }
    if (p != colon) return false;
    // Then "mm:" when there are two colons, and "ss" with its decimals.
    uint64_t field = 0;
    if (std::strchr(colon + 1, ':')) {
        // colon[3] is read only after two digits were found before it, so it is at worst the
        // terminating null.
        if (!sixty_field(colon + 1, field) || colon[3] != ':') return false;
        // From here whole counts minutes: "1:02:03.04" gives 62, and 62 * 60 * 44100 + 134064 =
        // 164186064 frames.
        whole = whole * 60 + field;
        colon += 3;
    }
    if (!sixty_field(colon + 1, field)) return false;
    const char *seconds = colon + 1;
    // Refuses a third digit, as in "1:005", and a third colon; parse_seconds then checks the
    // decimals.
    if (seconds[2] != '\0' && seconds[2] != '.') return false;
    uint64_t part = 0;
    if (!parse_seconds(seconds, part)) return false;
    frames = whole * 60 * PLAYER_SAMPLE_RATE + part;
    return true;
}

bool parse_channel_list(const char *text, uint32_t &mask) {
    constexpr uint64_t LAST = CHANNEL_SLOTS - 1;
    uint32_t result = 0;
    const char *p = text;
    for (;;) {
        uint64_t first = 0, last = 0;
        if (!is_digit(*p)) return false;
        for (; is_digit(*p); ++p) {
            first = first * 10 + static_cast<uint64_t>(*p - '0');
            // Stopping at the last channel also keeps the shift below within the 32 bits of the
            // mask.
            if (first > LAST) return false;
        }
        last = first;
        if (*p == '-') {
            ++p;
            if (!is_digit(*p)) return false;
            last = 0;
            for (; is_digit(*p); ++p) {
                last = last * 10 + static_cast<uint64_t>(*p - '0');
                if (last > LAST) return false;
            }
        }
        // Refuses channel 0 and backward ranges such as "5-3"; a single number is a range of one.
        if (first < 1 || last < first) return false;
        // "1,3-5" sets bits 1, 3, 4 and 5, which is 58; a channel named twice changes nothing.
        for (uint64_t j = first; j <= last; ++j) result |= uint32_t{1} << j;
        if (*p == '\0') break;
        if (*p != ',') return false;
        // The next round needs a digit, so a trailing comma fails.
        ++p;
    }
    mask = result;
    return true;
}
