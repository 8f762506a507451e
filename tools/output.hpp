// Output files. A regular file (or a path that does not exist yet) is
// written to a temporary file in the same folder and renamed into place
// only when complete, so a failed or interrupted render leaves no partial
// file and an existing file is either kept whole or replaced whole. A
// device, a FIFO, standard output or a symbolic link to one of them is
// written directly and never replaced.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <sys/types.h>

#include "tools/song_source.hpp"

struct OutputFile {
    std::string name;             // for messages: the path as given, or "<stdout>"
    std::string final_path;       // regular files: where the result is renamed to
    char temp_path[PATH_MAX] = {};// the temporary file; empty when written directly
    int fd = -1;
    bool direct = false;          // written in place
    bool close_fd = false;        // the descriptor is ours (not standard output)
    mode_t mode = 0;              // permissions the finished file gets
    bool replaces = false;        // an existing file is replaced
    uid_t owner = 0;              // the replaced file's owner, kept when allowed
    gid_t group = 0;

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;  // temp_path is registered by address
    OutputFile &operator=(const OutputFile &) = delete;
};

// "-" and the names of standard output ("/dev/stdout", "/dev/fd/1",
// "/proc/self/fd/1") are written to descriptor 1 as it is.
bool names_stdout(const char *path);

// Opens path for writing. Refuses (status 1, with a message) a folder, a
// dangling link, a missing folder, a file without write permission and the
// song being rendered (input); and (status 2) standard output when it is a
// terminal. Returns 0, 1 or 2.
int output_open(OutputFile &o, const char *path, const FileId &input);
// The file an output ends up as, with its folder resolved ("" for direct
// outputs), to find two outputs that name the same file.
std::string output_identity(const OutputFile &o);

// Writes all of size bytes. Returns 0, or 1 with a message naming the file.
int output_write(OutputFile &o, const void *data, size_t size);
// Finishing is two steps, so that several outputs can all be flushed (where
// a full disk shows at the latest) before any of them replaces a file.
// Flush: the data to disk, the permissions set, the file closed. Commit:
// renamed over the target. Each returns 0, or 1 with a message (the
// temporary file is then removed). A direct output is only closed.
int output_flush(OutputFile &o);
int output_commit(OutputFile &o);
// After a failure: closes and removes the temporary file (a direct output
// is only closed). Safe to call more than once.
void output_discard(OutputFile &o);
