// SPDX-License-Identifier: MIT
#include "tools/play/song_watch.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A save: written and closed, or renamed into place.
constexpr uint32_t SAVED = IN_CLOSE_WRITE | IN_MOVED_TO;
// A link made anew: created, or renamed into place.
constexpr uint32_t RELINKED = IN_CREATE | IN_MOVED_TO;
// The watched folder itself removed or moved.
constexpr uint32_t GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

std::string folder_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with every link resolved: of the file, or of its folder when
// there is no file (yet).
std::string resolved(const std::string &path) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real)) return real;
    if (realpath(folder_of(path).c_str(), real)) return std::string(real) + "/" + name_of(path);
    return path;
}

FileStamp stamp_of(const std::string &path) {
    FileStamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    s.changed = st.st_ctim;
    return s;
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool same_stamp(const FileStamp &a, const FileStamp &b) {
    if (!a.exists || !b.exists) return a.exists == b.exists;
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same_time(a.modified, b.modified) &&
        same_time(a.changed, b.changed);
}

void drop_watches(SongWatch &w) {
    if (w.file_wd >= 0) inotify_rm_watch(w.fd, w.file_wd);
    if (w.link_wd >= 0 && w.link_wd != w.file_wd) inotify_rm_watch(w.fd, w.link_wd);
    w.file_wd = w.link_wd = -1;
}

// Watches the folder of the file the path leads to, and the path's own
// folder when that is another place (the path is a link, or goes through
// one). One folder that is both is watched once, for both.
bool watch_path(SongWatch &w) {
    drop_watches(w);
    const std::string own = resolved(folder_of(w.path)) + "/" + name_of(w.path);
    const std::string file = resolved(w.path);
    w.name = name_of(file);
    w.link_name = own == file ? "" : name_of(own);
    const bool two = !w.link_name.empty() && folder_of(own) != folder_of(file);
    const uint32_t one_mask = IN_ONLYDIR | SAVED | GONE | (w.link_name.empty() || two ? 0 : RELINKED);
    w.file_wd = inotify_add_watch(w.fd, folder_of(file).c_str(), one_mask);
    if (w.file_wd < 0) return false;
    w.link_wd = w.link_name.empty() ? -1 : w.file_wd;
    if (two) {
        w.link_wd = inotify_add_watch(w.fd, folder_of(own).c_str(), IN_ONLYDIR | RELINKED | GONE);
        if (w.link_wd < 0) {
            drop_watches(w);
            return false;
        }
    }
    w.lost = false;
    return true;
}

}  // namespace

int song_watch_start(SongWatch &w, const std::string &path, std::string &error) {
    w.path = path;
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0 || !watch_path(w)) {
        error = "cannot watch " + folder_of(resolved(path)) + ": " + std::strerror(errno);
        song_watch_stop(w);
        return -1;
    }
    w.stamp = stamp_of(path);
    return 0;
}

bool song_watch_saved(SongWatch &w) {
    alignas(inotify_event) char buffer[4096];
    bool saved = false, relinked = false;
    for (;;) {
        const ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = event.len > 0 ? buffer + at + sizeof event : "";
            // Only the watches now held: removing an old one reports it too.
            const bool ours = event.wd == w.file_wd || event.wd == w.link_wd;
            if ((ours && (event.mask & GONE)) || (event.mask & IN_Q_OVERFLOW)) w.lost = true;
            if (event.len > 0 && event.wd == w.file_wd && (event.mask & SAVED) && w.name == name) saved = true;
            if (event.len > 0 && event.wd == w.link_wd && (event.mask & RELINKED) && w.link_name == name)
                relinked = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    // A link pointed elsewhere leads to another file, maybe in another folder.
    if (relinked) w.lost = true;
    const bool changed = w.lost && song_watch_recheck(w);
    if (saved || relinked) w.stamp = stamp_of(w.path);
    return saved || relinked || changed;
}

bool song_watch_recheck(SongWatch &w) {
    if (!w.lost || w.fd < 0 || !watch_path(w)) return false;
    const FileStamp now = stamp_of(w.path);
    if (!now.exists) return false;  // a folder made anew, the song not yet saved there
    const bool changed = !same_stamp(now, w.stamp);
    w.stamp = now;
    return changed;
}

void song_watch_stop(SongWatch &w) {
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
    w.file_wd = w.link_wd = -1;
}
