// SPDX-License-Identifier: MIT
// End-to-end run of the real player binary. tests/player_standin.c is
// preloaded into it and stands for the sound device and the platform menu;
// it logs every call the player makes and keeps the bytes written to the
// device. This program starts the player with it, then checks the log, the
// exit status, the console and the sound: the stream must equal this
// library's own render of the built-in song and hash to the pinned value.
//
// usage: player_e2e <case> <output dir> <stand-in library>
//                   [--guest-env OPTION] <player command...>
//   play     a device that takes every write whole; the menu starts
//   choppy   a device that interrupts every other write and takes at most
//            4000 bytes of the others; the menu cannot be started
//   missing  no "/dev/dsp"; the menu starts (missing-no-menu: it cannot)
//   and the cases of CASES below: the device's answers to the requests
//   (each a value that fits, or one that does not, or a refusal), and a
//   player started with one of descriptors 0, 1 and 2 closed
// The player command may start with an emulator (qemu-arm for a cross
// build). The stand-in's variables must then reach the emulated player and
// not the emulator itself, whose own loader would try to preload a library
// of the wrong architecture: --guest-env names the emulator's option for
// one variable of the program it runs (qemu's -E), and the variables are
// given that way, just before the player, the command's last word.
// On failure the log, the console output and the stream stay in
// <output dir>/<case>/ for a person to look at.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/text/builtin_song.hpp"
#include "lib/play/playback.hpp"
#include "lib/text/song.hpp"

extern char **environ;

namespace {

// SHA-256 of the whole stream as the player wrote it. When the sound of the
// built-in song changes on purpose (song, loader, renderer or mixer), pin
// the new value printed by the failing test; any other change is a fault.
constexpr const char *PINNED_STREAM_SHA256 = "e505cc03f7400695215fd7982cc89c29d6e6e144d0d2bdf0d0e10c42eeec11ec";

// The player stops after the block that takes it past 8158500 frames.
constexpr int BLOCKS = 1992;
constexpr size_t BLOCK_BYTES = BLOCK_FRAMES * sizeof(StereoFrame);  // 16384
constexpr size_t STREAM_BYTES = BLOCKS * BLOCK_BYTES;
constexpr int SILENT_FRAMES = 4725;  // frames before the first sequencer step
constexpr int MENU_STATUS = 3;       // exit status of the pretended menu

int failures = 0;

void fail(const std::string &what) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

void expect(bool ok, const std::string &what) {
    if (!ok) fail(what);
}

// ---- SHA-256 (FIPS 180-4), small and slow enough for 32 MB.

struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char buf[64] = {};
    size_t used = 0;
    uint64_t total = 0;
};

constexpr uint32_t SHA_K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha_block(Sha256 &c, const unsigned char *p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t{p[4 * i]} << 24 | uint32_t{p[4 * i + 1]} << 16 | uint32_t{p[4 * i + 2]} << 8 |
            uint32_t{p[4 * i + 3]};
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t v[8];
    std::memcpy(v, c.h, sizeof v);
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
        const uint32_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + s1 + ch + SHA_K[i] + w[i];
        const uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
        const uint32_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        std::memmove(v + 1, v, 7 * sizeof v[0]);
        v[4] += t1;
        v[0] = t1 + s0 + maj;
    }
    for (int i = 0; i < 8; ++i) c.h[i] += v[i];
}

void sha_update(Sha256 &c, const unsigned char *p, size_t n) {
    c.total += n;
    while (n > 0) {
        const size_t take = std::min(n, sizeof c.buf - c.used);
        std::memcpy(c.buf + c.used, p, take);
        c.used += take;
        p += take;
        n -= take;
        if (c.used == sizeof c.buf) {
            sha_block(c, c.buf);
            c.used = 0;
        }
    }
}

