// SPDX-License-Identifier: MIT
#include "tools/output/output_format.hpp"

#include <cstring>
#include <strings.h>

#include "tools/output/output.hpp"

// One table drives everything here: choosing a format from a path or a word, answering what a
// format can do, and building the texts for messages and help. Lookups scan the rows from the top
// and return the first match, and the generated lists keep the row order, so moving a row changes
// what the user reads. A new row reaches the lookups and texts without further code. FORMAT_AUTO
// and FORMAT_UNKNOWN have no row, so a lookup by format can come back empty.
const FormatEntry OUTPUT_FORMATS[] = {
    {FORMAT_WAV, "wav", "WAV", {".wav"}, WRITER_WAV, true, "canonical 16-bit PCM, stereo, 44100 Hz"},
    {FORMAT_RAW,
     "raw",
     "raw",
     {".raw", ".pcm"},
     WRITER_RAW,
     true,
     "interleaved signed 16-bit\nlittle-endian stereo, the player's own stream"},
    {FORMAT_FLAC,
     "flac",
     "FLAC",
     {".flac"},
     WRITER_ENCODED,
     false,
     "FLAC, 16-bit, lossless (the same\nsamples as the WAV)"},
    {FORMAT_VORBIS,
     "ogg",
     "Ogg Vorbis",
     {".ogg", ".oga"},
     WRITER_ENCODED,
     false,
     "Ogg Vorbis, quality 6 (about\n190 kbit/s)"},
    {FORMAT_OPUS,
     "opus",
     "Opus",
     {".opus"},
     WRITER_ENCODED,
     false,
     "Ogg Opus, variable, about 160\nkbit/s, resampled to 48000 Hz (the rate\nOpus takes); the level line, --gain and\n"
     "--normalize act on the 44100 Hz samples"},
    {FORMAT_MP3, "mp3", "MP3", {".mp3"}, WRITER_ENCODED, false, "MP3, constant 192 kbit/s"},
};
const int OUTPUT_FORMAT_COUNT = static_cast<int>(sizeof OUTPUT_FORMATS / sizeof OUTPUT_FORMATS[0]);

namespace {

// Null for a value without a row, such as FORMAT_AUTO, so callers test the pointer before using
// it.
const FormatEntry *entry_of(OutputFormat f) {
    for (const FormatEntry &e : OUTPUT_FORMATS)
        if (e.format == f) return &e;
    return nullptr;
}

bool ends_with(const char *text, const char *suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    // The length test must come first: with a text shorter than the suffix, text + n - m would
    // point before its start. Case is ignored, so "SONG.WAV" ends with ".wav".
    return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// The last part of a path ("" after a final slash).
const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// A dot after the first character of the file's own name: "x.aiff" has an
// extension, "pipe", "my.dir/pipe" and ".hidden" have none.
bool has_extension(const char *path) {
    const char *base = base_name(path);
    const char *dot = std::strrchr(base, '.');
    return dot && dot != base;
}

// The extensions of a format, ", " between them.
std::string extension_list(const FormatEntry &e) {
    std::string list;
    // A row that names fewer extensions than the array holds leaves null pointers in the other
    // slots.
    for (const char *x : e.extensions)
        if (x) {
            if (!list.empty()) list += ", ";
            list += x;
        }
    return list;
}

// "a, b or c" (separator " or ") or "a, b and c", of the texts pick gives
// for each format that keep accepts.
template <typename Keep, typename Pick>
std::string choice(const char *last, Keep keep, Pick pick) {
    std::string text, previous;
    for (const FormatEntry &e : OUTPUT_FORMATS) {
        if (!keep(e)) continue;
        // Each text is held back until another follows, because only then is it known not to be
        // the last. For the file-only formats the loop ends with "FLAC, Ogg Vorbis, Opus" in text
        // and "MP3" in previous, which gives "FLAC, Ogg Vorbis, Opus and MP3".
        if (!previous.empty()) text += (text.empty() ? "" : ", ") + previous;
        previous = pick(e);
    }
    // A single accepted format stands alone without a separator; with none the result is empty.
    return text.empty() ? previous : text + last + previous;
}

}  // namespace

OutputFormat output_format(const char *output, OutputFormat requested) {
    if (requested != FORMAT_AUTO) return requested;
    // Tested before the extensions: "-" and "/dev/stdout" have none and would otherwise fall
    // through to WAV.
    if (names_stdout(output)) return FORMAT_RAW;
    for (const FormatEntry &e : OUTPUT_FORMATS)
        for (const char *x : e.extensions)
            if (x && ends_with(base_name(output), x)) return e.format;
    // An extension that no row lists, as in "x.aiff", is unknown rather than silently WAV; a bare
    // "pipe" becomes WAV.
    return has_extension(output) ? FORMAT_UNKNOWN : FORMAT_WAV;
}

OutputFormat format_named(const char *word) {
    // Unlike extensions, words must match in case: "WAV" gives FORMAT_UNKNOWN.
    for (const FormatEntry &e : OUTPUT_FORMATS)
        if (std::strcmp(word, e.word) == 0) return e.format;
    return FORMAT_UNKNOWN;
}

const char *format_word(OutputFormat f) {
    const FormatEntry *e = entry_of(f);
    return e ? e->word : "unknown";
}

bool format_is_encoded(OutputFormat f) {
    const FormatEntry *e = entry_of(f);
    return e && e->writer == WRITER_ENCODED;
}

bool format_allows_pipes(OutputFormat f) {
    const FormatEntry *e = entry_of(f);
    return e && e->pipes;
}

std::string format_list() {
    std::string list;
    for (const FormatEntry &e : OUTPUT_FORMATS) {
        if (!list.empty()) list += ", ";
        list += e.word;
        // Said only where the word alone would not tell it.
        const std::string extensions = extension_list(e);
        std::string own = ".";
        own += e.word;
        const bool plain_name = strcasecmp(e.name, e.word) == 0;
        // "wav" stands alone, while other rows become "raw (.raw, .pcm)" and "ogg (.ogg, .oga: Ogg
        // Vorbis)".
        if (extensions == own && plain_name) continue;
        list += " (";
        list += extensions;
        if (!plain_name) {
            list += ": ";
            list += e.name;
        }
        list += ")";
    }
    return list;
}

std::string format_words() {
    return choice(
        " or ", [](const FormatEntry &) { return true; }, [](const FormatEntry &e) { return e.word; });
}

std::string file_only_formats() {
    return choice(
        " and ", [](const FormatEntry &e) { return !e.pipes; }, [](const FormatEntry &e) { return e.name; });
}

std::string format_help(int indent) {
    constexpr int WORD_COLUMN = 6;  // the descriptions start after the widest word and a space
    // indent must not be negative: the cast would turn it into an enormous length.
    const std::string margin(static_cast<size_t>(indent), ' '), under(static_cast<size_t>(WORD_COLUMN), ' ');
    std::string help;
    for (const FormatEntry &e : OUTPUT_FORMATS) {
        std::string word = e.word;
        // Pads "wav" with three spaces; a word longer than the column would be cut.
        word.resize(static_cast<size_t>(WORD_COLUMN), ' ');
        help += margin + word + extension_list(e) + ": ";
        for (const char *line = e.help; *line != '\0';) {
            const char *end = std::strchr(line, '\n');
            const size_t n = end ? static_cast<size_t>(end - line) : std::strlen(line);
            help.append(line, n);
            help += '\n';
            line += n;
            // Only a line break inside the text starts an indented continuation, so the last line
            // ends without a trailing margin.
            if (*line == '\n') {
                ++line;
                help += margin + under;
            }
        }
    }
    return help;
}
