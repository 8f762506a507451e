// SPDX-License-Identifier: MIT
// The command line: a subcommand and its options.
#include "tools/cli/songtool.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gp2xsynth/gp2xsynth.h>

#include "tools/info/check.hpp"
#include "tools/cli/console.hpp"
#include "tools/info/info.hpp"
#include "tools/play/play.hpp"
#include "tools/render/render.hpp"
#include "tools/render/render_options.hpp"
#include "tools/cli/status.hpp"

#ifndef SONGTOOL_VERSION
#define SONGTOOL_VERSION "unknown"
#endif

namespace {

// Goes to standard output when asked for and to standard error when the command is missing. The
// command names are repeated in help_command and in the two messages that list them, so a new
// command has to be added there as well.
const char PROGRAM_HELP[] =
    "Usage: songtool COMMAND [SONG] [OPTIONS]\n"
    "\n"
    "Renders, checks and describes songs for the GP2X synthesizer, with the\n"
    "player's own engine: a render is the player's output, bit for bit.\n"
    "\n"
    "Commands:\n"
    "  play [SONG]      play through ALSA, with keys and a live status; --watch\n"
    "                   reloads the song whenever its file is saved\n"
    "  render [SONG]    render to a WAV or raw file, standard output or stems\n"
    "  check [SONG...]  print the song's errors and warnings as FILE:LINE: ...\n"
    "  info [SONG]      tempo, instruments, tracks, length (--json for scripts)\n"
    "\n"
    "SONG is a song file, \"-\" for standard input, or left out for the built-in\n"
    "song. \"songtool COMMAND --help\" shows a command's options. The song\n"
    "format on one page: docs/quick-reference.md in the source tree.\n"
    "\n"
    "  -h, --help       show this help\n"
    "  -V, --version    show the version of songtool and of its library\n"
    "\n"
    "Messages go to standard error, audio only to standard output.\n"
    "Exit status: 0 success, 1 a song or file problem, 2 a usage error.\n";

// b is a second spelling, as in "-h" and "--help"; null means there is none. The whole argument
// must match, so abbreviations are not accepted.
bool is(const char *arg, const char *a, const char *b) {
    return std::strcmp(arg, a) == 0 || (b && std::strcmp(arg, b) == 0);
}

// Options are parsed from index 2, after the program name and the command. A parse failure returns
// its own status before help is looked at, and help returns before run_render is reached.
int render_command(int argc, char **argv) {
    RenderOptions o;
    const int status = parse_render_options(argc, argv, 2, o);
    if (status != STATUS_OK) return status;
    if (o.help) {
        std::fputs(render_help().c_str(), stdout);
        return STATUS_OK;
    }
    return run_render(o);
}

// Shares the option parser with render_command; the extras passed along carry what only playing
// uses, and run_play gets both.
int play_command(int argc, char **argv) {
    RenderOptions o;
    PlayExtras extras;
    const int status = parse_render_options(argc, argv, 2, o, &extras);
    if (status != STATUS_OK) return status;
    if (o.help) {
        std::fputs(PLAY_HELP, stdout);
        return STATUS_OK;
    }
    return run_play(o, extras);
}

int help_command(int argc, char **argv) {
    // Only the first word after "help" counts; further ones are ignored. Without one, the general
    // help is shown.
    const char *topic = argc > 2 ? argv[2] : nullptr;
    if (!topic)
        std::fputs(PROGRAM_HELP, stdout);
    else if (is(topic, "render", nullptr))
        std::fputs(render_help().c_str(), stdout);
    else if (is(topic, "play", nullptr))
        std::fputs(PLAY_HELP, stdout);
    else if (is(topic, "check", nullptr))
        std::fputs(CHECK_HELP, stdout);
    else if (is(topic, "info", nullptr))
        std::fputs(INFO_HELP, stdout);
    else {
        // Reached by any word but the four command names, so "songtool help help" also ends here
        // with status 2.
        report_error("no help on \"%s\"; the commands are play, render, check and info", topic);
        return STATUS_USAGE;
    }
    return STATUS_OK;
}

}  // namespace

int songtool_main(int argc, char **argv) {
    // argv[1] may be read only after this check. The help goes to standard error here because a
    // missing command is a usage error, not a request for help.
    if (argc < 2) {
        std::fputs(PROGRAM_HELP, stderr);
        return STATUS_USAGE;
    }
    const char *command = argv[1];
    // The unknown-command branch sets no status of its own and relies on this starting value.
    int status = STATUS_USAGE;
    if (is(command, "render", nullptr))
        status = render_command(argc, argv);
    else if (is(command, "play", nullptr))
        status = play_command(argc, argv);
    else if (is(command, "check", nullptr))
        status = run_check(argc, argv, 2);
    else if (is(command, "info", nullptr))
        status = run_info(argc, argv, 2);
    else if (is(command, "help", nullptr))
        status = help_command(argc, argv);
    else if (is(command, "-h", "--help")) {
        std::fputs(PROGRAM_HELP, stdout);
        status = STATUS_OK;
    } else if (is(command, "-V", "--version")) {
        // The tool's version is fixed when it is built, while the library is asked for its own at
        // run time, so the two can differ.
        std::printf("songtool %s (libgp2xsynth %s)\n", SONGTOOL_VERSION, gp2xsynth_version());
        status = STATUS_OK;
    } else {
        report_error(
            "unknown command \"%s\"; the commands are play, render, check and info "
            "(see \"songtool --help\")",
            command);
    }
    // Help and info text go through stdio; a full or closed standard
    // output must not pass unnoticed.
    if (std::fflush(stdout) != 0 && status == STATUS_OK) {
        report_error("cannot write <stdout>: %s", std::strerror(errno));
        status = STATUS_SONG_OR_FILE;
    }
    return status;
}