std::string sha_hex(Sha256 c) {
    const uint64_t bits = c.total * 8;
    const unsigned char one = 0x80, zero = 0;
    sha_update(c, &one, 1);
    while (c.used != 56) sha_update(c, &zero, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha_update(c, length, 8);
    std::string hex;
    char digits[9];
    for (uint32_t word : c.h) {
        std::snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

// ---- running the player

struct Run {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string how;  // "exit 3", "signal 11", ...
};

void set_var(std::vector<std::string> &env, const std::string &name, const std::string &value) {
    for (std::string &e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            e = name + "=" + value;
            return;
        }
    env.push_back(name + "=" + value);
}

// What the stand-in needs in the player's environment. A sanitizer runtime
// in the player insists on being the first library loaded; the preloaded
// stand-in comes first here.
std::vector<std::string> standin_settings(const std::string &standin, std::vector<std::string> settings) {
    settings.push_back("LD_PRELOAD=" + standin);
    const char *asan = std::getenv("ASAN_OPTIONS");
    settings.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
    return settings;
}

// Ours, without the stand-in variables of an outer run, plus the settings.
std::vector<std::string> environment_with(const std::vector<std::string> &settings) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "PLAYER_STANDIN_", 15) != 0) env.emplace_back(*e);
    for (const std::string &s : settings) {
        const size_t eq = s.find('=');
        set_var(env, s.substr(0, eq), s.substr(eq + 1));
    }
    return env;
}

// closed_fd: one of 0, 1 and 2 that the player starts without, or -1.
Run run_player(const std::vector<std::string> &command, const std::vector<std::string> &env, const std::string &dir,
               int closed_fd) {
    std::vector<char *> argv, envp;
    for (const std::string &a : command) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";

    Run run;
    const pid_t pid = fork();
    if (pid < 0) {
        run.how = std::string("fork failed: ") + std::strerror(errno);
        return run;
    }
    if (pid == 0) {
        const int in_fd = open("/dev/null", O_RDONLY);
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        for (const int fd : {in_fd, out_fd, err_fd})
            if (fd > 2) close(fd);
        if (closed_fd >= 0) close(closed_fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            run.how = "waitpid failed";
            return run;
        }
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
        run.how = "exit " + std::to_string(run.status);
    } else if (WIFSIGNALED(status)) {
        run.how = "signal " + std::to_string(WTERMSIG(status));
    }
    return run;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// mkdir -p: creates every missing directory along the path.
void make_dirs(const std::string &path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) return;
    }
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// ---- what the player must have done

// Walks the log through its fixed beginning and end; the device writes in
// between are handed to check_writes. next() fails and returns false at
// the first line that is not the expected one.
struct LogReader {
    const std::vector<std::string> &lines;
    size_t at = 0;

    bool done() const { return at == lines.size(); }
    // The line at hand, for a message; empty at the end.
    std::string current() const { return at < lines.size() ? lines[at] : std::string(); }

    bool next(const std::string &expected, const std::string &what) {
        if (at >= lines.size()) {
            fail(what + ": the log ends before \"" + expected + "\"");
            return false;
        }
        if (lines[at] != expected) {
            fail(what + ": log line " + std::to_string(at + 1) + " is \"" + lines[at] + "\", expected \"" + expected +
                 "\"");
            return false;
        }
        ++at;
        return true;
    }
};

// "open /dev/dsp <flags> -> dsp" (or "-> -1" when missing): write-only,
// blocking (the blocking writes are the player's only pacing), not created.
bool check_open(LogReader &log, bool device_missing) {
    int flags = 0;
    char path[64] = {}, result[16] = {};
    if (log.at >= log.lines.size() ||
        std::sscanf(log.lines[log.at].c_str(), "open %63s %d -> %15s", path, &flags, result) != 3) {
        fail("the first call is not an open (is the stand-in preloaded?)");
        return false;
    }
    ++log.at;
    expect(std::strcmp(path, "/dev/dsp") == 0, std::string("opens ") + path + ", not /dev/dsp");
    expect((flags & O_ACCMODE) == O_WRONLY, "/dev/dsp is not opened write-only");
    expect((flags & (O_NONBLOCK | O_CREAT)) == 0, "/dev/dsp is opened non-blocking or created");
    const std::string expected = device_missing ? "-1" : "dsp";
    if (std::strncmp(result, "dsp-on-fd-", 10) == 0)
        fail(std::string("the device is standard descriptor ") + (result + 10));
    else
        expect(result == expected, device_missing ? "the missing device opened" : "the device did not open");
    return true;
}

