// SPDX-License-Identifier: MIT
// Running the built songtool from tests, and the files around it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "lib/play/playback.hpp"

struct RunResult {
    int status = -1;  // exit status; 128 + the signal when one ended it
    std::string out;  // standard output (unless redirected)
    std::string err;  // standard error
};

struct RunSetup {
    std::string cwd;  // empty: the current folder
    std::string stdin_path = "/dev/null";
    std::string stdout_path;  // send standard output there instead of capturing it
    bool stdout_append = false;
    bool stdout_terminal = false;              // standard output on a pseudo-terminal
    long long file_size_limit = -1;            // RLIMIT_FSIZE in bytes, as a stand-in for a full disk
    bool file_size_signal = false;             // past that limit SIGXFSZ as by default, not a write error
    int closed_fd = -1;                        // run with this descriptor (0, 1 or 2) closed
    std::vector<std::string> environment;      // NAME=VALUE added to the program's environment
    bool no_permission_override = false;       // as root: without the capabilities that ignore file modes
    std::function<void(pid_t)> while_running;  // called once the program runs
};

// Runs the program with every signal at its default action and none blocked.
RunResult run_songtool(const std::vector<std::string> &args, const RunSetup &setup = RunSetup());

// A setup that runs the program in the folder cwd.
inline RunSetup in(const std::string &cwd) {
    RunSetup s;
    s.cwd = cwd;
    return s;
}

// True when a process started with no_permission_override is really held
// to file modes (as a normal user always; as root only when the
// capabilities can be dropped).
bool file_modes_are_enforced(std::string &why_not);

// TEST_OUTPUT_DIR/songtool/name, emptied.
std::string fresh_folder(const std::string &name);
// SOURCE_DIR/tests/songtool/name
std::string fixture(const std::string &name);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &data);
bool exists(const std::string &path);
// The names in a folder, sorted, without "." and "..".
std::vector<std::string> folder_entries(const std::string &dir);

// Little-endian 16-bit stereo bytes as frames.
std::vector<StereoFrame> decode_frames(const std::string &bytes, size_t offset = 0);
// The library's own render: the song file (or the built-in song for an
// empty path) loaded into a fresh song and played from its start, frames
// frames, as little-endian bytes. The player's stream for the built-in song.
std::string library_stream(const std::string &song, uint64_t frames);

// The warnings of a song file (named as given) as songtool prints them
// on standard error, one line each.
std::string printed_warnings(const std::string &song);

// A test failure unless actual is expected; on a mismatch both are written
// to dir (named after what) for a person to compare.
void expect_same_bytes(const std::string &actual, const std::string &expected, const std::string &dir,
                       const std::string &what);

// The "songtool: level: ..." line a render ends with ("" when there is
// none), and standard error without it.
std::string level_line_in(const std::string &err);
std::string without_level_line(const std::string &err);

inline bool same_frame(StereoFrame a, StereoFrame b) { return a.left == b.left && a.right == b.right; }
inline bool operator==(const StereoFrame &a, const StereoFrame &b) { return same_frame(a, b); }

// Whether the process holds a file without a name (O_TMPFILE) in dir.
bool holds_unnamed_file(pid_t pid, const std::string &dir);
// Whether the file system under dir makes files without a name.
bool makes_unnamed_files(const std::string &dir);

// Whether part stands anywhere in text.
inline bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
