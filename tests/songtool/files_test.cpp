// SPDX-License-Identifier: MIT
// songtool and the file system: outputs that cannot be written, signals
// mid-render, the input never overwritten, devices and FIFOs written in
// place, and songs that cannot be read. After every failure: status 1, a
// message naming the file, no partial output and no old file damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_songtool.hpp"

namespace {

const std::string OLD = "an older file that must survive\n";

// The folder holds exactly these names (no temporary file left behind).
void expect_entries(const std::string &dir, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(folder_entries(dir), names) << dir;
}

TEST(SongtoolFiles, ASongWithErrorsWritesNothing) {
    const std::string dir = fresh_folder("song_errors");
    write_file(dir + "/out.wav", OLD);
    RunResult r = run_songtool({"render", fixture("errors.song"), "-o", "out.wav", "--stems", "stems"}, in(dir));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "errors.song:6: error:")) << r.err;
    EXPECT_TRUE(contains(r.err, "nothing was rendered")) << r.err;
    EXPECT_EQ(read_file(dir + "/out.wav"), OLD);
    expect_entries(dir, {"out.wav"});
    // Standard output gets nothing either.
    RunResult piped = run_songtool({"render", fixture("errors.song"), "-o", "-"}, in(dir));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
}

TEST(SongtoolFiles, FullDeviceOrDisk) {
    const std::string dir = fresh_folder("full");
    const std::string song = fixture("short.song");
    // Standard output on a full device, and the device named as output.
    RunSetup full = in(dir);
    full.stdout_path = "/dev/full";
    RunResult piped = run_songtool({"render", song, "-o", "-"}, full);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(contains(piped.err, "cannot write <stdout>: No space left on device")) << piped.err;
    RunResult device = run_songtool({"render", song, "-o", "/dev/full"}, in(dir));
    EXPECT_EQ(device.status, 1);
    EXPECT_TRUE(contains(device.err, "cannot write /dev/full: No space left on device")) << device.err;
    // A file system that fills up while writing: a file size limit makes
    // the writes fail the same way (with "File too large"), also where the
    // limit raises SIGXFSZ, as "ulimit -f" does in a shell.
    write_file(dir + "/out.wav", OLD);
    for (bool signal_too : {false, true}) {
        RunSetup limited = in(dir);
        limited.file_size_limit = 100000;
        limited.file_size_signal = signal_too;
        RunResult file = run_songtool({"render", song, "-o", "out.wav"}, limited);
        EXPECT_EQ(file.status, 1) << "SIGXFSZ " << signal_too;
        EXPECT_TRUE(contains(file.err, "cannot write out.wav: File too large")) << file.err;
        EXPECT_EQ(read_file(dir + "/out.wav"), OLD);
        RunResult fresh = run_songtool({"render", song, "-o", "new.wav", "--stems", "parts"}, limited);
        EXPECT_EQ(fresh.status, 1) << "SIGXFSZ " << signal_too;
        expect_entries(dir, {"out.wav"});  // no new.wav, no stems folder, no temporary file
    }
}

TEST(SongtoolFiles, ClosedStandardDescriptors) {
    // A closed descriptor 0, 1 or 2 is held on /dev/null, so no output file
    // takes its number: messages never land in a WAV, the audio for a
    // closed standard output is an error, and a closed standard input
    // cannot be read.
    const std::string loop = fixture("loop.song");
    const std::string song = fixture("short.song");
    const struct {
        int fd;
        std::vector<std::string> args;
        int status;
        uint64_t frames;  // the length of out.wav, when the render succeeds
        const char *message;
    } cases[] = {
        {2, {"render", loop, "--to-end", "--seconds", "1", "-o", "out.wav"}, 0, 44100, ""},  // a warning
        {2, {"render", song, "--start", "9999", "-o", "out.wav"}, 0, 0, ""},                 // a warning
        {1, {"render", song, "-o", "-", "--stems", "stems"}, 1, 0, ""},
        {1, {"info", song}, 1, 0, ""},
        {0, {"render", song, "--frames", "1000", "-o", "out.wav"}, 0, 1000, ""},
        {0, {"check", "-"}, 1, 0, "cannot read <stdin>: Bad file descriptor"},
    };
    for (const auto &c : cases) {
        const std::string dir = fresh_folder("closed_fd");
        RunSetup setup = in(dir);
        setup.closed_fd = c.fd;
        const RunResult r = run_songtool(c.args, setup);
        std::string what = "fd " + std::to_string(c.fd) + " closed:";
        for (const std::string &a : c.args) what += " " + a;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << what << "\n" << r.err;
        if (c.status != 0) {
            expect_entries(dir, {});
            continue;
        }
        const std::string wav = read_file(dir + "/out.wav");
        EXPECT_EQ(wav.substr(0, 4), "RIFF") << what;
        EXPECT_EQ(wav.size(), 44 + c.frames * 4) << what;
        expect_entries(dir, {"out.wav"});
    }
}

