// SPDX-License-Identifier: MIT
#include "tools/play/song_watch.hpp"

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

int song_watch_start(SongWatch &w, const std::string &path, std::string &error) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    w.name = slash == std::string::npos ? path : path.substr(slash + 1);
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd < 0 || inotify_add_watch(w.fd, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        error = "cannot watch " + folder + ": " + std::strerror(errno);
        song_watch_stop(w);
        return -1;
    }
    return 0;
}

bool song_watch_saved(SongWatch &w) {
    alignas(inotify_event) char buffer[4096];
    bool saved = false;
    for (;;) {
        const ssize_t n = read(w.fd, buffer, sizeof buffer);
        if (n <= 0) return saved;
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof event;
            if (event.len > 0 && w.name == name) saved = true;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

void song_watch_stop(SongWatch &w) {
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
}
