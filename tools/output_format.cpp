// SPDX-License-Identifier: MIT
#include "tools/output_format.hpp"

#include <cstring>
#include <strings.h>

#include "tools/output.hpp"

namespace {

struct FormatName {
    const char *text;  // an extension with its dot, or a --format word
    OutputFormat format;
};

constexpr FormatName EXTENSIONS[] = {
    {".wav", FORMAT_WAV},     {".raw", FORMAT_RAW},     {".pcm", FORMAT_RAW},   {".flac", FORMAT_FLAC},
    {".ogg", FORMAT_VORBIS},  {".oga", FORMAT_VORBIS},  {".opus", FORMAT_OPUS}, {".mp3", FORMAT_MP3},
};

constexpr FormatName WORDS[] = {
    {"wav", FORMAT_WAV},     {"raw", FORMAT_RAW},   {"flac", FORMAT_FLAC},
    {"ogg", FORMAT_VORBIS},  {"opus", FORMAT_OPUS}, {"mp3", FORMAT_MP3},
};

bool ends_with(const char *text, const char *suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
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

}  // namespace

const char FORMAT_LIST[] = "wav, raw (.raw, .pcm), flac, ogg (.ogg, .oga: Ogg Vorbis), opus, mp3";

OutputFormat output_format(const char *output, OutputFormat requested) {
    if (requested != FORMAT_AUTO) return requested;
    if (names_stdout(output)) return FORMAT_RAW;
    for (const FormatName &e : EXTENSIONS)
        if (ends_with(base_name(output), e.text)) return e.format;
    return has_extension(output) ? FORMAT_UNKNOWN : FORMAT_WAV;
}

OutputFormat format_named(const char *word) {
    for (const FormatName &w : WORDS)
        if (std::strcmp(word, w.text) == 0) return w.format;
    return FORMAT_UNKNOWN;
}

const char *format_word(OutputFormat f) {
    for (const FormatName &w : WORDS)
        if (w.format == f) return w.text;
    return "unknown";
}

bool format_is_encoded(OutputFormat f) {
    return f == FORMAT_FLAC || f == FORMAT_VORBIS || f == FORMAT_OPUS || f == FORMAT_MP3;
}
