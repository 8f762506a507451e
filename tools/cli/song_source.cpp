// SPDX-License-Identifier: MIT
#include "tools/cli/song_source.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/text/builtin_song.hpp"
#include "tools/cli/status.hpp"

namespace {

// On Linux this opens whatever descriptor 0 is: a pipe, a terminal or a
// redirected file, so standard input goes through the file reader too.
constexpr const char *STDIN_PATH = "/dev/stdin";

FileId id_from_stat(const struct stat &st) {
    FileId id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

const char *severity_word(Severity s) { return s == SEVERITY_ERROR ? "error" : "warning"; }

}  // namespace

FileId file_id_of_fd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? id_from_stat(st) : FileId{};
}

FileId file_id_of_path(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 ? id_from_stat(st) : FileId{};
}

bool same_file(const FileId &a, const FileId &b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

int load_song(const char *arg, LoadedSong &song) {
    song.tables = std::make_unique<SynthSong>();
    SynthSong &s = *song.tables;
    synth_init(s, PLAYER_SAMPLE_RATE);
    if (arg == nullptr) {
        song.name = "builtin";
        song.builtin = true;
        song_load(s, builtin_song, &song.report);
        return STATUS_OK;
    }
    const bool from_stdin = std::strcmp(arg, "-") == 0;
    song.name = from_stdin ? "<stdin>" : arg;
    song.id = from_stdin ? file_id_of_fd(0) : file_id_of_path(arg);
    // Opening /dev/stdin opens the file anew, even one that descriptor 0
    // holds write-only (a closed standard input is held on /dev/null so).
    if (from_stdin && (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY) {
        report_error("cannot read %s: %s", song.name.c_str(), std::strerror(EBADF));
        return STATUS_SONG_OR_FILE;
    }
    if (song_load_file(s, from_stdin ? STDIN_PATH : arg, &song.report) < 0) {
        // The reader says what went wrong, naming the file.
        bool said = false;
        for (const Diagnostic &d : song.report.entries) {
            if (d.severity != SEVERITY_ERROR) continue;
            report_error("%s", d.message.c_str());
            said = true;
        }
        if (!said) report_error("cannot read the song %s", song.name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}

Console diagnostics_console(const LoadedSong &song, const Console &console) {
    Console c = console;
    if (song.builtin) c.quiet = true;
    return c;
}

void print_diagnostics(const LoadedSong &song, const Console &console, bool warnings_are_errors) {
    for (const Diagnostic &d : song.report.entries) {
        const bool counts = d.severity == SEVERITY_ERROR || warnings_are_errors;
        if (!counts && console.quiet) continue;
        if (d.line > 0)
            std::fprintf(stderr, "%s:%d: %s: %s\n", song.name.c_str(), d.line, severity_word(d.severity),
                         d.message.c_str());
        else
            std::fprintf(stderr, "%s: %s: %s\n", song.name.c_str(), severity_word(d.severity), d.message.c_str());
    }
}
