// SPDX-License-Identifier: MIT
#include "tools/info/info.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tools/cli/args.hpp"
#include "tools/cli/console.hpp"
#include "lib/facts/bars.hpp"
#include "tools/info/check.hpp"
#include "tools/info/info_facts.hpp"
#include "tools/info/info_report.hpp"
#include "tools/cli/song_source.hpp"
#include "tools/cli/status.hpp"

namespace {

// Describes one song on standard output, as text or as JSON. run_info reads the options, loads the
// song, prints the loader's diagnostics and gathers one InfoFacts, from which either report is
// built as a complete string. Only then does write_stdout send it, so no part of a report goes out
// before all of it is ready. A song with errors is still described, and the exit status tells of
// them.
constexpr const char *COMMAND = "info";

// write() may take only part of the data, so the loop goes on from where the last call stopped: if
// 4096 of 10000 bytes are taken, p moves on by 4096 and 5904 are left. An empty text succeeds
// without a call.
int write_stdout(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t done = write(STDOUT_FILENO, p, left);
        // A signal came before any byte was written, so the same piece is tried again.
        if (done < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, as the loop could otherwise turn for ever without
        // progress. errno is set only for a negative result, hence the separate wording.
        if (done <= 0) {
            report_error("cannot write <stdout>: %s", done < 0 ? std::strerror(errno) : "nothing could be written");
            return STATUS_SONG_OR_FILE;
        }
        p += done;
        // done is above zero and at most left here, so the subtraction cannot wrap round.
        left -= static_cast<size_t>(done);
    }
    return STATUS_OK;
}

}  // namespace

const char INFO_HELP[] =
    "Usage: songtool info [SONG] [OPTIONS]\n"
    "\n"
    "Describes SONG (a file, \"-\" for standard input, or the built-in song when\n"
    "left out): tempo, samples per step and step length; per channel its\n"
    "instrument (wave, A/D/S/R, M, P, pan and filter in percent with the\n"
    "engine's 0..255 beside, rendered length in samples and ms at base pitch); per track its entries, the steps it "
    "takes, whether\n"
    "it loops and when it ends; the song's length (the end of the last track)\n"
    "or that it loops for ever: for each looping track the entry it goes back\n"
    "to, when that entry first plays and how long one pass lasts, and how long\n"
    "\"songtool render\" makes it by default (2 passes of each loop, then a 5 s\n"
    "fade); and the undefined patterns its tracks run through. Track entries\n"
    "are counted from 1; times are m:ss.fff, and bar.beat.step from 1.1.1 at\n"
    "the start (4 steps a beat, 16 a bar). Each pattern's cells and steps, and\n"
    "where a track falls out of step with the bar, follow the tracks. The\n"
    "loader's diagnostics go to standard error. After the channels come their\n"
    "instruments' levels: the attack's peak and the hold after the decay, in\n"
    "dBFS as one voice reaches them at full volume and centre pan (the mix\n"
    "clamps at -6.0 dBFS).\n"
    "\n"
    "      --bar N           a bar is N steps (default 16)\n"
    "      --json            the same as one JSON object\n"
    "  -q, --quiet           print errors only (on standard error)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 success, 1 a song with errors or a file problem, 2 a usage error.\n";

int run_info(int argc, char **argv, int first) {
    ArgReader r = arg_reader(argc, argv, first);
    Arg a;
    Console con;
    bool json = false;
    int bar = DEFAULT_BAR_STEPS;
    const char *song_arg = nullptr;
    while (next_arg(r, a)) {
        if (!a.is_option) {
            // Unlike check, this takes a single song. song_arg stays null when none is named,
            // which asks for the built-in one.
            if (song_arg) {
                report_error("%s: give one song at most; got a second one: \"%s\"", COMMAND, a.text);
                return STATUS_USAGE;
            }
            song_arg = a.text;
        } else if (arg_is(a, 'h', "help")) {
            std::fputs(INFO_HELP, stdout);
            return STATUS_OK;
        } else if (arg_is(a, 0, "bar")) {
            if (!parse_bar_option(r, a, COMMAND, bar)) return STATUS_USAGE;
        } else if (arg_is(a, 'q', "quiet") || arg_is(a, 0, "json")) {
            if (arg_has_stray_value(a, COMMAND)) return STATUS_USAGE;
            if (arg_is(a, 'q', "quiet"))
                con.quiet = true;
            else
                json = true;
        } else {
            report_unknown_option(a, COMMAND);
            return STATUS_USAGE;
        }
    }
    LoadedSong song;
    // Without a loaded song there is nothing to describe, so this returns before any report is
    // made.
    if (load_song(song_arg, song) != STATUS_OK) return STATUS_SONG_OR_FILE;
    // Printed before the facts are gathered and written, so the diagnostics do not depend on the
    // report reaching standard output.
    print_diagnostics(song, diagnostics_console(song, con));
    InfoFacts f;
    gather_info_facts(song, f, bar);
    if (write_stdout(json ? info_json(f) : info_text(f)) != STATUS_OK) return STATUS_SONG_OR_FILE;
    // Only errors count: a song with three warnings and no errors still gives STATUS_OK.
    return song.report.errors > 0 ? STATUS_SONG_OR_FILE : STATUS_OK;
}
