// SPDX-License-Identifier: MIT
// Command-line reading shared by the subcommands: options with their
// values, positional arguments, and the number and list formats.
#pragma once

#include <cstdint>

// Walks the arguments after the subcommand. "--name=value" and "-xvalue"
// carry their value inline; "--" ends the options; "-" alone is a
// positional argument (standard input or output).
struct ArgReader {
    int argc = 0;
    char **argv = nullptr;
    int next = 0;               // index of the next argument to read
    bool options_done = false;  // after "--"
};

struct Arg {
    bool is_option = false;
    const char *text = nullptr;  // the argument as given
    const char *name = nullptr;  // option name without its dashes and value
    int name_length = 0;
    bool is_long = false;                // "--name" rather than "-x"
    const char *inline_value = nullptr;  // the value after "=" or after a short letter
};

ArgReader arg_reader(int argc, char **argv, int first);
// Reads the next argument; false when there are none left.
bool next_arg(ArgReader &r, Arg &a);
// True when a is the option "-short_name" or "--long_name" (either may be null).
bool arg_is(const Arg &a, char short_name, const char *long_name);
// The option's value: inline, or the next argument. Prints a usage message
// and returns null when it is missing.
const char *arg_value(ArgReader &r, const Arg &a, const char *command);
// An option that takes no value but was given one ("--to-end=3").
bool arg_has_stray_value(const Arg &a, const char *command);
// Prints the message for an option the command does not know.
void report_unknown_option(const Arg &a, const char *command);

// A whole non-negative decimal number up to max.
bool parse_count(const char *text, uint64_t max, uint64_t &out);
// Seconds with up to nine decimals ("12", "0.5", "185.02"), converted to
// frames at 44100 Hz, rounded to the nearest frame.
bool parse_seconds(const char *text, uint64_t &frames);
// A time as the options take it: seconds as parse_seconds reads them, or
// minutes and seconds "m:ss" ("1:00", "2:03.5"), or "h:mm:ss" ("1:02:03.04",
// the form songtool prints past an hour); the seconds and minutes after a
// colon are two digits below 60. Frames at 44100 Hz, rounded.
bool parse_time(const char *text, uint64_t &frames);
// Channel numbers 1..29 as a list of numbers and ranges ("1,3-5"); sets
// bit j of mask for channel j.
bool parse_channel_list(const char *text, uint32_t &mask);
