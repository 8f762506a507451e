// SPDX-License-Identifier: MIT
#include "tools/info/check.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/facts/bars.hpp"
#include "lib/text/diagnostics.hpp"
#include "tools/cli/args.hpp"
#include "tools/cli/console.hpp"
#include "tools/cli/song_source.hpp"
#include "tools/cli/status.hpp"

#include <cstdio>

namespace {

// Loads the named songs one after another, adds a warning for each track that loses step with the
// bar to the loader's own findings, and prints the result. The options are read to the end before
// the first song is loaded, so --bar and --werror also hold for songs named ahead of them. One
// status is kept for the whole run: a bad song sets it, and the songs after it are still checked.
constexpr const char *COMMAND = "check";

// The places where a track falls out of step with the bar, as warnings on
// its track line, among the loader's in line order.
void add_bar_warnings(LoadedSong &song, int bar) {
    SongReport &r = song.report;
    if (song.tables->echo_length <= 0) return;  // without a tempo nothing plays
    const auto t = std::make_unique<SongTimeline>();
    song_timeline(*song.tables, r.info, *t);
    add_out_of_step_warnings(r, *t, bar);
}

}  // namespace

bool parse_bar_option(ArgReader &r, const Arg &a, const char *command, int &bar) {
    const char *value = arg_value(r, a, command);
    if (value == nullptr) return false;
    uint64_t n = 0;
    // parse_count is given only the upper limit, so zero is refused here: "--bar 0" ends in the
    // message instead of a bar without steps.
    if (!parse_count(value, MAX_BAR_STEPS, n) || n == 0) {
        report_error("%s: --bar takes the steps of a bar, 1..%d (16 is four beats); got \"%s\"", command, MAX_BAR_STEPS,
                     value);
        return false;
    }
    // bar is written only on success, so a refused value leaves the caller's default as it was.
    bar = static_cast<int>(n);
    return true;
}

const char CHECK_HELP[] =
    "Usage: songtool check [OPTIONS] [SONG...]\n"
    "\n"
    "Loads each SONG (a file, \"-\" for standard input; the built-in song when\n"
    "none is named) and prints what the loader found, one line each, on\n"
    "standard error:\n"
    "  FILE:LINE: error: MESSAGE\n"
    "  FILE:LINE: warning: MESSAGE\n"
    "(FILE: error: MESSAGE for the file as a whole). An error is something the\n"
    "loader refused, dropped or repaired; a warning is legal but probably not\n"
    "what was meant. Besides the loader's, a warning names each track that\n"
    "falls out of step with the bar the other tracks keep, and the pattern\n"
    "whose steps moved it (\"vol\" and \"sld\" take two cells but one step).\n"
    "\n"
    "      --bar N           a bar is N steps (default 16: four beats of 4 steps)\n"
    "      --werror          count warnings as errors\n"
    "  -q, --quiet           print errors only\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 when no song has errors (warnings allowed), 1 otherwise\n"
    "(also when a file cannot be read), 2 a usage error.\n";

int run_check(int argc, char **argv, int first) {
    ArgReader r = arg_reader(argc, argv, first);
    Arg a;
    Console con;
    bool werror = false;
    int bar = DEFAULT_BAR_STEPS;
    std::vector<const char *> songs;
    while (next_arg(r, a)) {
        if (!a.is_option) {
            songs.push_back(a.text);
        } else if (arg_is(a, 'h', "help")) {
            // Arguments are handled from left to right: "--help --bad" prints the help and
            // succeeds, while "--bad --help" stops at the unknown option.
            std::fputs(CHECK_HELP, stdout);
            return STATUS_OK;
        } else if (arg_is(a, 0, "bar")) {
            if (!parse_bar_option(r, a, COMMAND, bar)) return STATUS_USAGE;
        } else if (arg_is(a, 'q', "quiet") || arg_is(a, 0, "werror")) {
            // Both flags share the test for a value they do not take, and the test below tells
            // them apart.
            if (arg_has_stray_value(a, COMMAND)) return STATUS_USAGE;
            if (arg_is(a, 'q', "quiet"))
                con.quiet = true;
            else
                werror = true;
        } else {
            report_unknown_option(a, COMMAND);
            return STATUS_USAGE;
        }
    }
    // A null name asks load_song for the built-in song, so the loop below runs at least once.
    if (songs.empty()) songs.push_back(nullptr);
    int status = STATUS_OK;
    for (const char *arg : songs) {
        // A new LoadedSong for each name keeps one song's counts and messages out of the next
        // one's result.
        LoadedSong song;
        if (load_song(arg, song) != STATUS_OK) {
            status = STATUS_SONG_OR_FILE;
            continue;
        }
        // Must come before the printing and the status test, since both read the report this adds
        // to.
        add_bar_warnings(song, bar);
        print_diagnostics(song, con, werror);
        // The status is only ever set to failure here, so a later good song cannot hide an earlier
        // bad one. A song with no errors and two warnings passes by default and fails with
        // --werror.
        if (song.report.errors > 0 || (werror && song.report.warnings > 0)) status = STATUS_SONG_OR_FILE;
    }
    return status;
}
