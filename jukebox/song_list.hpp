// SPDX-License-Identifier: MIT
// The songs the jukebox plays: the .txt files of a folder, in name order
// compared without case, each kept by the name the listing gave (the
// card's file system may find a file only under that spelling).
#pragma once

#include <string>
#include <vector>

struct SongList {
    std::string folder;              // "songs", or the folder of the file named on the command line
    std::vector<std::string> names;  // file names in the folder, in play order
};

// Whether a file name is a song's: ends in ".txt", compared without case,
// with something before it.
bool is_song_name(const std::string &name);

// Names in play order: sorted without case (ties by their bytes), then
// turned so that `first` (when it is among them) comes first and the
// others follow it, round to the one before it.
void order_songs(std::vector<std::string> &names, const std::string &first);

// The list for a start with no argument (arg null: the songs/ folder) or
// with a file: its folder, that file first. An empty list means no songs.
SongList list_songs(const char *arg);

// A song's path: folder/name.
std::string song_path(const SongList &l, size_t i);

// A file name without its ".txt", for the screen.
std::string song_title(const std::string &name);
