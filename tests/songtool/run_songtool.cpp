// SPDX-License-Identifier: MIT
#include "run_songtool.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"

namespace {

// The words to execute: the pieces of SONGTOOL_EMULATOR between bars, then the program's path,
// then args. "a|bc" gives "a" and "bc": the second search finds no bar, so min sets bar to 4, and
// from = 5 ends the loop. Empty pieces are dropped, and an empty setting adds nothing.
std::vector<std::string> command_line(const std::vector<std::string> &args) {
    std::vector<std::string> words;
    const std::string emulator = SONGTOOL_EMULATOR;
    size_t from = 0;
    while (!emulator.empty() && from <= emulator.size()) {
        const size_t bar = std::min(emulator.find('|', from), emulator.size());
        if (bar > from) words.push_back(emulator.substr(from, bar - from));
        from = bar + 1;
    }
    words.push_back(SONGTOOL_PATH);
    words.insert(words.end(), args.begin(), args.end());
    return words;
}

// Root ignores file modes through these capabilities. Dropping them from
// the bounding set keeps them from coming back with exec, and clearing
// them from the current sets takes them away now; the process is then
// held to file modes like any other user.
bool drop_permission_override() {
    const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    __u32 bits = 0;
    for (int cap : caps) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
        bits |= __u32{1} << cap;  // all three are below 32
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface carries 64 capability bits as two 32-bit halves, so the kernel
    // fills two elements; capabilities below 32 are in data[0].
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~bits;
    data[0].permitted &= ~bits;
    data[0].inheritable &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

// Reads both pipes together until each has ended, and closes them. Reading one to its end first
// could hang: the program would block on the other once that pipe was full. A descriptor of -1 is
// skipped by poll and not counted, which is how a redirected standard output is left out.
void drain(int out_fd, int err_fd, RunResult &r) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buffer[1 << 16];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // Once the writer has gone, poll can report POLLHUP without POLLIN; the read must
            // still happen, because its 0 is what ends this pipe.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                into[k]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

// Sets up the descriptors, forks, and has the child arrange its surroundings before execv, while
// the parent collects output and then the exit status. If a pipe or the pseudo-terminal cannot be
// made, the result keeps its default status of -1.
RunResult run_songtool(const std::vector<std::string> &args, const RunSetup &setup) {
    const std::vector<std::string> words = command_line(args);
    std::vector<char *> argv;
    // These pointers lead into words, which must stay unchanged until execv.
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);

    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // With stdout_terminal the pipe is still made but the child never writes to it, so out stays
    // empty; the terminal also takes precedence over stdout_path.
    const bool capture_out = setup.stdout_path.empty();
    if ((capture_out && pipe(out_pipe) != 0) || pipe(err_pipe) != 0) return {};
    int terminal = -1, terminal_side = -1;
    if (setup.stdout_terminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return {};
        terminal_side = open(ptsname(terminal), O_RDWR | O_NOCTTY);
        if (terminal_side < 0) return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(setup.stdin_path.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        if (terminal_side >= 0) {
            dup2(terminal_side, 1);
        } else if (capture_out) {
            dup2(out_pipe[1], 1);
        } else {
            const int flags = O_WRONLY | O_CREAT | (setup.stdout_append ? O_APPEND : O_TRUNC);
            const int out = open(setup.stdout_path.c_str(), flags, 0644);
            if (out < 0) _exit(127);
            dup2(out, 1);
        }
        dup2(err_pipe[1], 2);
        // The test for fd > 2 passes over the -1 of a pipe that was not made, and spares the
        // standard descriptors just put in place.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd > 2) close(fd);
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(127);
        // Whatever the test runner ignores or blocks (a shell's background
        // job ignores SIGINT), the program starts as from a terminal.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        // The signal mask is inherited through execv, so it has to be emptied here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // This has to come after the loop that resets the signals, which would undo SIG_IGN; an
        // ignored signal stays ignored through execv. A limit of 0 is a real limit, and only a
        // negative one means none.
        if (setup.file_size_limit >= 0) {
            // Past the limit a write fails with EFBIG instead of raising SIGXFSZ.
            if (!setup.file_size_signal) signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Dropped only after the output file is opened and the folder entered, so those steps
        // still have root's rights. Status 126 tells this failure from the 127 of the other setup
        // steps.
        if (setup.no_permission_override && geteuid() == 0 && !drop_permission_override()) _exit(126);
        // putenv keeps the pointer itself, so the strings in setup must live until execv, which
        // passes the environment on.
        for (const std::string &setting : setup.environment) putenv(const_cast<char *>(setting.c_str()));
        // Closed last, since an earlier open would be given the freed number again, or a dup2
        // would fill it.
        if (setup.closed_fd >= 0) close(setup.closed_fd);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves out the exit handlers and buffered output
        // that the child copied from the test runner.
        _exit(127);
    }
    // The parent has to give up its write ends: while one is open, read never returns 0 and drain
    // would not finish.
    if (capture_out) close(out_pipe[1]);
    close(err_pipe[1]);
    if (terminal_side >= 0) close(terminal_side);
    RunResult r;
    // Nothing reads the pipes until this callback returns, so a program that fills one stands
    // still meanwhile.
    if (setup.while_running) setup.while_running(pid);
    drain(capture_out ? out_pipe[0] : -1, err_pipe[0], r);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by SIGINT (2), for example, gives 130.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Held open until the program has ended, because writes to a terminal fail once its
    // controlling side is closed.
    if (terminal >= 0) close(terminal);
    return r;
}

// Tries to create a file in a folder of mode 0555. The attempt runs in a child because dropping
// capabilities cannot be undone and would otherwise hold for the whole test runner. The child
// exits with 0 when refused, 1 when the file was made and 2 when the capabilities stayed; 3 stands
// for a child that did not exit normally. why_not is set for 1 and 2 only.
bool file_modes_are_enforced(std::string &why_not) {
    const std::string dir = fresh_folder("mode_probe");
    chmod(dir.c_str(), 0555);
    const std::string probe = dir + "/probe";
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && !drop_permission_override()) _exit(2);
        const int fd = open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
        _exit(fd >= 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(dir.c_str(), 0755);
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    if (result == 2) why_not = "running as root and the capabilities that ignore file modes cannot be dropped";
    if (result == 1) why_not = "a folder without write permission can still be written to here";
    return result == 0;
}

std::string fresh_folder(const std::string &name) {
    const std::filesystem::path dir = std::filesystem::path(TEST_OUTPUT_DIR) / "songtool" / name;
    std::error_code ignored;
    // A folder left without write permission by an earlier run could not be emptied. The error is
    // ignored because the folder may not exist yet, whereas a failure of create_directories below
    // throws.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string fixture(const std::string &name) { return std::string(SOURCE_DIR) + "/tests/songtool/" + name; }

// Gives "" for a file that cannot be opened, the same as for an empty one.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool exists(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is missing counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folder_entries(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    // A folder that cannot be opened gives an empty list rather than an exception.
    for (const auto &e : std::filesystem::directory_iterator(dir, ignored))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void expect_same_bytes(const std::string &actual, const std::string &expected, const std::string &dir,
                       const std::string &what) {
    if (actual == expected) return;
    // When one string is the start of the other, this stops at the shorter one's length.
    size_t first = 0;
    while (first < actual.size() && first < expected.size() && actual[first] == expected[first]) ++first;
    // Everything but letters and digits becomes '_', so "a b/c" is written as "a_b_c.actual";
    // texts that differ only in such characters share their files.
    std::string name;
    for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    write_file(dir + "/" + name + ".actual", actual);
    write_file(dir + "/" + name + ".expected", expected);
    ADD_FAILURE() << what << ": " << actual.size() << " bytes, expected " << expected.size()
                  << "; the first difference is at byte " << first << " (frame " << first / 4 << "); both are in "
                  << dir << "/" << name << ".*";
}

std::vector<StereoFrame> decode_frames(const std::string &bytes, size_t offset) {
    std::vector<StereoFrame> frames;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    // Comparing i + 4 with the size avoids a subtraction that would wrap on short input, and
    // leaves out an incomplete last frame: 10 bytes from offset 0 give two frames. The bytes 00 80
    // make 0x8000, which is -32768.
    for (size_t i = offset; i + 4 <= bytes.size(); i += 4)
        frames.push_back({static_cast<int16_t>(uint32_t{p[i]} | uint32_t{p[i + 1]} << 8),
                          static_cast<int16_t>(uint32_t{p[i + 2]} | uint32_t{p[i + 3]} << 8)});
    return frames;
}

std::string library_stream(const std::string &song, uint64_t frames) {
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, 44100);
    if (song.empty())
        song_load(*s, builtin_song);
    else
        song_load_file(*s, song.c_str());
    // The playback refers to the song, so the song has to outlive it.
    SynthPlayback play;
    playback_start(play, *s);
    std::string bytes(static_cast<size_t>(frames * 4), '\0');
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    char *out = bytes.data();
    for (uint64_t done = 0; done < frames;) {
        // The last block is cut to the frames that remain, so out never passes the end of bytes.
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, frames - done));
        synth_render(play, block.data(), n);
        // Little-endian bytes, written out here rather than with the
        // program's own encoder.
        for (int i = 0; i < n; ++i) {
            // Unsigned, so that the shift brings in no sign bits: -2 becomes 0xFFFE and is written
            // as FE FF.
            const auto left = static_cast<uint16_t>(block[static_cast<size_t>(i)].left);
            const auto right = static_cast<uint16_t>(block[static_cast<size_t>(i)].right);
            *out++ = static_cast<char>(left & 0xFF);
            *out++ = static_cast<char>(left >> 8);
            *out++ = static_cast<char>(right & 0xFF);
            *out++ = static_cast<char>(right >> 8);
        }
        done += static_cast<uint64_t>(n);
    }
    return bytes;
}

namespace {
constexpr const char *LEVEL_PREFIX = "songtool: level: ";
}

// Takes the first such line, without its newline, and to the end of the text if no newline
// follows.
std::string level_line_in(const std::string &err) {
    const size_t at = err.find(LEVEL_PREFIX);
    if (at == std::string::npos) return "";
    const size_t end = err.find('\n', at);
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string without_level_line(const std::string &err) {
    const std::string line = level_line_in(err);
    if (line.empty()) return err;
    std::string rest = err;
    // One more than the line's length takes its newline too; erase stops at the end of the text
    // when there is none.
    rest.erase(rest.find(line), line.size() + 1);
    return rest;
}

// The path is opened as given and also printed as given, so it matches songtool's output only if
// songtool was passed the same spelling. Errors in the report are left out.
std::string printed_warnings(const std::string &song) {
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, 44100);
    SongReport r;
    song_load_file(*s, song.c_str(), &r);
    std::string out;
    for (const Diagnostic &d : r.entries)
        if (d.severity == SEVERITY_WARNING)
            out += song + ":" + std::to_string(d.line) + ": warning: " + d.message + "\n";
    return out;
}

// Whether the process holds a file without a name (O_TMPFILE) in dir:
// /proc shows it as "DIR/#INODE (deleted)".
bool holds_unnamed_file(pid_t pid, const std::string &dir) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // /proc shows resolved paths, so a relative dir or one reached through a link would not match
    // as given.
    char *real = realpath(dir.c_str(), nullptr);
    if (!real) return false;
    const std::string prefix = std::string(real) + "/#";
    std::free(real);
    for (const std::string &fd : folder_entries(fds)) {
        char target[4096];
        // readlink adds no terminating zero, so the length comes from n. A descriptor closed since
        // the listing gives -1 and is passed over.
        const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Whether the file system under dir makes files without a name.
bool makes_unnamed_files(const std::string &dir) {
    // The file never gets a name, so closing it removes it and the folder stays as it was.
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}
