// SPDX-License-Identifier: MIT
// Output files. A regular file (or a path that does not exist yet) is
// written to a file without a name (O_TMPFILE) in the same folder and
// linked into place only when complete, so a failed or interrupted render,
// even one ended by SIGKILL, leaves no partial file, and an existing file
// is either kept whole or replaced whole (through a temporary name and a
// rename). Where the file system has no such files, the output is written
// under a temporary name from the start and renamed into place. A device,
// a FIFO, standard output or a symbolic link to one of them is written
// directly and never replaced.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "tools/cli/song_source.hpp"

struct OutputFile {
    std::string name;               // for messages: the path as given, or "<stdout>"
    std::string final_path;         // regular files: where the result is renamed to
    char temp_path[PATH_MAX] = {};  // the temporary name, while there is one
    int fd = -1;
    bool direct = false;   // written in place
    bool unnamed = false;  // O_TMPFILE: no name until committed
    bool flushed = false;
    bool reader_gone = false;  // a pipe or FIFO whose reader went away (EPIPE): no message is said
    bool close_fd = false;     // the descriptor is ours (not standard output)
    mode_t mode = 0;           // permissions the finished file gets
    bool replaces = false;     // an existing file is replaced
    uid_t owner = 0;           // the replaced file's owner, kept when allowed
    gid_t group = 0;

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;  // temp_path is registered by address
    OutputFile &operator=(const OutputFile &) = delete;
};

// "-" and the names of standard output ("/dev/stdout", "/dev/fd/1",
// "/proc/self/fd/1") are written to descriptor 1 as it is.
bool names_stdout(const char *path);

// Opens path for writing. Refuses (status 1, with a message) a folder, a
// dangling link, a missing folder, a file without write permission or one
// that a sticky folder keeps from being replaced, and the song being
// rendered (input); and (status 2) standard output when it is a terminal.
// Returns 0, 1 or 2.
int output_open(OutputFile &o, const char *path, const FileId &input);
// The file an output ends up as, with its folder resolved ("" for direct
// outputs), to find two outputs that name the same file.
std::string output_identity(const OutputFile &o);

// Writes all of size bytes. Returns 0, or 1 with a message naming the file
// (or, a pipe's reader gone, none: reader_gone).
int output_write(OutputFile &o, const void *data, size_t size);
// Finishing is two steps, so that several outputs can all be flushed (where
// a full disk shows at the latest) before any of them replaces a file.
// Flush: the data to disk, the permissions set (a file with a name is
// closed). Commit: put in place of the target, and closed. Each returns 0,
// or 1 with a message (the unfinished file is then removed). A direct
// output is only closed. Commit with the signals held (signals_hold).
int output_flush(OutputFile &o);
int output_commit(OutputFile &o);
// Commits a flushed output under another name, path, which must not exist
// yet (in a folder on the same file system). Returns 0, or 1 with a message.
int output_commit_as(OutputFile &o, const char *path);
// After a failure: closes and removes the temporary file (a direct output
// is only closed). Safe to call more than once.
void output_discard(OutputFile &o);
