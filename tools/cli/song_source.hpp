// SPDX-License-Identifier: MIT
// Where a song comes from: a file, standard input ("-") or the built-in
// song, loaded into a fresh song at the player's rate.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

#include "lib/play/playback.hpp"
#include "lib/text/song.hpp"
#include "tools/cli/console.hpp"

// A file's identity, so that no output ever replaces the song it renders.
struct FileId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

struct LoadedSong {
    std::unique_ptr<SynthSong> tables;  // what the loader made of the text; large, so on the heap
    SongReport report;
    std::string name;  // for messages: the path, "<stdin>" or "builtin"
    bool builtin = false;
    FileId id;  // the song file, when it is one
};

// The SONG argument: a path, "-" for standard input, or null for the
// built-in song. Returns 0 when the song was read (its report may still
// hold errors) and 1, with a message naming the file, when it could not be.
int load_song(const char *arg, LoadedSong &song);

// A song file read without waiting, for a reload: anything but a regular
// file (a FIFO, which would wait for a writer; a device) is refused with a
// message, and the file is opened so that nothing it is can hold the
// open. Returns as load_song.
int load_song_file_now(const char *path, LoadedSong &song);

// The loader's diagnostics in the form editors read:
// "NAME:LINE: error: MESSAGE" (no LINE for the whole file). Errors always;
// warnings unless quiet or, with warnings_are_errors, always.
void print_diagnostics(const LoadedSong &song, const Console &console, bool warnings_are_errors = false);

// The console for a song's diagnostics in render and info: the built-in
// song's warnings (a wave name it relies on keeping the wave before, and
// the undefined pattern its track 11 runs through, both on purpose) are
// left to "songtool check".
Console diagnostics_console(const LoadedSong &song, const Console &console);

// Identity of an open descriptor or a path (following links).
FileId file_id_of_fd(int fd);
FileId file_id_of_path(const char *path);
bool same_file(const FileId &a, const FileId &b);
