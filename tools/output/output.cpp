// SPDX-License-Identifier: MIT
#include "tools/output/output.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tools/cli/console.hpp"
#include "tools/cli/interrupt.hpp"
#include "tools/cli/status.hpp"
#include "tools/output/temp_names.hpp"

namespace {

constexpr const char *TEMP_RANDOM = "XXXXXX";  // after the prefix: mkstemp fills in the X's
constexpr int TEMP_NAME_TRIES = 100;           // fresh names tried before giving up

// The folder part of a path ("." when there is none).
std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The permissions a new file gets: what open() would give with mode 0666.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

int fail(OutputFile &o, const char *what, int code) {
    report_error("cannot write %s: %s", o.name.c_str(), what ? what : std::strerror(code));
    output_discard(o);
    return STATUS_SONG_OR_FILE;
}

// A replaced file keeps its owner where that is allowed (to root);
// otherwise the new file is the writer's own, as with any new file.
void keep_owner(const OutputFile &o) {
    struct stat st {};
    if (fstat(o.fd, &st) != 0 || (st.st_uid == o.owner && st.st_gid == o.group)) return;
    if (fchown(o.fd, o.owner, o.group) != 0) return;
}

int open_stdout(OutputFile &o, const FileId &input) {
    o.name = "<stdout>";
    o.fd = STDOUT_FILENO;
    o.direct = true;
    if (isatty(STDOUT_FILENO)) {
        report_error(
            "standard output is a terminal; send the audio to a player "
            "(songtool render -o - | aplay -f cd) or a file");
        return STATUS_USAGE;
    }
    if (same_file(file_id_of_fd(STDOUT_FILENO), input)) {
        report_error("standard output is the song file itself; not writing over it");
        return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}

// A FIFO opens for writing only once something opens it for reading;
// until then songtool says that it waits, and for what.
int open_fifo(OutputFile &o, const char *path) {
    o.fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (o.fd >= 0) {
        o.close_fd = true;
        const int flags = fcntl(o.fd, F_GETFL);
        if (flags < 0 || fcntl(o.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(o, nullptr, errno);
        return STATUS_OK;
    }
    if (errno != ENXIO) return fail(o, nullptr, errno);
    report_error("%s is a FIFO that nothing reads yet: waiting for a reader (Ctrl-C stops)", o.name.c_str());
    do {
        o.fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (o.fd < 0 && errno == EINTR);
    return o.fd < 0 ? fail(o, nullptr, errno) : STATUS_OK;
}

// Devices and FIFOs: opened as they are, without creating or truncating.
int open_direct(OutputFile &o, const char *path, bool fifo) {
    o.direct = true;
    if (fifo) {
        if (open_fifo(o, path) != STATUS_OK) return STATUS_SONG_OR_FILE;
    } else {
        do {
            o.fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        } while (o.fd < 0 && errno == EINTR);
        if (o.fd < 0) return fail(o, nullptr, errno);
    }
    o.close_fd = true;
    return STATUS_OK;
}

// The name by which an open file can be linked.
void proc_name(int fd, char *out, size_t size) { std::snprintf(out, size, "/proc/self/fd/%d", fd); }

// A file without a name in folder, where the file system makes them and
// /proc can later give it one.
bool open_unnamed(OutputFile &o, const std::string &folder) {
#ifdef O_TMPFILE
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    char name[32];
    proc_name(fd, name, sizeof name);
    struct stat by_name {
    }, by_fd{};
    if (stat(name, &by_name) != 0 || fstat(fd, &by_fd) != 0 || by_name.st_ino != by_fd.st_ino) {
        close(fd);
        return false;
    }
    o.fd = fd;
    o.unnamed = true;
    o.close_fd = true;
    return true;
#else
    (void)o;
    (void)folder;
    return false;
#endif
}

// A file beside the target: one without a name, else a temporary one.
int open_temporary(OutputFile &o) {
    const std::string folder = folder_of(o.final_path);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            report_error("cannot write %s: the folder %s does not exist", o.name.c_str(), folder.c_str());
            return STATUS_SONG_OR_FILE;
        }
        return fail(o, nullptr, errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        report_error("cannot write %s: %s is not a folder", o.name.c_str(), folder.c_str());
        return STATUS_SONG_OR_FILE;
    }
    if (open_unnamed(o, folder)) return STATUS_OK;
    const int n = std::snprintf(o.temp_path, sizeof o.temp_path, "%s/%s%s", folder.c_str(), temp_name_prefix().c_str(),
                                TEMP_RANDOM);
    if (n < 0 || static_cast<size_t>(n) >= sizeof o.temp_path) return fail(o, nullptr, ENAMETOOLONG);
    // Registered before it exists, so an interrupt cannot leave it behind.
    interrupt_remove_on_signal(o.temp_path);
    o.fd = mkostemp(o.temp_path, O_CLOEXEC);
    if (o.fd < 0) {
        const int code = errno;
        interrupt_forget(o.temp_path);
        o.temp_path[0] = '\0';
        return fail(o, nullptr, code);
    }
    o.close_fd = true;
    return STATUS_OK;
}

// True when this process may ignore a sticky folder's rule (CAP_FOWNER).
bool may_override_sticky() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return (data[0].effective & (__u32{1} << CAP_FOWNER)) != 0;
}

// In a sticky folder (/tmp, say) a file can be replaced (renamed over) only
// by its owner, the folder's owner or a process with CAP_FOWNER; the write
// permission that writing in place needs is not enough.
bool sticky_keeps(const struct stat &file, const std::string &folder) {
    struct stat dir {};
    if (stat(folder.c_str(), &dir) != 0 || !(dir.st_mode & S_ISVTX)) return false;
    const uid_t me = geteuid();
    return file.st_uid != me && dir.st_uid != me && !may_override_sticky();
}

int open_regular(OutputFile &o, const char *path, const struct stat &st, const FileId &input) {
    FileId id;
    id.known = true;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    if (same_file(id, input)) {
        report_error("%s is the song file itself; not writing over it", o.name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    // Like a shell redirection: no write permission, no writing.
    if (access(path, W_OK) != 0) return fail(o, nullptr, errno);
    // Through a symbolic link the file it points to is replaced, and the
    // link stays.
    char *real = realpath(path, nullptr);
    if (!real) return fail(o, nullptr, errno);
    o.final_path = real;
    std::free(real);
    if (sticky_keeps(st, folder_of(o.final_path))) {
        report_error(
            "cannot write %s: it belongs to another user and its folder %s is sticky, "
            "so it cannot be replaced",
            o.name.c_str(), folder_of(o.final_path).c_str());
        return STATUS_SONG_OR_FILE;
    }
    o.replaces = true;
    o.mode = st.st_mode & 0777;  // the permission bits; never set-user-ID on a new file
    o.owner = st.st_uid;
    o.group = st.st_gid;
    return open_temporary(o);
}

}  // namespace

bool names_stdout(const char *path) {
    return std::strcmp(path, "-") == 0 || std::strcmp(path, "/dev/stdout") == 0 ||
        std::strcmp(path, "/dev/fd/1") == 0 || std::strcmp(path, "/proc/self/fd/1") == 0;
}

int output_open(OutputFile &o, const char *path, const FileId &input) {
    o.name = path;
    if (names_stdout(path)) return open_stdout(o, input);
    const size_t length = std::strlen(path);
    if (length == 0 || path[length - 1] == '/') {
        report_error("cannot write \"%s\": that is not a file name", path);
        return STATUS_SONG_OR_FILE;
    }
    struct stat st {};
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            report_error("cannot write %s: it is a folder", o.name.c_str());
            return STATUS_SONG_OR_FILE;
        }
        if (S_ISREG(st.st_mode)) return open_regular(o, path, st, input);
        return open_direct(o, path, S_ISFIFO(st.st_mode));
    }
    const int code = errno;
    if (code != ENOENT) return fail(o, nullptr, code);
    struct stat link {};
    if (lstat(path, &link) == 0) {
        report_error("cannot write %s: it is a symbolic link to a file that does not exist", o.name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    o.final_path = path;
    o.mode = new_file_mode();
    return open_temporary(o);
}

std::string output_identity(const OutputFile &o) {
    if (o.direct) return "";
    const std::string folder = folder_of(o.final_path);
    char *real = realpath(folder.c_str(), nullptr);
    if (!real) return o.final_path;
    std::string id = real;
    std::free(real);
    const size_t slash = o.final_path.find_last_of('/');
    return id + "/" + (slash == std::string::npos ? o.final_path : o.final_path.substr(slash + 1));
}

int output_write(OutputFile &o, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t done = write(o.fd, p, size);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno == EPIPE && o.direct) {
            o.reader_gone = true;
            output_discard(o);
            return STATUS_SONG_OR_FILE;
        }
        if (done < 0) return fail(o, nullptr, errno);
        if (done == 0) return fail(o, "nothing could be written", 0);
        p += done;
        size -= static_cast<size_t>(done);
    }
    return STATUS_OK;
}

int output_flush(OutputFile &o) {
    if (o.fd < 0 || o.flushed) return STATUS_OK;
    const int fd = o.fd;
    if (!o.direct) {
        // Delayed allocation can report a full disk only here.
        if (fsync(fd) != 0) return fail(o, nullptr, errno);
        if (fchmod(fd, o.mode) != 0) return fail(o, nullptr, errno);
        if (o.replaces) keep_owner(o);
    }
    o.flushed = true;
    if (o.unnamed) return STATUS_OK;  // kept open: it is linked by its descriptor
    const bool ours = o.close_fd;
    o.fd = -1;
    o.close_fd = false;
    if (ours && close(fd) != 0 && errno != EINTR) return fail(o, nullptr, errno);
    return STATUS_OK;
}

namespace {

// Six letters or digits for a temporary name; a name taken is tried again.
void fresh_suffix(char *out, int attempt) {
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
        (static_cast<uint64_t>(attempt) * 0x9E3779B97F4A7C15u);
    for (int i = 0; i < 6; ++i) {
        x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9u;
        out[i] = LETTERS[(x >> 40) % (sizeof LETTERS - 1)];
    }
    out[6] = '\0';
}

// Gives the flushed unnamed file the name path, which must not exist.
int link_unnamed(const OutputFile &o, const char *path) {
    char name[32];
    proc_name(o.fd, name, sizeof name);
    return linkat(AT_FDCWD, name, AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

// Links the unnamed file under a fresh temporary name beside the target.
int link_temporary(OutputFile &o) {
    const std::string folder = folder_of(o.final_path);
    const std::string prefix = temp_name_prefix();
    for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
        char suffix[8];
        fresh_suffix(suffix, attempt);
        const int n = std::snprintf(o.temp_path, sizeof o.temp_path, "%s/%s%s", folder.c_str(), prefix.c_str(), suffix);
        if (n < 0 || static_cast<size_t>(n) >= sizeof o.temp_path) {
            o.temp_path[0] = '\0';
            return fail(o, nullptr, ENAMETOOLONG);
        }
        interrupt_remove_on_signal(o.temp_path);
        if (link_unnamed(o, o.temp_path) == 0) return STATUS_OK;
        const int code = errno;
        interrupt_forget(o.temp_path);
        o.temp_path[0] = '\0';
        if (code != EEXIST) return fail(o, nullptr, code);
    }
    return fail(o, nullptr, EEXIST);
}

// The file is in place: nothing is left to remove.
void committed(OutputFile &o) {
    if (o.temp_path[0] != '\0') interrupt_forget(o.temp_path);
    o.temp_path[0] = '\0';
    if (o.close_fd && o.fd >= 0) close(o.fd);
    o.fd = -1;
    o.close_fd = false;
    o.unnamed = false;
}

int rename_temporary(OutputFile &o, const char *path) {
    if (rename(o.temp_path, path) != 0) return fail(o, nullptr, errno);
    committed(o);
    return STATUS_OK;
}

// A new file is linked straight to its name; over an existing file (also
// one made meanwhile) through a temporary name and a rename, so that the
// old file stays whole until the new one takes its place.
int commit_unnamed(OutputFile &o) {
    if (!o.replaces) {
        if (link_unnamed(o, o.final_path.c_str()) == 0) {
            committed(o);
            return STATUS_OK;
        }
        if (errno != EEXIST) return fail(o, nullptr, errno);
    }
    if (link_temporary(o) != STATUS_OK) return STATUS_SONG_OR_FILE;
    return rename_temporary(o, o.final_path.c_str());
}

}  // namespace

int output_commit(OutputFile &o) {
    if (output_flush(o) != STATUS_OK) return STATUS_SONG_OR_FILE;
    if (o.direct || (!o.unnamed && o.temp_path[0] == '\0')) return STATUS_OK;
    SignalHold hold;
    signals_hold(hold);
    const int status = o.unnamed ? commit_unnamed(o) : rename_temporary(o, o.final_path.c_str());
    signals_release(hold);
    return status;
}

int output_commit_as(OutputFile &o, const char *path) {
    if (output_flush(o) != STATUS_OK) return STATUS_SONG_OR_FILE;
    if (o.direct) return fail(o, "it is not a file that can be moved", 0);
    SignalHold hold;
    signals_hold(hold);
    int status = STATUS_OK;
    if (o.unnamed) {
        if (link_unnamed(o, path) == 0)
            committed(o);
        else
            status = fail(o, nullptr, errno);
    } else {
        status = rename_temporary(o, path);
    }
    signals_release(hold);
    return status;
}

void output_discard(OutputFile &o) {
    if (o.close_fd && o.fd >= 0) close(o.fd);
    o.fd = -1;
    o.close_fd = false;
    o.unnamed = false;
    if (o.temp_path[0] != '\0') {
        unlink(o.temp_path);
        interrupt_forget(o.temp_path);
        o.temp_path[0] = '\0';
    }
}
