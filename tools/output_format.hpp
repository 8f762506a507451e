// SPDX-License-Identifier: MIT
// The formats songtool writes, and how an output's name or --format picks
// one.
#pragma once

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

// The format for an output: as asked, else from the name: standard output
// raw; ".wav"; ".raw" and ".pcm" raw; ".flac"; ".ogg" and ".oga" Vorbis;
// ".opus"; ".mp3"; a name without an extension WAV; any other extension
// FORMAT_UNKNOWN. Extensions match in any case.
OutputFormat output_format(const char *output, OutputFormat requested);

// The --format word ("wav", "raw", "flac", "ogg", "opus", "mp3"), or
// FORMAT_UNKNOWN.
OutputFormat format_named(const char *word);
// The --format word of a format, for messages.
const char *format_word(OutputFormat f);
// Formats written through libsndfile; they need a file they can seek in.
bool format_is_encoded(OutputFormat f);

// The formats and their extensions, for the message about a name whose
// format is not known.
extern const char FORMAT_LIST[];
