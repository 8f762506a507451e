// SPDX-License-Identifier: MIT
#include "tools/info/check.hpp"

#include <vector>

#include "tools/cli/args.hpp"
#include "tools/cli/console.hpp"
#include "tools/cli/song_source.hpp"
#include "tools/cli/status.hpp"

#include <cstdio>

namespace {

constexpr const char *COMMAND = "check";

}  // namespace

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
    "what was meant.\n"
    "\n"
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
    std::vector<const char *> songs;
    while (next_arg(r, a)) {
        if (!a.is_option) {
            songs.push_back(a.text);
        } else if (arg_is(a, 'h', "help")) {
            std::fputs(CHECK_HELP, stdout);
            return STATUS_OK;
        } else if (arg_is(a, 'q', "quiet") || arg_is(a, 0, "werror")) {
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
    if (songs.empty()) songs.push_back(nullptr);
    int status = STATUS_OK;
    for (const char *arg : songs) {
        LoadedSong song;
        if (load_song(arg, song) != STATUS_OK) {
            status = STATUS_SONG_OR_FILE;
            continue;
        }
        print_diagnostics(song, con, werror);
        if (song.report.errors > 0 || (werror && song.report.warnings > 0)) status = STATUS_SONG_OR_FILE;
    }
    return status;
}
