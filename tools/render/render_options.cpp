// SPDX-License-Identifier: MIT
#include "tools/render/render_options.hpp"

#include <cstring>
#include <string>
#include <strings.h>

#include "lib/facts/bars.hpp"
#include "lib/facts/timeline.hpp"
#include "tools/cli/args.hpp"
#include "tools/cli/song_source.hpp"
#include "tools/cli/console.hpp"
#include "tools/render/gain.hpp"
#include "tools/output/output.hpp"
#include "tools/cli/status.hpp"
#include "tools/cli/time_text.hpp"

namespace {

// What is being read: render's options, or play's (no output options,
// --device and --watch besides).
struct Reading {
    // Opens every message and names the --help page the message points to; the option helpers also
    // take it for their own reports.
    const char *command;
    // Being null or not decides which options read_option accepts, so every use of it has to come
    // behind a test for play.
    PlayExtras *play;  // null for render
};

// Returns STATUS_USAGE whatever it prints, so that a caller can report and leave in one statement.
// A value is quoted after the message, which is why messages that take one end in "not": --loops 0
// gives '..., not: "0"'.
int usage(const Reading &c, const char *message, const char *value = nullptr) {
    if (value)
        report_error("%s: %s: \"%s\" (see \"songtool %s --help\")", c.command, message, value, c.command);
    else
        report_error("%s: %s (see \"songtool %s --help\")", c.command, message, c.command);
    return STATUS_USAGE;
}

// A length or start past the 24-hour ceiling of a render and a seek.
int beyond_ceiling(const Reading &c, const char *option, const char *verb) {
    // The ceiling is spelled out from MAX_PLAY_FRAMES both as a clock time and in frames, since
    // the option at fault may have been given either way.
    const std::string m = std::string(option) + " " + verb + " more than the ceiling of " +
        clock_text(MAX_PLAY_FRAMES) + " (" + std::to_string(MAX_PLAY_FRAMES) + " frames)";
    return usage(c, m.c_str());
}

// "9.3.2": bar 9 (of 16 steps), beat 3 (of 4 steps), step 2, as the
// play screen and info write a position; the 0-based step.
bool parse_bar_position(const char *text, uint64_t &step) {
    // Bar, beat and step as typed, counted from 1. The caller's step is written only once all
    // three have passed.
    uint64_t part[3] = {0, 0, 0};
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        // At most nine digits are read per part, so the largest step is about 16 billion and the
        // 64-bit sums cannot overflow. A tenth digit is left at p and then fails the separator
        // test.
        const char *digits = p;
        while (*p >= '0' && *p <= '9' && p - digits < 9) part[i] = part[i] * 10 + static_cast<uint64_t>(*p++ - '0');
        // A part needs a digit, must not be 0, and must be followed by a dot, or by the end of the
        // text after the third. This is what turns times away: "12" and "1:30" have no dot after
        // the first part, "0.5" begins with 0, and "9.5" ends after two parts.
        if (p == digits || part[i] == 0 || *p != (i < 2 ? '.' : '\0')) return false;
        // The last part leaves p on the terminating null, which must not be stepped over.
        if (i < 2) ++p;
    }
    // With 16 steps to a bar and 4 to a beat, beat and step both run from 1 to 4. The bar has no
    // limit here; a start too late in the song is caught by resolve_start.
    if (part[1] > DEFAULT_BAR_STEPS / STEPS_PER_BEAT || part[2] > STEPS_PER_BEAT) return false;
    // For "9.3.2" this is 8 * 16 + 2 * 4 + 1 = 137; "1.1.1" is step 0.
    step = (part[0] - 1) * DEFAULT_BAR_STEPS + (part[1] - 1) * STEPS_PER_BEAT + (part[2] - 1);
    return true;
}

// The options that play must refuse although render takes them. Without this test the branches
// shared by both commands would accept them for play too, so a new output option has to be added
// here as well.
bool is_output_option(const Arg &a) {
    return arg_is(a, 'o', "output") || arg_is(a, 'f', "format") || arg_is(a, 0, "stems") || arg_is(a, 0, "gain") ||
        arg_is(a, 0, "normalize");
}

