// songtool and the file system: outputs that cannot be written, signals
// mid-render, the input never overwritten, devices and FIFOs written in
// place, and songs that cannot be read. After every failure: status 1, a
// message naming the file, no partial output and no old file damaged.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_songtool.hpp"

namespace {

const std::string OLD = "an older file that must survive\n";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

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
    // the writes fail the same way (with "File too large").
    write_file(dir + "/out.wav", OLD);
    RunSetup limited = in(dir);
    limited.file_size_limit = 100000;
    RunResult file = run_songtool({"render", song, "-o", "out.wav"}, limited);
    EXPECT_EQ(file.status, 1);
    EXPECT_TRUE(contains(file.err, "cannot write out.wav:")) << file.err;
    EXPECT_EQ(read_file(dir + "/out.wav"), OLD);
    RunResult fresh = run_songtool({"render", song, "-o", "new.wav", "--stems", "parts"}, limited);
    EXPECT_EQ(fresh.status, 1);
    expect_entries(dir, {"out.wav"});  // no new.wav, no stems folder, no temporary file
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

// Waits until the folder holds a temporary file of songtool's (a safety
// bound keeps a broken program from hanging the test).
bool wait_for_temporary(const std::string &dir) {
    for (int i = 0; i < 20000; ++i) {
        for (const std::string &name : folder_entries(dir))
            if (name.rfind(".songtool-", 0) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(SongtoolFiles, InterruptedRenderLeavesNoFile) {
    // The main output is a FIFO nobody reads: the render blocks writing to
    // it after 64 kB, with the stems' temporary files open, and can only
    // end by the signal.
    const int signals[] = {SIGINT, SIGTERM};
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
                saw_temporary = wait_for_temporary(folder_exists ? dir + "/stems" : dir + "/stems");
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

}  // namespace
