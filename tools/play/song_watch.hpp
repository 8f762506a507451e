// SPDX-License-Identifier: MIT
// Noticing that a song file was saved: inotify on its folder, so that an
// editor that writes a new file and renames it over the old one is seen
// as well as one that writes in place. A path through a symbolic link is
// watched where the file is (and the link where it is, for a link made to
// point elsewhere); a folder that is removed or renamed is watched again
// by its path once there is one.
#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

// The file as last seen, to tell a save that came while no folder was
// watched.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
};

struct SongWatch {
    int fd = -1;       // the inotify descriptor, to poll; -1 when not watching
    std::string path;  // the song as given
    int file_wd = -1;  // the folder of the file the path leads to
    std::string name;  // that file's name in it
    int link_wd = -1;  // the path's own folder, where the path is a link into another
    std::string link_name;
    bool lost = true;  // a watched folder went away: watched again by the path
    FileStamp stamp;
};

// Starts watching path. Returns 0, or -1 with a message in error.
int song_watch_start(SongWatch &w, const std::string &path, std::string &error);
// Reads the events waiting; true when one of them was the song saved
// (written and closed, or renamed into place, or its link changed).
bool song_watch_saved(SongWatch &w);
// Between events: watches a lost folder again once its path is back, and
// true when the song there is not the one last seen.
bool song_watch_recheck(SongWatch &w);
void song_watch_stop(SongWatch &w);
