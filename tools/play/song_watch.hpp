// SPDX-License-Identifier: MIT
// Noticing that a song file was saved: inotify on its folder, so that an
// editor that writes a new file and renames it over the old one is seen
// as well as one that writes in place.
#pragma once

#include <string>

struct SongWatch {
    int fd = -1;       // the inotify descriptor, to poll; -1 when not watching
    std::string name;  // the file's name within the folder
};

// Starts watching path's folder. Returns 0, or -1 with a message in error.
int song_watch_start(SongWatch &w, const std::string &path, std::string &error);
// Reads the events waiting; true when one of them was the song saved
// (written and closed, or renamed into place).
bool song_watch_saved(SongWatch &w);
void song_watch_stop(SongWatch &w);
