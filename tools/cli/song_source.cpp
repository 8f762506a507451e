// SPDX-License-Identifier: MIT
#include "tools/cli/song_source.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "lib/text/builtin_song.hpp"
#include "tools/cli/status.hpp"

namespace {

// On Linux this opens whatever descriptor 0 is: a pipe, a terminal or a
// redirected file, so standard input goes through the file reader too.
constexpr const char *STDIN_PATH = "/dev/stdin";

// Sets known, which tells a real identity from a default FileId, whose zeros mean nothing. An
// inode number is unique only within its device, so both are kept.
FileId id_from_stat(const struct stat &st) {
    FileId id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    return id;
}

const char *severity_word(Severity s) { return s == SEVERITY_ERROR ? "error" : "warning"; }

}  // namespace

// When fstat fails, known stays false and same_file matches the result with nothing.
FileId file_id_of_fd(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? id_from_stat(st) : FileId{};
}

FileId file_id_of_path(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 ? id_from_stat(st) : FileId{};
}

// Both sides must be known: two failed lookups both hold device 0 and inode 0 and would otherwise
// compare equal.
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
        // song.id is not set on this path, so in a fresh LoadedSong it stays unknown and no output
        // file can match the built-in song.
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
        // A report without an error entry would leave the failure silent, so a general message
        // stands in.
        if (!said) report_error("cannot read the song %s", song.name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}

namespace {

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// The whole of an open regular file, at most the loader's limit.
bool read_all(int fd, const char *path, std::vector<char> &bytes) {
    constexpr size_t CHUNK = size_t{1} << 16;
    size_t total = 0;
    // A file of exactly the limit goes round once more to meet its end; one byte more makes total
    // exceed the limit and ends the loop. The buffer so never grows past the limit plus one chunk.
    while (total <= MAX_SONG_FILE_BYTES) {
        bytes.resize(total + CHUNK);
        const ssize_t got = read(fd, bytes.data() + total, CHUNK);
        // An interrupted read delivered nothing and total is unchanged, so the same place is read
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            report_error("cannot read \"%s\": %s", path, std::strerror(errno));
            return false;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    // Cuts the unused tail. With full reads, a file of 70000 bytes arrives as 65536 and 4464; the
    // third pass grows the buffer to 135536, reads 0, and this brings it back to 70000.
    bytes.resize(total);
    if (total <= MAX_SONG_FILE_BYTES) return true;
    std::string name = "\"";
    name.append(path).push_back('"');
    report_error("%s", larger_than_the_limit(name).c_str());
    return false;
}

}  // namespace

int load_song_file_now(const char *path, LoadedSong &song) {
    song.tables = std::make_unique<SynthSong>();
    synth_init(*song.tables, PLAYER_SAMPLE_RATE);
    song.name = path;
    // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one; the type is checked once the descriptor is there.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        report_error("cannot open \"%s\": %s", path, std::strerror(errno));
        return STATUS_SONG_OR_FILE;
    }
    struct stat st {};
    std::vector<char> bytes;
    bool read = false;
    // Asks the descriptor, not the path, so the file checked is the one read even if a save puts
    // another file under the name meanwhile.
    if (fstat(fd, &st) != 0)
        report_error("cannot read \"%s\": %s", path, std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        report_error("\"%s\" is %s, not a song file; only a file is read again when saved", path, kind_of(st.st_mode));
    else
        read = read_all(fd, path, bytes);
    // Success and failure both pass here, so the descriptor is closed once, after any message has
    // used errno.
    close(fd);
    if (!read) return STATUS_SONG_OR_FILE;
    song.id = id_from_stat(st);
    if (song_load_bytes(*song.tables, bytes.data(), bytes.size(), &song.report) < 0) {
        report_error("%s: not enough memory to load the song", path);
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
        // warnings_are_errors decides only whether a warning is printed under quiet; its label
        // remains "warning".
        const bool counts = d.severity == SEVERITY_ERROR || warnings_are_errors;
        if (!counts && console.quiet) continue;
        if (d.line > 0)
            std::fprintf(stderr, "%s:%d: %s: %s\n", song.name.c_str(), d.line, severity_word(d.severity),
                         d.message.c_str());
        else
            std::fprintf(stderr, "%s: %s: %s\n", song.name.c_str(), severity_word(d.severity), d.message.c_str());
    }
}