// --gain and --normalize; sets handled when a is one of them.
int read_level_option(ArgReader &r, const Arg &a, RenderOptions &o, const Reading &c, bool &handled) {
    // The status alone cannot tell "not one of mine" from "read without trouble", as both are
    // STATUS_OK; the caller therefore looks at handled first.
    handled = arg_is(a, 0, "gain") || arg_is(a, 0, "normalize");
    if (!handled) return STATUS_OK;
    if (arg_is(a, 0, "normalize")) {
        if (arg_has_stray_value(a, c.command)) return STATUS_USAGE;
        o.normalize = true;
        return STATUS_OK;
    }
    const char *v = arg_value(r, a, c.command);
    if (!v) return STATUS_USAGE;
    if (!parse_gain_db(v, o.gain_db)) return usage(c, "--gain takes decibels from -60 to 60 such as 3 or -2.5, not", v);
    // A separate flag is needed because 0 dB is itself a gain that may be asked for.
    o.gain_given = true;
    return STATUS_OK;
}

// What the output's name or --format asks for, and the level options,
// fit together.
int check_output(const RenderOptions &o, const Reading &c) {
    // Tested after all options are read, so the order in which the two were given does not matter.
    if (o.gain_given && o.normalize) return usage(c, "give --gain or --normalize, not both");
    // The same fallback and format choice as when the outputs are opened, so a format refused here
    // is refused before the song is loaded.
    const std::string name = o.output ? o.output : default_output_name(o.song);
    const OutputFormat f = output_format(name.c_str(), o.format);
    if (f == FORMAT_UNKNOWN) {
        report_error(
            "%s: cannot tell the format of \"%s\" from its extension: songtool writes %s; "
            "give one of those extensions, none (WAV), or --format (see \"songtool %s --help\")",
            c.command, name.c_str(), format_list().c_str(), c.command);
        return STATUS_USAGE;
    }
    // Only standard output can be recognized from the name. A device or FIFO given to a compressed
    // format shows itself once opened, and open_encoded refuses it then.
    if (!format_allows_pipes(f) && names_stdout(name.c_str()))
        return usage(c, (file_only_formats() + " are written to files only, not to standard output").c_str());
    return STATUS_OK;
}

// --device and --watch; sets handled when a is one of them.
int read_play_option(ArgReader &r, const Arg &a, const Reading &c, bool &handled) {
    // Writes through c.play without a test, so it may be called for play only; read_option sees to
    // that.
    handled = arg_is(a, 0, "watch") || arg_is(a, 0, "device");
    if (!handled) return STATUS_OK;
    if (arg_is(a, 0, "watch")) {
        if (arg_has_stray_value(a, c.command)) return STATUS_USAGE;
        c.play->watch = true;
        return STATUS_OK;
    }
    const char *v = arg_value(r, a, c.command);
    if (!v) return STATUS_USAGE;
    if (*v == '\0') return usage(c, "the device name is empty");
    c.play->device = v;
    return STATUS_OK;
}