// Before anything else the player opens /dev/null (read and write) on each
// of descriptors 0, 1 and 2 that is closed, in that order, until an open
// gives a higher one, which it closes. closed_fd is the one the player
// started without (-1: none); under an emulator, which may take it itself,
// only the shape is checked.
bool check_standard_fds(LogReader &log, int closed_fd, bool emulated) {
    std::vector<int> filled;
    for (; log.at < log.lines.size(); ++log.at) {
        char path[64] = {}, result[16] = {};
        int flags = 0;
        if (std::sscanf(log.lines[log.at].c_str(), "open %63s %d -> %15s", path, &flags, result) != 3 ||
            std::strcmp(path, "/dev/null") != 0)
            break;
        expect((flags & O_ACCMODE) == O_RDWR, "/dev/null is not opened for reading and writing");
        if (std::strcmp(result, "fd") == 0) {
            ++log.at;
            if (!log.next("close fd -> 0", "the descriptor above 2 is closed again")) return false;
            const std::vector<int> expected = closed_fd >= 0 ? std::vector<int>{closed_fd} : std::vector<int>{};
            expect(emulated || filled == expected, "/dev/null went to other descriptors than the closed one");
            return true;
        }
        const int fd = std::atoi(result);
        expect(fd >= 0 && fd <= 2 && (filled.empty() || fd > filled.back()),
               "/dev/null opened as \"" + std::string(result) + "\"");
        filled.push_back(fd);
    }
    fail("the player does not open /dev/null up to a descriptor above 2 before the device");
    return false;
}

// The requests and what they ask for, in order; result: "0" when the
// device takes them, "-1" when it refuses them.
bool check_setup(LogReader &log, size_t requests, const std::string &result) {
    static const std::array<std::pair<const char *, const char *>, 3> asked = {{
        {"ioctl 0xc0045005 16", "SNDCTL_DSP_SETFMT with AFMT_S16_LE"},
        {"ioctl 0xc0045003 1", "SNDCTL_DSP_STEREO with 1"},
        {"ioctl 0xc0045002 44100", "SNDCTL_DSP_SPEED with 44100"},
    }};
    for (size_t i = 0; i < requests; ++i)
        if (!log.next(std::string(asked[i].first) + " -> " + result, asked[i].second)) return false;
    return true;
}

// Every write must ask for the rest of the block in progress: a whole
// block, or what an interrupted or short write left of it. The log must
// hold exactly BLOCKS completed blocks and no block cut off.
void check_writes(LogReader &log, bool whole_writes) {
    int blocks = 0;
    size_t left = BLOCK_BYTES;
    for (; log.at < log.lines.size(); ++log.at) {
        size_t asked = 0;
        long long done = 0;
        if (std::sscanf(log.lines[log.at].c_str(), "write %zu -> %lld", &asked, &done) != 2) break;
        if (asked != left) {
            fail("write at log line " + std::to_string(log.at + 1) + " asks for " + std::to_string(asked) + " bytes; " +
                 std::to_string(left) + " of the block were still to be written");
            return;
        }
        if (whole_writes && static_cast<size_t>(done) != BLOCK_BYTES) {
            fail("a write to the device that takes everything did not report the whole block");
            return;
        }
        if (done > 0) left -= static_cast<size_t>(done);
        if (left == 0) {
            ++blocks;
            left = BLOCK_BYTES;
        }
    }
    expect(blocks == BLOCKS, "the player wrote " + std::to_string(blocks) + " blocks, not " + std::to_string(BLOCKS));
    expect(left == BLOCK_BYTES, "the last block was not written completely");
}

// The menu's start, the same on every path that ends the program.
bool check_hand_over(LogReader &log, const std::string &what) {
    return log.next("chdir /usr/gp2x -> 0", what + ": the working directory becomes /usr/gp2x") &&
        log.next("execl /usr/gp2x/gp2xmenu 1 /usr/gp2x/gp2xmenu",
                 what + ": the menu is started with itself as its only argument");
}

void check_quiet(const std::string &dir) {
    expect(read_file(dir + "/stdout.txt").empty(), "the player wrote to standard output");
    expect(read_file(dir + "/stderr.txt").empty(), "the player wrote to standard error");
}