TEST(SongtoolFiles, MissingFolderAndNotAFile) {
    const std::string dir = fresh_folder("missing_folder");
    const std::string song = fixture("short.song");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-o", "nowhere/x.wav"}, "cannot write nowhere/x.wav: the folder nowhere does not exist"},
        {{"-o", "."}, "cannot write .: it is a folder"},
        {{"-o", "sub/"}, "that is not a file name"},
        {{"-o", "link.wav"}, "symbolic link to a file that does not exist"},
        {{"--stems", "nowhere/stems"}, "cannot create the stems folder nowhere/stems"},
        {{"--stems", "plain"}, "cannot write the stems to plain: it is not a folder"},
    };
    symlink("gone.wav", (dir + "/link.wav").c_str());
    write_file(dir + "/plain", OLD);
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song, "-o", "x.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_songtool(args, in(dir));
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        expect_entries(dir, {"link.wav", "plain"});
    }
}

TEST(SongtoolFiles, NoPermission) {
    std::string why;
    if (!file_modes_are_enforced(why)) GTEST_SKIP() << "cannot test permissions: " << why;
    const std::string dir = fresh_folder("permission");
    const std::string song = fixture("short.song");
    // A folder without write permission, and a read-only file in a
    // writable folder (which a rename could replace; songtool refuses as a
    // shell redirection would).
    mkdir((dir + "/locked").c_str(), 0755);
    write_file(dir + "/locked/old.wav", OLD);
    chmod((dir + "/locked").c_str(), 0555);
    write_file(dir + "/readonly.wav", OLD);
    chmod((dir + "/readonly.wav").c_str(), 0444);
    RunSetup setup = in(dir);
    setup.no_permission_override = true;
    const char *targets[] = {"locked/new.wav", "locked/old.wav", "readonly.wav"};
    for (const char *target : targets) {
        RunResult r = run_songtool({"render", song, "-o", target}, setup);
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_TRUE(contains(r.err, std::string("cannot write ") + target + ": Permission denied")) << r.err;
    }
    RunResult stems = run_songtool({"render", song, "-o", "ok.wav", "--stems", "locked/stems"}, setup);
    EXPECT_EQ(stems.status, 1);
    EXPECT_TRUE(contains(stems.err, "Permission denied")) << stems.err;
    chmod((dir + "/locked").c_str(), 0755);
    expect_entries(dir + "/locked", {"old.wav"});
    expect_entries(dir, {"locked", "readonly.wav"});
    EXPECT_EQ(read_file(dir + "/locked/old.wav"), OLD);
    EXPECT_EQ(read_file(dir + "/readonly.wav"), OLD);
}

TEST(SongtoolFiles, StickyFolderIsCheckedBeforeRendering) {
    // World-writable files of another user in a sticky folder (as in /tmp)
    // can be written but not replaced: said before anything is rendered.
    std::string why;
    if (geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
    if (!file_modes_are_enforced(why)) GTEST_SKIP() << "cannot test permissions: " << why;
    const std::string dir = fresh_folder("sticky");
    const std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chown(shared.c_str(), 4242, 4242), 0);
    for (const char *name : {"/other.wav", "/mix.wav"}) {
        write_file(shared + name, OLD);
        ASSERT_EQ(chmod((shared + name).c_str(), 0666), 0);
        ASSERT_EQ(chown((shared + name).c_str(), 4343, 4343), 0);
    }
    RunSetup setup = in(dir);
    setup.no_permission_override = true;
    const std::vector<std::string> cases[] = {
        {"-o", "shared/other.wav"}, {"-o", "-", "--stems", "shared"},  // the audio would reach standard output first
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", fixture("short.song")};
        args.insert(args.end(), c.begin(), c.end());
        RunResult r = run_songtool(args, setup);
        EXPECT_EQ(r.status, 1) << c[1];
        EXPECT_TRUE(contains(r.err, "belongs to another user and its folder")) << r.err;
        EXPECT_TRUE(r.out.empty()) << c[1] << ": " << r.out.size() << " bytes rendered before the refusal";
    }
    expect_entries(shared, {"mix.wav", "other.wav"});
    EXPECT_EQ(read_file(shared + "/other.wav"), OLD);
    EXPECT_EQ(read_file(shared + "/mix.wav"), OLD);
}