// Reads one option into o. The two flags belong to the caller because --seconds and --frames both
// store into o.length, which afterwards cannot tell which of them was used.
int read_option(ArgReader &r, const Arg &a, RenderOptions &o, const Reading &c, bool &seconds_given,
                bool &frames_given) {
    bool handled = false;
    // Play's own options come first, then the refusal of render's output options; what gets past
    // both is common to the two commands.
    if (c.play) {
        const int status = read_play_option(r, a, c, handled);
        if (handled) return status;
        if (is_output_option(a)) {
            report_unknown_option(a, c.command);
            return STATUS_USAGE;
        }
    }
    const int level_status = read_level_option(r, a, o, c, handled);
    if (handled) return level_status;
    // Later arguments are not looked at: parse_render_options returns as soon as it sees this
    // flag.
    if (arg_is(a, 'h', "help")) {
        o.help = true;
        return STATUS_OK;
    }
    if (arg_is(a, 'q', "quiet")) {
        if (arg_has_stray_value(a, c.command)) return STATUS_USAGE;
        o.quiet = true;
        return STATUS_OK;
    }
    if (arg_is(a, 0, "to-end")) {
        if (arg_has_stray_value(a, c.command)) return STATUS_USAGE;
        o.to_end = true;
        return STATUS_OK;
    }
    // Has to list exactly the options handled in the chain below, whose last branch takes whatever
    // is left as --stems. A name added here without its own branch would set the stems folder.
    const bool takes_value = arg_is(a, 'o', "output") || arg_is(a, 'f', "format") || arg_is(a, 0, "frames") ||
        arg_is(a, 0, "seconds") || arg_is(a, 0, "start") || arg_is(a, 0, "loops") || arg_is(a, 0, "fade") ||
        arg_is(a, 0, "solo") || arg_is(a, 0, "mute") || arg_is(a, 0, "stems");
    // Refused before arg_value is asked for a value, so an unknown option is reported as unknown
    // and not as lacking one.
    if (!takes_value) {
        report_unknown_option(a, c.command);
        return STATUS_USAGE;
    }
    const char *v = arg_value(r, a, c.command);
    if (!v) return STATUS_USAGE;
    if (arg_is(a, 'o', "output")) {
        // An empty name has to stop here, as later code tests only for a null pointer and would
        // take "" for a name that was given.
        if (*v == '\0') return usage(c, "the output name is empty");
        o.output = v;
    } else if (arg_is(a, 'f', "format")) {
        o.format = format_named(v);
        if (o.format == FORMAT_UNKNOWN) return usage(c, ("--format takes " + format_words() + ", not").c_str(), v);
    } else if (arg_is(a, 0, "frames")) {
        // The limit is far above 24 hours on purpose: 3810240001 still parses, and is then refused
        // with the message about the ceiling instead of being called no whole number.
        if (!parse_count(v, UINT64_MAX / 2, o.length))
            return usage(c, "--frames takes a whole number of frames, not", v);
        frames_given = true;
    } else if (arg_is(a, 0, "seconds")) {
        if (!parse_time(v, o.length)) return usage(c, "--seconds takes a time such as 12, 0.5 or 1:30, not", v);
        seconds_given = true;
    } else if (arg_is(a, 0, "start")) {
        // The bar position is tried first and the time only when that fails. The flag is set anew
        // by each --start, so a time given after a position replaces it. A position leaves o.start
        // alone until resolve_start can work out the frame.
        o.start_in_steps = parse_bar_position(v, o.start_step);
        if (!o.start_in_steps && !parse_time(v, o.start))
            return usage(c, "--start takes a time such as 12, 0.5 or 1:30, or a bar.beat.step such as 9.1.1, not", v);
    } else if (arg_is(a, 0, "loops")) {
        if (!parse_count(v, MAX_LOOPS, o.loops) || o.loops == 0) {
            const std::string m = "--loops takes a whole number from 1 to " + std::to_string(MAX_LOOPS) + ", not";
            return usage(c, m.c_str(), v);
        }
    } else if (arg_is(a, 0, "fade")) {
        if (!parse_time(v, o.fade)) return usage(c, "--fade takes a time such as 5, 0.5 or 0:10, not", v);
        o.fade_given = true;
    } else if (arg_is(a, 0, "solo")) {
        // Parsed into a mask of its own and then merged, so repeated options add up: --solo 1
        // --solo 3-5 mixes the same channels as --solo 1,3-5.
        uint32_t mask = 0;
        if (!parse_channel_list(v, mask)) return usage(c, "--solo takes channel numbers 1..29 such as 1,3-5, not", v);
        o.solo |= mask;
        o.solo_given = true;
    } else if (arg_is(a, 0, "mute")) {
        uint32_t mask = 0;
        if (!parse_channel_list(v, mask)) return usage(c, "--mute takes channel numbers 1..29 such as 1,3-5, not", v);
        o.mute |= mask;
    } else {
        // Only --stems can reach this branch, because takes_value let no other name through.
        if (*v == '\0') return usage(c, "the stems folder name is empty");
        o.stems = v;
    }
    return STATUS_OK;
}

}  // namespace