// Compares the stream block by block with this library's own render of
// the built-in song, checks the silent start and the pinned hash.
void check_stream(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("no stream at " + path);
        return;
    }
    auto song = std::make_unique<SynthSong>();
    synth_init(*song, PLAYER_SAMPLE_RATE);
    song_load(*song, builtin_song);
    auto engine = std::make_unique<SynthPlayback>();
    playback_start(*engine, *song);

    Sha256 sha;
    std::vector<StereoFrame> expected(BLOCK_FRAMES);
    std::array<unsigned char, BLOCK_BYTES> actual{};
    bool same = true, silent_start = true;
    size_t bytes = 0;
    for (size_t b = 0; b < static_cast<size_t>(BLOCKS); ++b) {
        in.read(reinterpret_cast<char *>(actual.data()), static_cast<std::streamsize>(actual.size()));
        const size_t got = static_cast<size_t>(in.gcount());
        bytes += got;
        sha_update(sha, actual.data(), got);
        synth_render(*engine, expected.data(), BLOCK_FRAMES);
        if (same && (got != BLOCK_BYTES || std::memcmp(actual.data(), expected.data(), BLOCK_BYTES) != 0)) {
            size_t i = 0;
            const auto *want = reinterpret_cast<const unsigned char *>(expected.data());
            while (i < got && actual[i] == want[i]) ++i;
            fail("the stream differs from the library's render at byte " + std::to_string(b * BLOCK_BYTES + i) +
                 " (frame " + std::to_string((b * BLOCK_BYTES + i) / sizeof(StereoFrame)) + ")");
            same = false;
        }
        // The silent start spans the first block and part of the second.
        const size_t start = b * BLOCK_BYTES, silent_bytes = SILENT_FRAMES * sizeof(StereoFrame);
        for (size_t i = 0; i < got && start + i < silent_bytes; ++i) silent_start = silent_start && actual[i] == 0;
        if (got < BLOCK_BYTES) break;
    }
    in.peek();
    const bool longer = !in.eof();
    expect(bytes == STREAM_BYTES && !longer,
           "the stream holds " + std::to_string(bytes) + (longer ? "+" : "") + " bytes, not " +
               std::to_string(STREAM_BYTES));
    expect(silent_start, "the first 4725 frames are not silent");
    const std::string hash = sha_hex(sha);
    expect(hash == PINNED_STREAM_SHA256,
           "the stream's SHA-256 is " + hash + ", pinned is " + PINNED_STREAM_SHA256 +
               ": the sound of the built-in song has changed");
}

// One run of the player. The device's answers are "<format>:<stereo>:<rate>"
// (PLAYER_STANDIN_ANSWERS) or "fail"; refused_after is the request whose
// answer the stream does not fit (1 to 3; 0 when the player plays).
struct Case {
    const char *name;
    const char *answers = nullptr;
    size_t refused_after = 0;
    int closed_fd = -1;
    bool choppy = false;
    bool missing = false;
    bool menu = true;  // the pretended menu starts; otherwise execl fails
};

const Case CASES[] = {
    {.name = "play"},
    {.name = "choppy", .choppy = true, .menu = false},
    {.name = "missing", .missing = true},
    {.name = "missing-no-menu", .missing = true, .menu = false},
    // Answers the stream fits: as asked, the rate 1 % off either way, and
    // requests refused as a file or FIFO at /dev/dsp refuses them.
    {.name = "answers-as-asked", .answers = "16:1:44100"},
    {.name = "answers-rate-1-percent-high", .answers = "16:1:44541"},
    {.name = "answers-rate-1-percent-low", .answers = "16:1:43659"},
    {.name = "answers-refused", .answers = "fail"},
    // Answers it does not fit: the player stops after that request.
    {.name = "answers-format-u8", .answers = "8:1:44100", .refused_after = 1},
    {.name = "answers-mono", .answers = "16:0:44100", .refused_after = 2},
    {.name = "answers-rate-too-high", .answers = "16:1:44542", .refused_after = 3},
    {.name = "answers-rate-too-low", .answers = "16:1:43658", .refused_after = 3},
    {.name = "answers-rate-22050", .answers = "16:1:22050", .refused_after = 3},
    {.name = "answers-mono-no-menu", .answers = "16:0:44100", .refused_after = 2, .menu = false},
    // Started without standard input, output or error.
    {.name = "closed-stdin", .closed_fd = 0},
    {.name = "closed-stdout", .closed_fd = 1},
    {.name = "closed-stderr", .closed_fd = 2},
};

std::vector<std::string> case_settings(const Case &c, const std::string &log_path, const std::string &stream_path) {
    std::vector<std::string> settings = {"PLAYER_STANDIN_LOG=" + log_path, "PLAYER_STANDIN_AUDIO=" + stream_path};
    if (c.menu) settings.push_back("PLAYER_STANDIN_MENU_STATUS=" + std::to_string(MENU_STATUS));
    if (c.choppy) settings.emplace_back("PLAYER_STANDIN_CHOPPY=1");
    if (c.missing) settings.emplace_back("PLAYER_STANDIN_NO_DSP=1");
    if (c.answers != nullptr) settings.push_back(std::string("PLAYER_STANDIN_ANSWERS=") + c.answers);
    return settings;
}