TEST(SongtoolFiles, StemsAreCommittedAsASet) {
    // songtool stopped before each step of its commit in turn (each call
    // that names or moves a file), by SIGKILL and by SIGINT: the stems are
    // all old or all new, the main output is new only beside new stems, and
    // another file in the stems folder stays.
    const std::string killer = SONGTOOL_COMMIT_KILLER;
    if (killer.empty()) GTEST_SKIP() << "no preloading under an emulator";
    const std::string song = fixture("mix.song");
    const std::vector<std::string> args = {"render", song,       "-q",      "--frames", "1000",
                                           "-o",     "main.wav", "--stems", "stems"};
    const std::string reference = fresh_folder("set_reference");
    const RunResult made = run_songtool(args, in(reference));
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> set = {"channel01.wav", "channel02.wav", "channel03.wav", "mix.wav"};
    const char *asan = std::getenv("ASAN_OPTIONS");
    for (int sig : {SIGKILL, SIGINT}) {
        bool finished = false;
        for (int step = 1; step < 100 && !finished; ++step) {
            const std::string dir = fresh_folder("set");
            write_file(dir + "/main.wav", OLD);
            mkdir((dir + "/stems").c_str(), 0755);
            for (const std::string &name : set) write_file(dir + "/stems/" + name, OLD + name);
            write_file(dir + "/stems/notes.txt", OLD);
            RunSetup setup = in(dir);
            setup.environment = {"LD_PRELOAD=" + killer, "SONGTOOL_KILL_AT=" + std::to_string(step),
                                 "SONGTOOL_KILL_SIGNAL=" + std::to_string(sig),
                                 "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
            const RunResult r = run_songtool(args, setup);
            finished = r.status == 0;
            const std::string at = "signal " + std::to_string(sig) + " before step " + std::to_string(step);
            size_t fresh = 0;
            for (const std::string &name : set) {
                const std::string now = read_file(dir + "/stems/" + name);
                if (now == read_file(reference + "/stems/" + name))
                    ++fresh;
                else
                    EXPECT_EQ(now, OLD + name) << at << ": " << name;
            }
            EXPECT_TRUE(fresh == 0 || fresh == set.size()) << at << ": " << fresh << " new stems";
            const std::string main = read_file(dir + "/main.wav");
            const bool main_new = main == read_file(reference + "/main.wav");
            if (!main_new) {
                EXPECT_EQ(main, OLD) << at;
            }
            EXPECT_FALSE(main_new && fresh == 0) << at << ": a new main file beside old stems";
            EXPECT_EQ(read_file(dir + "/stems/notes.txt"), OLD) << at;
        }
        EXPECT_TRUE(finished) << "signal " << sig << ": the commit never ran to its end";
    }
}

// A folder's owner, permissions and extended attributes (its ACLs among
// them), to compare.
struct FolderMetadata {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;
};

FolderMetadata metadata_of(const std::string &path) {
    FolderMetadata m;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return m;
    m.owner = st.st_uid;
    m.group = st.st_gid;
    m.mode = st.st_mode;
    char names[4096];
    const ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t size = getxattr(path.c_str(), names + at, value, sizeof value);
        m.attributes[names + at] = size >= 0 ? std::string(value, static_cast<size_t>(size)) : "?";
    }
    return m;
}

