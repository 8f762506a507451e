// SPDX-License-Identifier: MIT
// The formats songtool writes, in one table, and how an output's name or
// --format picks one. The usage messages, --format, the extension rule and
// --help all read the table.
#pragma once

#include <string>

enum OutputFormat {
    FORMAT_AUTO,     // from the output's name
    FORMAT_UNKNOWN,  // a name whose extension is none of ours
    FORMAT_WAV,
    FORMAT_RAW,
    FORMAT_FLAC,
    FORMAT_VORBIS,
    FORMAT_OPUS,
    FORMAT_MP3,
};

// What makes a format's bytes.
enum FormatWriter {
    WRITER_WAV,      // a WAV header, then the raw stream (tools/wav.cpp)
    WRITER_RAW,      // the player's own stream as it is
    WRITER_ENCODED,  // libsndfile (tools/encoded_output.cpp)
};

// One format songtool writes.
struct FormatEntry {
    OutputFormat format;
    const char *word;           // the --format word: "wav"
    const char *name;           // for messages: "Ogg Vorbis"
    const char *extensions[3];  // with the dot, matched in any case; the unused ones null
    FormatWriter writer;
    bool pipes;        // may go to standard output, a FIFO or a device
    const char *help;  // --help's description, lines joined by '\n'
};

extern const FormatEntry OUTPUT_FORMATS[];
extern const int OUTPUT_FORMAT_COUNT;

// The format for an output: as asked, else from the name: standard output
// raw; a listed extension its format; a name without an extension WAV; any
// other extension FORMAT_UNKNOWN.
OutputFormat output_format(const char *output, OutputFormat requested);

// The --format word's format, or FORMAT_UNKNOWN.
OutputFormat format_named(const char *word);
// The --format word of a format, for messages.
const char *format_word(OutputFormat f);
// Formats written through libsndfile; they need a file they can seek in.
bool format_is_encoded(OutputFormat f);
// Whether a format may go to standard output, a FIFO or a device.
bool format_allows_pipes(OutputFormat f);

// The formats and their extensions, for the message about a name whose
// format is not known: "wav, raw (.raw, .pcm), ...".
std::string format_list();
// The --format words as a choice: "wav, raw, ... or mp3".
std::string format_words();
// The formats that go to files only, by name: "FLAC, ... and MP3".
std::string file_only_formats();
// --help's table of formats, each line indented by indent spaces.
std::string format_help(int indent);