namespace {

// In two pieces because the table of formats, built at run time, goes between them. The numbers
// are plain text and do not follow the constants: 24 hours are 86400 * 44100 = 3810240000 frames,
// and 1992 * 4096 = 8159232. A changed limit or default must be edited here too.
const char RENDER_HELP_BEFORE_FORMATS[] =
    "Usage: songtool render [SONG] [OPTIONS]\n"
    "\n"
    "Renders SONG at 44100 Hz, 16-bit stereo, exactly as the player plays it.\n"
    "SONG is a song file, \"-\" for standard input, or left out for the built-in song.\n"
    "\n"
    "Output:\n"
    "  -o, --output FILE     write to FILE; \"-\" is standard output. Default: the\n"
    "                        song's file name with \".wav\", in the current folder\n"
    "                        (\"builtin.wav\" for the built-in song)\n"
    "  -f, --format FORMAT   the output's format; by default it follows the\n"
    "                        name's extension (in any case):\n";
// After the table of formats (format_help); FILE_ONLY_FORMATS names them.
const char RENDER_HELP_AFTER_FORMATS[] =
    "                        Standard output is raw; a name without an\n"
    "                        extension is WAV; any other extension is an error\n"
    "                        unless --format is given. The stems are always\n"
    "                        WAV. To files only (not standard output, a FIFO\n"
    "                        or a device): FILE_ONLY_FORMATS\n"
    "\n"
    "Length (default: a song file or standard input to its end, as --to-end\n"
    "says; the built-in song for the player's play time, 1992 blocks of 4096\n"
    "frames, 8159232 frames or 3:05.02, so that a raw render of it is the\n"
    "player's output byte for byte). A time T is seconds (12, 0.5) or minutes\n"
    "and seconds (1:30, 2:03.5; h:mm:ss past an hour):\n"
    "      --frames N        write N frames, at most 24 hours (3810240000)\n"
    "      --seconds T       write T, at most 24:00:00\n"
    "      --to-end          render to the song's end (the default for a song\n"
    "                        file; with it the built-in song goes there too):\n"
    "                        until every track has ended and every voice has\n"
    "                        fallen silent, then while the echo tails sound.\n"
    "                        The tails are over after one echo length (3 steps,\n"
    "                        at least 0.1 s) in which neither side varies by more\n"
    "                        than 4 (of the 16-bit scale, about -78 dB), or in\n"
    "                        which every frame repeats the one an echo length\n"
    "                        earlier; the output ends where that stretch begins.\n"
    "                        A song whose sound never settles, or whose loops\n"
    "                        and fade take longer, stops after one hour, with\n"
    "                        a warning. With --to-end, --frames or\n"
    "                        --seconds is a limit; without it, the length\n"
    "      --loops N         a song in which a track loops ends once every\n"
    "                        looping track has played its loop N times (the\n"
    "                        first pass begins where it first plays the entry\n"
    "                        it goes back to) and every other track has ended.\n"
    "                        Default 2\n"
    "      --fade T          ...and then fades out linearly over T and stops at\n"
    "                        the fade's end. Default 5 s; 0 cuts, no fade.\n"
    "                        With --frames or --seconds a looping song plays that\n"
    "                        length, faded over its last T only when --fade is\n"
    "                        given. A song that ends is never faded\n"
    "      --start T         drop the first T (the song still plays from its\n"
    "                        start; the output begins there), at most 24:00:00.\n"
    "                        T is a time, or the step bar.beat.step (9.1.1: the\n"
    "                        first step of bar 9, 16 steps a bar) as the play\n"
    "                        screen shows it. The length options count from\n"
    "                        there, and the output ends by 24:00:00\n"
    "\n"
    "Mix (every channel still plays; only the mix leaves some out):\n"
    "      --solo LIST       mix only these channels, e.g. 1,3-5\n"
    "      --mute LIST       leave these channels out of the mix\n"
    "      --stems DIR       in the same pass, also write DIR/channelNN.wav for\n"
    "                        every mixed channel (its own contribution, clamped\n"
    "                        and scaled like the mix) and DIR/mix.wav\n"
    "\n"
    "Level (without these the samples are written as the player makes them):\n"
    "      --gain DB         multiply every output (the main one, mix.wav and the\n"
    "                        stems) by DB decibels, -60..60, e.g. 3 or -2.5;\n"
    "                        samples are rounded to the nearest value and\n"
    "                        clipped to 16 bits\n"
    "      --normalize       the same with the gain that puts the main output's\n"
    "                        peak at -1 dBFS (at most +60 dB), found by a first\n"
    "                        pass that writes nothing; not with --gain\n"
    "After a render (unless -q) a line gives the main output's peak (dBFS),\n"
    "the share of its frames at the mixer's clamp or clipped by the gain (and\n"
    "for the clamp, which channels drive the mix there: for each such frame\n"
    "the channel with the largest part, with its count and first time), and\n"
    "its integrated loudness (EBU R128, LUFS).\n"
    "\n"
    "  -q, --quiet           print errors only\n"
    "  -h, --help            show this help\n"
    "\n"
    "A file is written under a temporary name in its folder and renamed into\n"
    "place when complete: a failed or interrupted render leaves no partial\n"
    "file and never an old file half overwritten. Devices, FIFOs and standard\n"
    "output are written directly. A song with errors renders nothing.\n"
    "Exit status: 0 success, 1 a song or file problem, 2 a usage error; ended\n"
    "by SIGPIPE, quietly (141 in a shell), when the reader of a pipe goes away.\n";

constexpr int FORMAT_HELP_INDENT = 26;  // the column of --help's option descriptions, plus 2

}  // namespace