bool shell(const std::string &command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

// --stems into a folder that has an access ACL (whose mask is wider than
// the owning group's bits), a default ACL and an extended attribute, and
// another owner; and into one without ACLs in a folder whose default ACL
// a new folder would inherit: the folder is as it was after the render.
TEST(SongtoolFiles, StemsFolderKeepsItsOwnerModeAclsAndAttributes) {
    ASSERT_TRUE(shell("command -v setfacl >/dev/null && command -v setfattr >/dev/null"))
        << "the test needs setfacl and setfattr (Debian's acl and attr packages)";
    struct Case {
        const char *name;
        std::vector<std::string> stems_commands;   // on the stems folder
        std::vector<std::string> parent_commands;  // on its parent, once the stems folder is made
    };
    const std::vector<Case> cases = {
        {"acls_and_attributes",
         {"setfacl -m u:nobody:rwx,g::r-x,m::rwx", "setfacl -d -m u:nobody:r-x", "setfattr -n user.note -v kept"},
         {}},
        {"none_where_a_new_folder_inherits_some", {}, {"setfacl -d -m u:nobody:rwx"}},
    };
    for (const Case &c : cases) {
        const std::string dir = fresh_folder("stems_metadata");
        const std::string stems = dir + "/stems";
        ASSERT_EQ(mkdir(stems.c_str(), 0750), 0);
        for (const std::string &command : c.stems_commands)
            if (!shell(command + " " + stems)) GTEST_SKIP() << "the file system here does not take: " << command;
        for (const std::string &command : c.parent_commands)
            if (!shell(command + " " + dir)) GTEST_SKIP() << "the file system here does not take: " << command;
        if (geteuid() == 0) {
            ASSERT_EQ(chown(stems.c_str(), 4321, 4322), 0);
        }
        const FolderMetadata before = metadata_of(stems);
        const RunResult r = run_songtool(
            {"render", fixture("mix.song"), "-q", "--frames", "1000", "-o", "main.wav", "--stems", "stems"}, in(dir));
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        ASSERT_TRUE(exists(stems + "/mix.wav")) << c.name;
        const FolderMetadata after = metadata_of(stems);
        EXPECT_EQ(after.owner, before.owner) << c.name;
        EXPECT_EQ(after.group, before.group) << c.name;
        EXPECT_EQ(after.mode, before.mode) << c.name << std::oct << ": mode " << after.mode << ", was " << before.mode;
        EXPECT_EQ(after.attributes, before.attributes) << c.name;
        expect_entries(dir, {"main.wav", "stems"});
    }
}

// A signal at each step of the commit in turn, held back while it runs:
// once the new files are in place the render has succeeded (status 0, the
// new files), before then it has failed (status 1, the old files). An
// output that is new, one that replaces a file, and the stems.
TEST(SongtoolFiles, ASignalAfterTheCommitIsSuccess) {
    const std::string killer = SONGTOOL_COMMIT_KILLER;
    if (killer.empty()) GTEST_SKIP() << "no preloading under an emulator";
    const char *asan = std::getenv("ASAN_OPTIONS");
    struct Case {
        const char *name;
        std::vector<std::string> options;
        std::string checked;  // a file the render writes
        bool exists_before;
    };
    const std::vector<Case> cases = {
        {"new_file", {"-o", "out.wav"}, "out.wav", false},
        {"replaced_file", {"-o", "out.wav"}, "out.wav", true},
        {"stems", {"-o", "out.wav", "--stems", "stems"}, "stems/mix.wav", true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"render", fixture("mix.song"), "-q", "--frames", "1000"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string reference = fresh_folder("signal_commit_reference");
        ASSERT_EQ(run_songtool(args, in(reference)).status, 0);
        const std::string fresh = read_file(reference + "/" + c.checked);
        bool finished = false;
        for (int step = 1; step < 20 && !finished; ++step) {
            const std::string dir = fresh_folder("signal_commit");
            mkdir((dir + "/stems").c_str(), 0755);
            if (c.exists_before) write_file(dir + "/" + c.checked, OLD);
            RunSetup setup = in(dir);
            setup.environment = {"LD_PRELOAD=" + killer, "SONGTOOL_KILL_AT=" + std::to_string(step),
                                 "SONGTOOL_KILL_SIGNAL=" + std::to_string(SIGTERM),
                                 "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
            const RunResult r = run_songtool(args, setup);
            const std::string at = std::string(c.name) + ", SIGTERM before step " + std::to_string(step);
            const bool is_new = read_file(dir + "/" + c.checked) == fresh;
            EXPECT_EQ(r.status, is_new ? 0 : 1) << at << ": " << r.err;
            if (!is_new) {
                EXPECT_EQ(exists(dir + "/" + c.checked), c.exists_before) << at;
                if (c.exists_before) {
                    EXPECT_EQ(read_file(dir + "/" + c.checked), OLD) << at;
                }
            }
            finished = r.status == 0 && !contains(r.err, "interrupted");
        }
        EXPECT_TRUE(finished) << c.name << ": the commit never ran to its end";
    }
}

// The names of songtool's temporary files and folders in dir.
std::vector<std::string> temporaries_in(const std::string &dir) {
    std::vector<std::string> names;
    for (const std::string &name : folder_entries(dir))
        if (name.rfind(".songtool-", 0) == 0) names.push_back(name);
    return names;
}

// A process's start time, field 22 of /proc/PID/stat.
std::string start_time_of(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')') + 2;
    for (int field = 3; field < 22; ++field) at = stat.find(' ', at) + 1;
    return stat.substr(at, stat.find(' ', at) - at);
}

// A process ID that was just in use and is not now.
pid_t gone_pid() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

// songtool killed by SIGKILL at each step of its commit in turn leaves
// temporary files (and the fresh or old folder of the stems' exchange);
// the next render into the same place removes them, and with them names
// of the same form whose process is gone. It leaves what may still be at
// work or is not its own to judge: a live process's (this test's), a
// name of another form, another user's.
TEST(SongtoolFiles, ALaterRenderRemovesWhatAKilledOneLeft) {
    const std::string killer = SONGTOOL_COMMIT_KILLER;
    if (killer.empty()) GTEST_SKIP() << "no preloading under an emulator";
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> args = {"render", fixture("mix.song"), "-q",      "--frames", "1000",
                                           "-o",     "main.wav",          "--stems", "stems"};
    const std::vector<std::string> set = {"channel01.wav", "channel02.wav", "channel03.wav", "mix.wav"};
    int left_behind = 0;
    bool finished = false;
    for (int step = 1; step < 100 && !finished; ++step) {
        const std::string dir = fresh_folder("stale");
        write_file(dir + "/main.wav", OLD);
        mkdir((dir + "/stems").c_str(), 0755);
        for (const std::string &name : set) write_file(dir + "/stems/" + name, OLD + name);
        write_file(dir + "/stems/notes.txt", OLD);
        RunSetup killed = in(dir);
        killed.environment = {"LD_PRELOAD=" + killer, "SONGTOOL_KILL_AT=" + std::to_string(step),
                              "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"};
        finished = run_songtool(args, killed).status == 0;
        std::vector<std::string> left = temporaries_in(dir);
        for (const std::string &name : temporaries_in(dir + "/stems")) left.push_back(name);
        if (left.empty()) continue;
        ++left_behind;
        const std::string at = "killed before step " + std::to_string(step);
        // Names of the same form, made as songtool makes them (the tag is
        // this machine's, taken from one it left).
        ASSERT_GE(left[0].size(), 19u) << at << ": " << left[0];
        const std::string tag = left[0].substr(10, 8);
        const std::string live =
            ".songtool-" + tag + "-" + std::to_string(getpid()) + "-" + start_time_of(getpid()) + "-live01";
        const std::string gone = ".songtool-" + tag + "-" + std::to_string(gone_pid()) + "-12345-gone01";
        const std::string reused = ".songtool-" + tag + "-" + std::to_string(getpid()) + "-1-gone02";
        const std::string other_form = ".songtool-Ab3dE6";
        const std::string others = ".songtool-" + tag + "-" + std::to_string(gone_pid()) + "-12345-other1";
        std::vector<std::string> kept = {live, other_form};
        for (const std::string &name : {live, gone, reused, other_form}) {
            write_file(dir + "/" + name, OLD);
            write_file(dir + "/stems/" + name, OLD);
        }
        if (geteuid() == 0) {
            write_file(dir + "/" + others, OLD);
            ASSERT_EQ(chown((dir + "/" + others).c_str(), 4321, 4321), 0);
            kept.push_back(others);
        }
        std::sort(kept.begin(), kept.end());
        const RunResult r = run_songtool(args, in(dir));
        ASSERT_EQ(r.status, 0) << at << ": " << r.err;
        EXPECT_EQ(temporaries_in(dir), kept) << at;
        kept.erase(std::remove(kept.begin(), kept.end(), others), kept.end());
        EXPECT_EQ(temporaries_in(dir + "/stems"), kept) << at;
        EXPECT_EQ(read_file(dir + "/stems/notes.txt"), OLD) << at;
    }
    EXPECT_TRUE(finished) << "the commit never ran to its end";
    EXPECT_GT(left_behind, 0) << "no kill left a temporary name behind";
}

// Opens a FIFO for reading on its own thread and either reads everything
// (keep_reading) or nothing, so a writer blocks once the pipe is full.
struct FifoReader {
    std::string path;
    bool keep_reading;
    std::string data;
    std::thread thread;
    std::atomic<int> fd{-1};

    FifoReader(const std::string &p, bool read_all) : path(p), keep_reading(read_all) {
        thread = std::thread([this] {
            const int f = open(path.c_str(), O_RDONLY);  // waits for the writer
            fd = f;
            if (f < 0 || !keep_reading) return;
            char buffer[1 << 16];
            for (ssize_t n; (n = read(f, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<size_t>(n));
        });
    }
    // After the writer has gone: unblocks an open that is still waiting.
    void finish() {
        if (fd < 0) {
            const int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) close(w);
        }
        thread.join();
        if (fd >= 0) close(fd);
    }
};

// Waits until songtool writes an unfinished file in dir: one without a
// name, or one under its temporary name (a safety bound keeps a broken
// program from hanging the test).
bool wait_for_temporary(pid_t pid, const std::string &dir) {
    for (int i = 0; i < 20000; ++i) {
        for (const std::string &name : folder_entries(dir))
            if (name.rfind(".songtool-", 0) == 0) return true;
        if (holds_unnamed_file(pid, dir)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(SongtoolFiles, InterruptedRenderLeavesNoFile) {
    // The main output is a FIFO nobody reads: the render blocks writing to
    // it after 64 kB, with the stems' temporary files open, and can only
    // end by the signal.
    // Every signal sent to end a process, each with its own default.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGRTMIN};
    for (int sig : signals) {
        for (bool folder_exists : {true, false}) {
            const std::string dir = fresh_folder("interrupt");
            ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
            if (folder_exists) {
                mkdir((dir + "/stems").c_str(), 0755);
                write_file(dir + "/stems/mix.wav", OLD);
            }
            FifoReader reader(dir + "/pipe", false);
            RunSetup setup = in(dir);
            bool saw_temporary = false;
            setup.while_running = [&](pid_t pid) {
                saw_temporary = wait_for_temporary(pid, dir + "/stems");
                kill(pid, sig);
            };
            RunResult r = run_songtool(
                {"render", fixture("mix.song"), "--seconds", "10", "-o", "pipe", "--stems", "stems"}, setup);
            reader.finish();
            EXPECT_TRUE(saw_temporary) << "signal " << sig;
            EXPECT_EQ(r.status, 1) << "signal " << sig;
            EXPECT_TRUE(contains(r.err, "interrupted")) << r.err;
            if (folder_exists) {
                expect_entries(dir + "/stems", {"mix.wav"});
                EXPECT_EQ(read_file(dir + "/stems/mix.wav"), OLD);
                expect_entries(dir, {"pipe", "stems"});
            } else {
                expect_entries(dir, {"pipe"});  // the folder it made is gone too
            }
        }
    }
}

TEST(SongtoolFiles, KilledRenderLeavesNoFile) {
    // SIGKILL cannot be caught: the unfinished files have no name, so the
    // kernel drops them with the process. The stems folder exists (one the
    // program makes would stay behind, empty).
    const std::string dir = fresh_folder("killed");
    if (!makes_unnamed_files(dir)) GTEST_SKIP() << "the file system here has no O_TMPFILE";
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
    mkdir((dir + "/stems").c_str(), 0755);
    write_file(dir + "/stems/mix.wav", OLD);
    FifoReader reader(dir + "/pipe", false);
    RunSetup setup = in(dir);
    bool saw_unnamed = false;
    setup.while_running = [&](pid_t pid) {
        saw_unnamed = wait_for_temporary(pid, dir + "/stems");
        kill(pid, SIGKILL);
    };
    RunResult r =
        run_songtool({"render", fixture("mix.song"), "--seconds", "10", "-o", "pipe", "--stems", "stems"}, setup);
    reader.finish();
    EXPECT_TRUE(saw_unnamed);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    expect_entries(dir + "/stems", {"mix.wav"});
    EXPECT_EQ(read_file(dir + "/stems/mix.wav"), OLD);
    expect_entries(dir, {"pipe", "stems"});
}

TEST(SongtoolFiles, NeverOverwritesTheSong) {
    const std::string dir = fresh_folder("input");
    const std::string song = read_file(fixture("short.song"));
    // A song whose default output name is its own name; the song named as
    // output through a symbolic link and a hard link; standard output
    // appending to the song.
    write_file(dir + "/tune.wav", song);
    symlink("tune.wav", (dir + "/alias.wav").c_str());
    link((dir + "/tune.wav").c_str(), (dir + "/hard.wav").c_str());
    const std::vector<std::string> cases[] = {
        {"render", "tune.wav"},
        {"render", "tune.wav", "-o", "alias.wav"},
        {"render", "tune.wav", "-o", "hard.wav"},
        {"render", "alias.wav", "-o", "tune.wav"},
        {"render", "tune.wav", "-o", "x.wav", "--stems", "."},  // not the song, but mix.wav and stems: fine
    };
    for (size_t k = 0; k + 1 < std::size(cases); ++k) {
        RunResult r = run_songtool(cases[k], in(dir));
        EXPECT_EQ(r.status, 1) << k;
        EXPECT_TRUE(contains(r.err, "is the song file itself")) << r.err;
    }
    RunSetup append = in(dir);
    append.stdout_path = dir + "/tune.wav";
    append.stdout_append = true;
    RunResult r = run_songtool({"render", "tune.wav", "-o", "-"}, append);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "standard output is the song file itself")) << r.err;
    EXPECT_EQ(read_file(dir + "/tune.wav"), song);
    expect_entries(dir, {"alias.wav", "hard.wav", "tune.wav"});
}

TEST(SongtoolFiles, DevicesFifosAndLinksAreWrittenInPlace) {
    const std::string dir = fresh_folder("in_place");
    const std::string song = fixture("short.song");
    const std::string expected = library_stream(song, 1000);
    // /dev/stdout is standard output itself, here a pipe.
    RunResult named = run_songtool({"render", song, "--frames", "1000", "-o", "/dev/stdout"}, in(dir));
    EXPECT_EQ(named.status, 0) << named.err;
    expect_same_bytes(named.out, expected, dir, "raw on /dev/stdout");
    // A symbolic link to a FIFO: written through, and still a link after.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    symlink("fifo", (dir + "/to-fifo.raw").c_str());
    FifoReader reader(dir + "/fifo", true);
    RunResult r = run_songtool({"render", song, "--frames", "1000", "-o", "to-fifo.raw"}, in(dir));
    reader.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    expect_same_bytes(reader.data, expected, dir, "through the FIFO");
    struct stat st {};
    ASSERT_EQ(lstat((dir + "/to-fifo.raw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A symbolic link to a regular file: the file is replaced whole and
    // keeps its permissions; the link stays a link.
    write_file(dir + "/target.raw", OLD);
    chmod((dir + "/target.raw").c_str(), 0640);
    symlink("target.raw", (dir + "/to-file.raw").c_str());
    RunResult file = run_songtool({"render", song, "--frames", "1000", "-o", "to-file.raw"}, in(dir));
    EXPECT_EQ(file.status, 0) << file.err;
    expect_same_bytes(read_file(dir + "/target.raw"), expected, dir, "target.raw");
    ASSERT_EQ(lstat((dir + "/to-file.raw").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat((dir + "/target.raw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    expect_entries(dir, {"fifo", "target.raw", "to-fifo.raw", "to-file.raw"});
}

TEST(SongtoolFiles, SongsThatCannotBeRead) {
    const std::string dir = fresh_folder("reading");
    mkdir((dir + "/folder.song").c_str(), 0755);
    const struct {
        std::string song;
        const char *message;
    } cases[] = {
        {"missing.song", "cannot open \"missing.song\": No such file or directory"},
        {"folder.song", "\"folder.song\" is a directory"},
        // Reading this process's own memory at offset 0 fails: a read error.
        {"/proc/self/mem", "cannot read \"/proc/self/mem\": Input/output error"},
    };
    for (const auto &c : cases) {
        for (const char *command : {"render", "check", "info"}) {
            RunResult r = run_songtool({command, c.song}, in(dir));
            EXPECT_EQ(r.status, 1) << command << " " << c.song;
            EXPECT_TRUE(contains(r.err, c.message)) << command << ": " << r.err;
            EXPECT_EQ(r.out, "") << command << " " << c.song;
        }
    }
    expect_entries(dir, {"folder.song"});
    // A FIFO is read like standard input, to its end.
    ASSERT_EQ(mkfifo((dir + "/song.fifo").c_str(), 0644), 0);
    const std::string text = read_file(fixture("warnings.song"));
    std::thread writer([&] {
        const int w = open((dir + "/song.fifo").c_str(), O_WRONLY);
        if (w < 0) return;
        ssize_t ignored = write(w, text.data(), text.size());
        (void)ignored;
        close(w);
    });
    RunResult fifo = run_songtool({"check", "song.fifo"}, in(dir));
    writer.join();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_TRUE(contains(fifo.err, "song.fifo:5: warning:")) << fifo.err;
    // Standard input, "-".
    RunSetup piped = in(dir);
    piped.stdin_path = fixture("warnings.song");
    RunResult stdin_check = run_songtool({"check", "-"}, piped);
    EXPECT_EQ(stdin_check.status, 0);
    EXPECT_TRUE(contains(stdin_check.err, "<stdin>:5: warning:")) << stdin_check.err;
}

// What the process waits in, from /proc ("wait_for_partner": opening a
// FIFO that nobody has open at the other end).
std::string waits_in(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/wchan"); }

// The reader of the output goes away after a little (render -o - | head
// -c 4096): songtool ends as other command-line tools do, quietly and by
// SIGPIPE, status 141, and leaves no file. On standard output, on a FIFO,
// and with stems beside it.
TEST(SongtoolFiles, AReaderThatGoesAwayEndsItQuietly) {
    struct Case {
        const char *name;
        std::vector<std::string> options;
        bool on_stdout;  // else -o names the FIFO
    };
    const std::vector<Case> cases = {
        {"stdout_raw", {"-o", "-"}, true},
        {"stdout_wav", {"-o", "-", "--format", "wav"}, true},
        {"fifo", {"-o", "out.fifo", "--format", "raw"}, false},
        {"stdout_and_stems", {"-o", "-", "--stems", "stems"}, true},
    };
    for (const Case &c : cases) {
        const std::string dir = fresh_folder("reader_gone");
        const std::string fifo = dir + "/out.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread reader([&] {
            const int fd = open(fifo.c_str(), O_RDONLY);
            char head[4096];
            for (size_t got = 0; fd >= 0 && got < sizeof head;) {
                const ssize_t n = read(fd, head + got, sizeof head - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            if (fd >= 0) close(fd);
        });
        std::vector<std::string> args = {"render", "--seconds", "600"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunSetup setup = in(dir);
        if (c.on_stdout) setup.stdout_path = fifo;
        const RunResult r = run_songtool(args, setup);
        const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // a reader that still waits to open
        if (unblock >= 0) close(unblock);
        reader.join();
        EXPECT_EQ(r.status, 128 + SIGPIPE) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
        expect_entries(dir, {"out.fifo"});
    }
}

// -o names a FIFO that nothing reads: songtool says that it waits for a
// reader, and writes once one comes.
TEST(SongtoolFiles, AFifoWithoutAReaderIsSaid) {
    const std::string dir = fresh_folder("fifo_wait");
    const std::string song = fixture("short.song");
    ASSERT_EQ(mkfifo((dir + "/out.fifo").c_str(), 0600), 0);
    std::unique_ptr<FifoReader> reader;
    RunSetup setup = in(dir);
    setup.while_running = [&](pid_t pid) {
        for (int i = 0; i < 10000 && !contains(waits_in(pid), "wait_for_partner"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reader = std::make_unique<FifoReader>(dir + "/out.fifo", true);
    };
    const RunResult r =
        run_songtool({"render", song, "-q", "--frames", "1000", "-o", "out.fifo", "--format", "raw"}, setup);
    reader->finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "out.fifo is a FIFO that nothing reads yet: waiting for a reader")) << r.err;
    expect_same_bytes(reader->data, library_stream(song, 1000), dir, "through the FIFO");
}

}  // namespace
