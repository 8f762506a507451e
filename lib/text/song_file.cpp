// SPDX-License-Identifier: MIT
// Songs from bytes and from files: the text is copied into a working
// buffer, which the loader edits in place, and freed once it is loaded.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/text/diagnostics.hpp"
#include "lib/text/loader.hpp"

namespace {

constexpr std::size_t READ_CHUNK = 1u << 16;  // bytes asked for per read

// strerror_r comes in two flavours (GNU returns the text, POSIX an error
// code); these overloads take whichever the C library has.
[[maybe_unused]] const char *error_text(int result, const char *buffer) {
    return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char *error_text(const char *text, const char *) { return text; }

std::string system_error(int code) {
    char buffer[256] = "";
    return error_text(strerror_r(code, buffer, sizeof buffer), buffer);
}

// 1-based line of the first NUL byte among size bytes, or 0 when none.
int nul_line(const char *data, std::size_t size) {
    const void *nul = std::memchr(data, '\0', size);
    if (nul == nullptr) return 0;
    int line = 1;
    for (const char *p = data; p != nul; ++p)
        if (*p == '\n' && line < INT32_MAX) ++line;
    return line;
}

// Loads text (size bytes and a NUL after them), editing it.
int load_working_copy(SynthSong &s, std::vector<char> &text, SongReport &r, InstrumentTiming timing) {
    const std::size_t size = text.size() - 1;
    const int nul = nul_line(text.data(), size);
    load_song_text(s, text.data(), r, timing);
    if (nul != 0) report_warning(r, nul, "the text holds a NUL byte on this line; the song ends there");
    sort_diagnostics(r);
    return r.errors;
}

// Closes the file on every way out, a failed allocation included.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

// Reads the whole file (or pipe) into bytes, at most MAX_SONG_FILE_BYTES;
// on failure returns false with the reason in why.
bool read_song_file(const char *path, std::vector<char> &bytes, std::string &why) {
    const std::string name = std::string("\"") + path + "\"";
    const OpenFile file{open(path, O_RDONLY | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) {
        why = "cannot open " + name + ": " + system_error(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        why = name + " is a directory, not a song file";
        return false;
    }
    // One byte past the limit is enough to know the file is too large.
    const std::size_t limit = MAX_SONG_FILE_BYTES + 1;
    std::size_t total = 0;
    while (total < limit) {
        const std::size_t want = limit - total < READ_CHUNK ? limit - total : READ_CHUNK;
        bytes.resize(total + want);
        const ssize_t got = read(fd, bytes.data() + total, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = "cannot read " + name + ": " + system_error(errno);
            return false;
        }
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    bytes.resize(total);
    if (total > MAX_SONG_FILE_BYTES) {
        why = larger_than_the_limit(name);
        return false;
    }
    return true;
}

SongReport &cleared(SongReport *report, SongReport &local) {
    SongReport &r = report != nullptr ? *report : local;
    r = SongReport{};
    return r;
}

}  // namespace

std::string larger_than_the_limit(const std::string &what) {
    return what + " is larger than " + std::to_string(MAX_SONG_FILE_BYTES) +
        " bytes (4 MiB), the limit for a song file";
}

int song_load_bytes(SynthSong &s, const char *data, std::size_t size, SongReport *report) {
    return song_load_bytes(s, data, size, report, RENDER_WHILE_LOADING);
}

int song_load_bytes(SynthSong &s, const char *data, std::size_t size, SongReport *report, InstrumentTiming timing) {
    SongReport local;
    SongReport &r = cleared(report, local);
    if (data == nullptr && size > 0) {
        report_error(r, 0, "there is no song text");
        return -1;
    }
    std::vector<char> text;
    // A size no buffer can have (size + 1 would wrap) is refused before a
    // byte is read.
    if (size >= text.max_size()) {
        report_error(r, 0, "not enough memory for a song of " + std::to_string(size) + " bytes");
        return -1;
    }
    try {
        text.reserve(size + 1);
        if (size > 0) text.assign(data, data + size);
        text.push_back('\0');
    } catch (const std::exception &) {  // bad_alloc, or length_error for an absurd size
        report_error(r, 0, "not enough memory for a song of " + std::to_string(size) + " bytes");
        return -1;
    }
    return load_working_copy(s, text, r, timing);
}

int song_load_file(SynthSong &s, const char *path, SongReport *report) {
    return song_load_file(s, path, report, RENDER_WHILE_LOADING);
}

int song_load_file(SynthSong &s, const char *path, SongReport *report, InstrumentTiming timing) {
    SongReport local;
    SongReport &r = cleared(report, local);
    if (path == nullptr) {
        report_error(r, 0, "no song file named");
        return -1;
    }
    std::vector<char> bytes;
    std::string why;
    try {
        if (!read_song_file(path, bytes, why)) {
            report_error(r, 0, why);
            return -1;
        }
        bytes.push_back('\0');
    } catch (const std::bad_alloc &) {
        report_error(r, 0, std::string("not enough memory to read \"") + path + "\"");
        return -1;
    }
    return load_working_copy(s, bytes, r, timing);
}