std::string render_help() {
    std::string after = RENDER_HELP_AFTER_FORMATS;
    const std::string mark = "FILE_ONLY_FORMATS";
    // The placeholder must stay in the text exactly as spelled in mark: if find does not meet it,
    // replace throws std::out_of_range. Only its first occurrence is filled in.
    after.replace(after.find(mark), mark.size(), file_only_formats());
    return RENDER_HELP_BEFORE_FORMATS + format_help(FORMAT_HELP_INDENT) + after;
}

// Reads the arguments from left to right, stopping at the first error or at --help, and only then
// checks how the options fit together. On an error o keeps what was read up to that point, so it
// is to be used only after STATUS_OK.
int parse_render_options(int argc, char **argv, int first, RenderOptions &o, PlayExtras *play) {
    const Reading c{play ? "play" : "render", play};
    ArgReader r = arg_reader(argc, argv, first);
    Arg a;
    bool seconds_given = false, frames_given = false;
    while (next_arg(r, a)) {
        if (!a.is_option) {
            // A song already set counts as the first one, so o.song must be null when the caller
            // passes o in.
            if (o.song) return usage(c, "give one song at most; got a second one", a.text);
            o.song = a.text;
            continue;
        }
        const int status = read_option(r, a, o, c, seconds_given, frames_given);
        if (status != STATUS_OK) return status;
        // Leaves before the checks on combinations, so --gain 3 --normalize --help still shows the
        // help. An error in an earlier argument is reported all the same.
        if (o.help) return STATUS_OK;
    }
    if (seconds_given && frames_given) return usage(c, "give --frames or --seconds, not both");
    o.length_given = seconds_given || frames_given;
    // Length and start are each held to the ceiling before they are added, which keeps the sum far
    // from wrapping. The sum needs its own test: a start of 23:00:00 and a length of 2:00:00 both
    // pass alone but reach 25 hours.
    if (o.length > MAX_PLAY_FRAMES) return beyond_ceiling(c, frames_given ? "--frames" : "--seconds", "asks for");
    // Covers a start given as a time; for a bar position the frame is not known yet, and
    // resolve_start makes the same tests later.
    if (o.start > MAX_PLAY_FRAMES) return beyond_ceiling(c, "--start", "is");
    // The song's frames up to the end of the output are played, and play's
    // seeks go anywhere up to there: the end stays within the ceiling too.
    if (o.start + o.length > MAX_PLAY_FRAMES)
        return beyond_ceiling(c, frames_given ? "--start with --frames" : "--start with --seconds", "reaches");
    if (play && play->watch && o.song && std::strcmp(o.song, "-") == 0)
        return usage(c, "--watch needs a song file, not standard input");
    if (play && play->watch && !o.song) return usage(c, "--watch needs a song file to watch");
    // Without this the default name would be built from the dash itself, and the render would land
    // in a file called "-.wav".
    if (!play && o.song && std::strcmp(o.song, "-") == 0 && !o.output)
        return usage(c, "a song from standard input needs an output name (-o FILE, or -o - for standard output)");
    return play ? STATUS_OK : check_output(o, c);
}

// Keeps the last part of the path and swaps its extension, so "songs/tune.txt" gives "tune.wav" in
// the current folder, not beside the song.
std::string default_output_name(const char *song) {
    if (!song) return "builtin.wav";
    std::string name = song;
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "a.b.txt" becomes "a.b.wav". A dot in front is part of the
    // name, so ".tune" becomes ".tune.wav" and not just ".wav".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    // A path ending in a slash leaves nothing, and ".." has by now been cut to "."; such names
    // fall back to "song.wav".
    if (name.empty() || name == "." || name == "..") name = "song";
    return name + ".wav";
}

// Turns a bar position into a frame, which needs the song's tables and so has to follow loading
// and come before o.start is used. A start given as a time is left as it is, already checked by
// parse_render_options.
int resolve_start(RenderOptions &o, const LoadedSong &song, const char *command) {
    if (!o.start_in_steps) return STATUS_OK;
    o.start = step_frame(*song.tables, o.start_step);
    // Serves the messages only, so the null play says nothing about which command is running.
    const Reading c{command, nullptr};
    if (o.start > MAX_PLAY_FRAMES) return beyond_ceiling(c, "--start", "is");
    // Speaks of "a length" because which of --frames and --seconds was given is no longer known
    // here. The length itself passed the ceiling during parsing, and the start just above, so the
    // sum cannot wrap.
    if (o.start + o.length > MAX_PLAY_FRAMES) return beyond_ceiling(c, "--start with a length", "reaches");
    return STATUS_OK;
}
