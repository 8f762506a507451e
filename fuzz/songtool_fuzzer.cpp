// SPDX-License-Identifier: MIT
// Drives songtool's subcommands in-process on a fuzzed song file: check,
// info (text and JSON) and short renders to a WAV file, up to the end of
// the sound, from a start time into a raw file and stems, and faded and
// normalized into FLAC. songtool
// must answer every song with status 0 or 1; anything else (a usage error
// for a valid command line, a crash, a sanitizer report, a hang) is a
// finding. Renders are kept to a few thousand frames, so an input costs
// little more than its seven loads.
//
// Run with -close_fd_mask=3: songtool's messages and info's text are not
// wanted in the fuzzer's log (sanitizer reports still reach it).
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/cli/songtool.hpp"
#include "tools/cli/status.hpp"

namespace {

std::string &scratch_dir() {
    static std::string dir;
    return dir;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return std::remove(path); }

void remove_tree(const std::string &path) { nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

void remove_scratch_dir() {
    if (!scratch_dir().empty()) remove_tree(scratch_dir());
}

bool write_song(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// songtool_main takes a mutable argv, as main does.
int run(std::vector<std::string> args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("songtool"));
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return songtool_main(static_cast<int>(argv.size() - 1), argv.data());
}

void require_answer(int status, const char *command) {
    if (status == STATUS_OK || status == STATUS_SONG_OR_FILE) return;
    std::fprintf(stderr, "songtool %s answered with status %d\n", command, status);
    std::abort();
}

}  // namespace

// songtool syncs every file it writes before renaming it into place; in a
// memory file system that costs nothing, on a disk it would be most of
// the run. TMPDIR, when set, is used as it is.
std::string scratch_parent() {
    const char *tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && *tmp != '\0') return tmp;
    struct stat info {};
    if (stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return "/tmp";
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::string pattern = scratch_parent() + "/songtool-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("songtool fuzzer: mkdtemp");
        std::abort();
    }
    scratch_dir() = pattern;
    std::atexit(remove_scratch_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string dir = scratch_dir();
    const std::string song = dir + "/song.txt";
    if (!write_song(song, data, size)) std::abort();

    require_answer(run({"check", "--werror", song}), "check");
    require_answer(run({"info", song}), "info");
    require_answer(run({"info", song, "--json"}), "info --json");
    require_answer(run({"render", song, "--frames", "12288", "-q", "-o", dir + "/out.wav"}), "render to a WAV file");
    require_answer(
        run({"render", song, "--to-end", "--frames", "20000", "--solo", "1-3,29", "-q", "-o", dir + "/end.wav"}),
        "render to the end");
    require_answer(run({"render", song, "--start", "0.01", "--frames", "2000", "--mute", "2,4-6", "--stems",
                        dir + "/stems", "-q", "-o", dir + "/mix.raw"}),
                   "render from a start with stems");
    // The level line, the two passes of --normalize, a fade and FLAC.
    require_answer(
        run({"render", song, "--frames", "6000", "--fade", "0:00.05", "--normalize", "-o", dir + "/out.flac"}),
        "render normalized to FLAC");
    remove_tree(dir + "/stems");  // each input's stems go into a new folder
    return 0;
}