// A failed start still ends in the menu, so the handheld is never left
// without one; status 1 only when the menu cannot be started either.
void check_failed_start(const Case &c, const Run &run, LogReader &log, const std::string &what) {
    const int status = c.menu ? MENU_STATUS : 1;
    expect(run.status == status, what + ": the player ends with " + run.how + ", not exit " + std::to_string(status));
    if (check_hand_over(log, what))
        expect(log.done(), what + ": the log goes on after execl: \"" + log.current() + "\"");
}

void check_run(const Case &c, const Run &run, const std::vector<std::string> &lines, const std::string &stream_path,
               bool emulated) {
    LogReader log{lines};
    if (!check_standard_fds(log, c.closed_fd, emulated)) return;
    if (c.missing) {
        // Right after loading: nothing configured or written, the menu started.
        if (check_open(log, true)) check_failed_start(c, run, log, "without a device");
        expect(!exists(stream_path), "without a device something was written");
        return;
    }
    const std::string result = c.answers != nullptr && std::strcmp(c.answers, "fail") == 0 ? "-1" : "0";
    if (c.refused_after > 0) {
        // After the answer that does not fit: the device closed, nothing
        // written, the menu started.
        if (check_open(log, false) && check_setup(log, c.refused_after, result) &&
            log.next("close -> 0", "the device is closed after the answer that does not fit"))
            check_failed_start(c, run, log, "with an answer that does not fit");
        expect(read_file(stream_path).empty(), "with an answer that does not fit something was written");
        return;
    }
    // With the menu pretended, the process ends inside execl; when it
    // cannot start, the player returns 0.
    const int status = c.menu ? MENU_STATUS : 0;
    expect(run.status == status, "the player ends with " + run.how + ", not exit " + std::to_string(status));
    if (check_open(log, false) && check_setup(log, 3, result)) {
        check_writes(log, !c.choppy);
        if (log.next("close -> 0", "the device is closed after the last write") &&
            check_hand_over(log, "after the play"))
            expect(log.done(), "the log goes on after execl: \"" + log.current() + "\"");
    }
    check_stream(stream_path);
}

int run_case(const Case &c, const std::string &out_root, const std::string &standin, const std::string &guest_env,
             std::vector<std::string> command) {
    const std::string dir = out_root + "/" + c.name;
    make_dirs(dir);
    const std::string log_path = dir + "/calls.log", stream_path = dir + "/stream.raw";
    std::remove(log_path.c_str());
    std::remove(stream_path.c_str());

    std::vector<std::string> settings = standin_settings(standin, case_settings(c, log_path, stream_path));
    if (!guest_env.empty()) {
        std::vector<std::string> options;
        for (const std::string &s : settings) {
            options.push_back(guest_env);
            options.push_back(s);
        }
        command.insert(command.end() - 1, options.begin(), options.end());
        settings.clear();
    }
    const Run run = run_player(command, environment_with(settings), dir, c.closed_fd);
    check_quiet(dir);
    check_run(c, run, read_lines(log_path), stream_path, !guest_env.empty());
    if (failures == 0) {
        std::remove(stream_path.c_str());  // 32 MB, kept only to look at after a failure
        return 0;
    }
    std::fprintf(stderr, "the log, the console output and the stream are in %s\n", dir.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string guest_env;
    if (args.size() > 5 && args[4] == "--guest-env") {
        guest_env = args[5];
        args.erase(args.begin() + 4, args.begin() + 6);
    }
    const Case *found = nullptr;
    for (const Case &c : CASES)
        if (args.size() > 1 && args[1] == c.name) found = &c;
    if (args.size() < 5 || found == nullptr) {
        std::fprintf(stderr,
                     "usage: player_e2e <case> <output dir> <stand-in>"
                     " [--guest-env OPTION] <player command...>\ncases:");
        for (const Case &c : CASES) std::fprintf(stderr, " %s", c.name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    return run_case(*found, args[2], args[3], guest_env, std::vector<std::string>(args.begin() + 4, args.end()));
}
