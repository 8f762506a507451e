// SPDX-License-Identifier: MIT
// "songtool play" run as a program against the real ALSA library, with a
// configuration of the tests' own (ALSA_CONFIG_PATH): its device "capture"
// is a file plugin over the null plugin, writing the raw stream to a file
// or to a FIFO the test reads. A FIFO paces the player: while the test
// does not read, the player waits, so keys and edits land at known places
// in the stream without timing anything. Each test has its own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "run_songtool.hpp"

namespace {

constexpr size_t SECOND_BYTES = 44100 * 4;
constexpr const char *SYSTEM_ALSA_CONF = "/usr/share/alsa/alsa.conf";

std::string alsa_config(const std::string &dir, const std::string &capture) {
    const std::string path = dir + "/asound.conf";
    write_file(path,
               std::string("<") + SYSTEM_ALSA_CONF +
                   ">\n"
                   "pcm.capture {\n"
                   "    type file\n"
                   "    slave.pcm \"null\"\n"
                   "    file \"" +
                   capture +
                   "\"\n"
                   "    format \"raw\"\n"
                   "}\n"
                   "pcm.unwritable {\n"
                   "    type file\n"
                   "    slave.pcm \"null\"\n"
                   "    file \"" +
                   dir +
                   "/no/such/folder/out.raw\"\n"
                   "    format \"raw\"\n"
                   "}\n");
    return "ALSA_CONFIG_PATH=" + path;
}

bool alsa_usable(std::string &why) {
    if (access(SYSTEM_ALSA_CONF, R_OK) != 0) {
        why = std::string("no ") + SYSTEM_ALSA_CONF + " to include";
        return false;
    }
    RunResult r = run_songtool({"play", "--device", "nosuch", "--frames", "1"});
    if (r.err.find("without sound output") != std::string::npos) {
        why = "songtool was built without ALSA";
        return false;
    }
    return true;
}

#define REQUIRE_ALSA()                              \
    do {                                            \
        std::string why;                            \
        if (!alsa_usable(why)) GTEST_SKIP() << why; \
    } while (0)

// songtool's output for the same song and options: render's bytes.
std::string render_stream(std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    args.insert(args.end(), {"-q", "-o", "-"});
    RunResult r = run_songtool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// Where the capture goes over from before to after, frame-aligned: the
// first k bytes are before's, the rest after's; npos when it is not so.
// before may be the shorter: a capture that goes on past its end.
size_t switch_point(const std::string &capture, const std::string &before, const std::string &after) {
    const size_t n = capture.size();
    if (after.size() < n) return std::string::npos;
    const size_t shared = std::min(n, before.size());
    size_t prefix = 0, suffix = 0;
    while (prefix < shared && capture[prefix] == before[prefix]) ++prefix;
    while (suffix < n && capture[n - 1 - suffix] == after[n - 1 - suffix]) ++suffix;
    if (prefix + suffix < n) return std::string::npos;
    return (n - suffix) / 4 * 4;
}

// A player run with its stream on a FIFO, on a pseudo-terminal or not.
struct Player {
    pid_t pid = -1;
    int terminal = -1;  // the pty's master side
    int output = -1;    // standard error without a terminal
    int fifo = -1;
    int fifo_keep = -1;  // our own write end: no end of file while it plays
    std::string capture, screen;
    int status = -1;
};

void exec_songtool(const std::vector<std::string> &args, const std::string &env) {
    std::vector<char *> argv;
    std::string program = SONGTOOL_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    putenv(const_cast<char *>(env.c_str()));
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
}

Player start_player(const std::vector<std::string> &args, const std::string &env, const std::string &fifo,
                    bool on_terminal) {
    Player p;
    p.fifo = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    p.fifo_keep = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (on_terminal) {
        winsize ws{};
        ws.ws_col = 200;
        ws.ws_row = 40;
        p.pid = forkpty(&p.terminal, nullptr, nullptr, &ws);
        if (p.pid == 0) exec_songtool(args, env);
        fcntl(p.terminal, F_SETFL, O_NONBLOCK);
        return p;
    }
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return p;
    p.pid = fork();
    if (p.pid == 0) {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(err[1], 2);
        exec_songtool(args, env);
    }
    close(err[1]);
    p.output = err[0];
    fcntl(p.output, F_SETFL, O_NONBLOCK);
    return p;
}

// Everything there is to read, or (once) one read's worth: a player
// faster than the reader refills the FIFO as it is read, so reading until
// it is empty could take the whole stream before the test looks at it.
void read_into(int fd, std::string &into, bool once = false) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        into.append(buffer, static_cast<size_t>(n));
        if (once) return;
    }
}

// Reads what the player writes (its stream only while take_stream) until
// done() or its end; false when it ended first.
bool pump(Player &p, bool take_stream, const std::function<bool()> &done) {
    const int text = p.terminal >= 0 ? p.terminal : p.output;
    while (!done()) {
        if (p.status >= 0) return false;
        pollfd fds[2] = {{text, POLLIN, 0}, {p.fifo, POLLIN, 0}};
        poll(fds, take_stream ? 2 : 1, 50);  // the timeout only looks for the end
        read_into(text, p.screen);
        if (take_stream) read_into(p.fifo, p.capture, true);
        int st = 0;
        if (waitpid(p.pid, &st, WNOHANG) == p.pid) {
            p.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            read_into(text, p.screen);
            read_into(p.fifo, p.capture);
        }
    }
    return true;
}

void finish(Player &p) {
    pump(p, true, [] { return false; });
    for (int fd : {p.terminal, p.output, p.fifo, p.fifo_keep})
        if (fd >= 0) close(fd);
}

bool screen_has(const Player &p, const char *text) { return p.screen.find(text) != std::string::npos; }

// The status is up (and the terminal in key mode) and some sound is out.
void wait_until_playing(Player &p) {
    // The stream waits while it is not read, so the status comes first.
    ASSERT_TRUE(pump(p, false, [&] { return screen_has(p, "q quit"); })) << p.screen;
    ASSERT_TRUE(pump(p, true, [&] { return p.capture.size() >= SECOND_BYTES; })) << p.screen;
}

// Sends keys while the stream is held, and waits for the player to say it
// took them: for its message line, which starts by clearing below the
// cursor ("\x1b[J"), since a word alone may already be on the status (its
// last line reads "Home restart").
void send_keys(Player &p, const std::string &keys, const char *said) {
    const size_t from = p.screen.size();
    const std::string message = std::string("\x1b[J") + said;
    ASSERT_EQ(write(p.terminal, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ASSERT_TRUE(pump(p, false, [&] { return p.screen.find(message, from) != std::string::npos; })) << p.screen;
}

struct FifoSetup {
    std::string dir, env, fifo;
};

FifoSetup fifo_setup(const std::string &name) {
    FifoSetup s;
    s.dir = fresh_folder(name);
    s.fifo = s.dir + "/stream.fifo";
    EXPECT_EQ(mkfifo(s.fifo.c_str(), 0600), 0);
    s.env = alsa_config(s.dir, s.fifo);
    return s;
}

// "songtool play" with these options on a terminal, its stream on the
// setup's FIFO.
Player play_on_terminal(const FifoSetup &s, const std::vector<std::string> &options) {
    std::vector<std::string> args = {"play", "--device", "capture"};
    args.insert(args.end(), options.begin(), options.end());
    return start_player(args, s.env, s.fifo, true);
}

TEST(SongtoolPlay, StreamIsRendersBytes) {
    REQUIRE_ALSA();
    const std::string dir = fresh_folder("play_stream");
    const std::string capture = dir + "/capture.raw";
    RunSetup run;
    run.environment = {alsa_config(dir, capture)};
    const std::string mix = fixture("mix.song"), tracks = fixture("tracks.song"), short_song = fixture("short.song");
    const std::vector<std::vector<std::string>> cases = {
        {"--seconds", "3"},
        {mix, "--seconds", "2", "--solo", "1,3"},
        {mix, "--seconds", "2", "--mute", "2"},
        {tracks, "-q", "--start", "1.5", "--frames", "30000"},
        {short_song, "--to-end"},
        // A song file to its end by default; a looping one with its fade.
        {short_song},
        {fixture("loops.song"), "--loops", "1", "--fade", "0:00.5"},
    };
    for (const auto &options : cases) {
        std::vector<std::string> args = {"play", "--device", "capture"};
        args.insert(args.end(), options.begin(), options.end());
        RunResult r = run_songtool(args, run);
        const std::string what = testing::PrintToString(options);
        ASSERT_EQ(r.status, 0) << what << r.err;
        // A song file's own warnings and nothing else (the built-in song's
        // are left to "check", and -q keeps them back).
        const bool quiet = std::find(options.begin(), options.end(), "-q") != options.end();
        const bool builtin = options[0][0] == '-';
        EXPECT_EQ(r.err, quiet || builtin ? "" : printed_warnings(options[0])) << what;
        expect_same_bytes(read_file(capture), render_stream(options), dir, "play " + what);
    }
}

TEST(SongtoolPlay, DeviceProblemsAreStatusOne) {
    REQUIRE_ALSA();
    const std::string dir = fresh_folder("play_devices");
    RunSetup run;
    run.environment = {alsa_config(dir, dir + "/capture.raw")};
    struct Case {
        const char *device;
        const char *message;
    };
    const Case cases[] = {
        {"nosuch", "songtool: play: cannot open the sound device \"nosuch\""},
        {"unwritable", "the sound device \"unwritable\""},  // opened, but its file cannot be
    };
    for (const Case &c : cases) {
        RunResult r = run_songtool({"play", "--device", c.device, "--seconds", "1"}, run);
        EXPECT_EQ(r.status, 1) << c.device;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("ALSA lib"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists(dir + "/no")) << "nothing is made for a device that cannot be opened";
}

TEST(SongtoolPlay, OutputOptionsAreNotPlays) {
    for (const char *option : {"-o", "--format", "--stems", "--gain", "--normalize"}) {
        RunResult r = run_songtool({"play", option, "x"});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_NE(r.err.find("play"), std::string::npos) << r.err;
    }
    RunResult watch = run_songtool({"play", "--watch"});
    EXPECT_EQ(watch.status, 2);
    EXPECT_NE(watch.err.find("--watch needs a song file"), std::string::npos) << watch.err;
}

// Keys on a terminal, each checked where it lands in the stream: the
// stream is one render up to the switch and another from there on.
TEST(SongtoolPlay, KeysChangeTheStreamAtOnePoint) {
    REQUIRE_ALSA();
    const std::string mix = fixture("mix.song");
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *keys;
        const char *said;
        std::vector<std::string> before, after;  // render's options for each side
    };
    const std::vector<Case> cases = {
        // 5 s on from 0:55: the stream goes on as "render --start 60" does.
        {"seek_on",
         {"--start", "55", "--seconds", "20"},
         "\x1b[C",
         "seek +5 s",
         {"--start", "55", "--seconds", "20"},
         {"--start", "60", "--seconds", "20"}},
        // 5 s back: the end is 5 s later too.
        {"seek_back",
         {"--start", "55", "--seconds", "20"},
         "\x1b[D",
         "seek -5 s",
         {"--start", "55", "--seconds", "25"},
         {"--start", "50", "--seconds", "25"}},
        {"mute",
         {mix, "--seconds", "8"},
         "m1",
         "channel 1 muted",
         {mix, "--seconds", "8"},
         {mix, "--seconds", "8", "--mute", "1"}},
        {"solo",
         {mix, "--seconds", "8", "--mute", "3"},
         "s2",
         "channel 2 soloed",
         {mix, "--seconds", "8", "--mute", "3"},
         {mix, "--seconds", "8", "--solo", "2"}},
    };
    for (const Case &c : cases) {
        FifoSetup s = fifo_setup(std::string("play_keys_") + c.name);
        Player p = play_on_terminal(s, c.options);
        wait_until_playing(p);
        send_keys(p, c.keys, c.said);
        finish(p);
        EXPECT_EQ(p.status, 0) << c.name << p.screen;
        const std::string before = render_stream(c.before), after = render_stream(c.after);
        const size_t at = switch_point(p.capture, before, after);
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_GE(at, SECOND_BYTES) << c.name << ": not before the key";
        EXPECT_LT(at, p.capture.size()) << c.name << ": the key changed nothing";
    }
}

// A seek back near the end, where the last blocks are made and wait for
// the device: it either plays the 5 s again or comes too late (the device
// has the end), but never loses frames. (A seek once emptied the ring while
// the render was still marked done, and the writer took that for the end.)
// Where the key lands is up to the threads, so a few plays.
TEST(SongtoolPlay, SeekAtTheEndLosesNothing) {
    REQUIRE_ALSA();
    const std::vector<std::string> options = {"--start", "55", "--seconds", "1.3"};
    const std::string whole = render_stream(options);
    const std::string before = render_stream({"--start", "55", "--seconds", "6.3"});
    const std::string after = render_stream({"--start", "50", "--seconds", "6.3"});
    for (int play = 0; play < 6; ++play) {
        FifoSetup s = fifo_setup("play_seek_end_" + std::to_string(play));
        Player p = play_on_terminal(s, options);
        wait_until_playing(p);
        send_keys(p, "\x1b[D", "seek -5 s");
        finish(p);
        EXPECT_EQ(p.status, 0) << p.screen;
        if (p.capture == whole) continue;  // too late: the end was with the device
        const size_t at = switch_point(p.capture, before, after);
        EXPECT_NE(at, std::string::npos) << "play " << play << ": " << p.capture.size() << " bytes";
        EXPECT_EQ(p.capture.size(), before.size()) << "play " << play;
    }
}

// Pause and resume lose and repeat nothing; Home goes back to the start;
// q ends it there. The terminal is as it was, whatever ends the player.
TEST(SongtoolPlay, PauseRestartQuitAndTheTerminal) {
    REQUIRE_ALSA();
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, const char *>> keys;  // key, what the player says
        bool listen = false;  // a second more of the stream after each key the player took
        int signal;           // sent at the end instead of q
        int status;
    };
    const std::vector<Case> cases = {
        {"pause", {{" ", "paused"}, {" ", "resumed"}, {"q", nullptr}}, false, 0, 0},
        {"restart", {{"\x1b[H", "restart"}, {"q", nullptr}}, true, 0, 0},
        {"ctrl_c", {{"\x03", nullptr}}, false, 0, 0},
        {"sigterm", {}, false, SIGTERM, 1},
    };
    const std::vector<std::string> options = {"--start", "30", "--seconds", "60"};
    const std::string from30 = render_stream(options);
    const std::string from0 = render_stream({"--seconds", "60"});
    for (const Case &c : cases) {
        FifoSetup s = fifo_setup(std::string("play_pause_") + c.name);
        Player p = play_on_terminal(s, options);
        wait_until_playing(p);
        termios cooked{};
        for (const auto &[key, said] : c.keys) {
            if (said) {
                send_keys(p, key, said);
                const size_t more = p.capture.size() + SECOND_BYTES;
                if (c.listen) {
                    ASSERT_TRUE(pump(p, true, [&] { return p.capture.size() >= more; }));
                }
            } else
                ASSERT_EQ(write(p.terminal, key.data(), key.size()), static_cast<ssize_t>(key.size()));
        }
        if (c.signal) kill(p.pid, c.signal);
        pump(p, true, [] { return false; });
        ASSERT_EQ(tcgetattr(p.terminal, &cooked), 0);
        EXPECT_EQ(cooked.c_lflag & (ICANON | ECHO | ISIG), tcflag_t{ICANON | ECHO | ISIG}) << c.name;
        finish(p);
        EXPECT_EQ(p.status, c.status) << c.name << p.screen;
        EXPECT_LT(p.capture.size(), from30.size()) << c.name << ": it stopped early";
        if (std::string(c.name) == "restart") {
            size_t k = 0;
            while (k < p.capture.size() && p.capture[k] == from30[k]) ++k;
            k = k / 4 * 4;
            ASSERT_LT(k, p.capture.size());
            EXPECT_EQ(p.capture.substr(k), from0.substr(0, p.capture.size() - k)) << "Home plays from 0:00";
        } else {
            EXPECT_EQ(p.capture, from30.substr(0, p.capture.size())) << c.name;
        }
    }
}

// An editor's save: a new file renamed over the old one.
bool save(const std::string &song, const std::string &text) {
    write_file(song + ".new", text);
    return rename((song + ".new").c_str(), song.c_str()) == 0;
}

// Reads what the player writes until it says a line starting with said,
// after the first `from` bytes of its screen: a message line on a
// terminal, a note on standard error without one.
bool said_after(Player &p, size_t from, const std::string &said, bool take_stream) {
    const std::string line = (p.terminal >= 0 ? "\x1b[J" : "songtool: ") + said;
    return pump(p, take_stream, [&] { return p.screen.find(line, from) != std::string::npos; });
}

// Until the player says the song has ended, and the whole stream up to there.
bool play_to_the_wait(Player &p, size_t from, const std::string &song) {
    if (!said_after(p, from, song + " ended at", true)) return false;
    read_into(p.fifo, p.capture);
    return true;
}

// mix.song slower and with each track played twice over: another song
// from its first frame, and longer.
std::string longer_mix(std::string text) {
    text.replace(text.find("bpm:150"), 7, "bpm:120");
    for (const char *track : {"t1:p1,p1", "t2:p2,p2", "t3:p3,p3"}) {
        const size_t at = text.find(track);
        if (at != std::string::npos) text.insert(at + 3, std::string(track + 3) + ",");
    }
    return text;
}

// --watch: a save with errors is reported and the song plays on; a good
// save continues at the same frame with the new song. Without a terminal
// the play then waits at the end for the next save until a signal.
TEST(SongtoolPlay, WatchReloadsAtTheSameFrame) {
    REQUIRE_ALSA();
    FifoSetup s = fifo_setup("play_watch");
    const std::string song = s.dir + "/tune.song";
    const std::string old_text = read_file(fixture("mix.song"));
    std::string new_text = old_text;
    new_text.replace(new_text.find("bpm:150"), 7, "bpm:120");
    write_file(song, old_text);
    Player p = start_player({"play", song, "--device", "capture", "--seconds", "10", "--watch"}, s.env, s.fifo, false);
    ASSERT_TRUE(pump(p, true, [&] { return p.capture.size() >= SECOND_BYTES; }));
    ASSERT_TRUE(save(song, "bpm:120\np1:nosuchnote\nt1:p1\n"));
    ASSERT_TRUE(pump(p, false, [&] { return p.screen.find("playing on") != std::string::npos; })) << p.screen;
    EXPECT_NE(p.screen.find(song + ":3: error:"), std::string::npos) << p.screen;
    ASSERT_TRUE(pump(p, true, [&] { return p.capture.size() >= 2 * SECOND_BYTES; }));
    ASSERT_TRUE(save(song, new_text));
    ASSERT_TRUE(pump(p, false, [&] { return p.screen.find("reloaded") != std::string::npos; })) << p.screen;
    ASSERT_TRUE(play_to_the_wait(p, 0, song)) << p.screen;
    kill(p.pid, SIGTERM);
    finish(p);
    EXPECT_NE(p.screen.find("ms after the save"), std::string::npos) << p.screen;
    EXPECT_EQ(p.status, 1) << p.screen;
    write_file(s.dir + "/new.song", new_text);
    const std::string before = render_stream({fixture("mix.song"), "--seconds", "10"});
    const std::string after = render_stream({s.dir + "/new.song", "--seconds", "10"});
    ASSERT_EQ(p.capture.size(), before.size());
    const size_t at = switch_point(p.capture, before, after);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(at, 2 * SECOND_BYTES) << "the song with errors was not played";
    EXPECT_LT(at, p.capture.size());
}

// A save while it plays: the play goes on to the saved song's end, worked
// out again from its text, or to the length the command line gives; it
// stops at once when it is already past the new end. Then it waits for
// the next save.
TEST(SongtoolPlay, WatchPlaysToTheSavedSongsEnd) {
    REQUIRE_ALSA();
    const std::string mix = read_file(fixture("mix.song")), loops = read_file(fixture("loops.song"));
    std::string slower_loops = loops;  // its loops end later
    slower_loops.replace(slower_loops.find("bpm:140"), 7, "bpm:120");
    struct Case {
        const char *name;
        std::string old_text, new_text;
        std::vector<std::string> options;
        size_t save_at;     // bytes of the stream before the save
        bool past_new_end;  // the save comes after the new song's end
    };
    const std::vector<Case> cases = {
        {"longer", mix, longer_mix(mix), {}, SECOND_BYTES / 4, false},
        {"seconds_hold", mix, longer_mix(mix), {"--seconds", "4"}, SECOND_BYTES / 4, false},
        {"frames_hold", longer_mix(mix), mix, {"--frames", "300000"}, SECOND_BYTES / 4, false},  // beyond its own end
        {"loops_and_fade_hold", loops, slower_loops, {"--loops", "1", "--fade", "0.5"}, 4, false},
        {"shorter", longer_mix(mix), mix, {}, 6 * SECOND_BYTES, true},  // mix.song ends at 0:05.071
    };
    for (const Case &c : cases) {
        FifoSetup s = fifo_setup(std::string("play_watch_end_") + c.name);
        const std::string song = s.dir + "/tune.song";
        write_file(song, c.old_text);
        std::vector<std::string> options = {song, "--watch"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        Player p = play_on_terminal(s, options);
        ASSERT_TRUE(pump(p, true, [&] { return p.capture.size() >= c.save_at; })) << c.name << p.screen;
        const size_t from = p.screen.size();
        ASSERT_TRUE(save(song, c.new_text));
        ASSERT_TRUE(said_after(p, from, "reloaded", false)) << c.name << p.screen;
        ASSERT_TRUE(play_to_the_wait(p, from, song)) << c.name << p.screen;
        ASSERT_EQ(write(p.terminal, "q", 1), 1);
        finish(p);
        EXPECT_EQ(p.status, 0) << c.name << p.screen;
        write_file(s.dir + "/old.song", c.old_text);
        write_file(s.dir + "/new.song", c.new_text);
        std::vector<std::string> old_render = {s.dir + "/old.song"}, new_render = {s.dir + "/new.song"};
        old_render.insert(old_render.end(), c.options.begin(), c.options.end());
        new_render.insert(new_render.end(), c.options.begin(), c.options.end());
        const std::string before = render_stream(old_render), after = render_stream(new_render);
        if (c.past_new_end) {
            EXPECT_LT(p.capture.size(), before.size()) << c.name << ": it played on to the old end";
            EXPECT_TRUE(p.capture == before.substr(0, p.capture.size())) << c.name;
            EXPECT_NE(p.screen.find("past its new end", from), std::string::npos) << c.name << p.screen;
            continue;
        }
        EXPECT_EQ(p.capture.size(), after.size()) << c.name << ": not the new song's end";
        const size_t at = switch_point(p.capture, before, after);
        EXPECT_NE(at, std::string::npos) << c.name << ": not the old song, then the new";
        if (at != std::string::npos) {
            EXPECT_GE(at, c.save_at) << c.name << ": not before the save";
        }
    }
}

// A song that has ended waits for the next save, with the status saying
// so; the saved song goes on from there to its end, and one that ends
// before there waits at once. q and Ctrl-C quit while it waits.
TEST(SongtoolPlay, WatchWaitsAtTheEndForTheNextSave) {
    REQUIRE_ALSA();
    const std::string dir = fresh_folder("play_watch_wait");
    const std::string short_text = read_file(fixture("mix.song")), long_text = longer_mix(short_text);
    write_file(dir + "/short.song", short_text);
    write_file(dir + "/long.song", long_text);
    const std::string short_play = render_stream({dir + "/short.song"});
    const std::string long_play = render_stream({dir + "/long.song"});
    ASSERT_GT(long_play.size(), short_play.size());
    for (const char *quit : {"q", "\x03"}) {
        FifoSetup s = fifo_setup(std::string("play_watch_wait_") + (quit[0] == 'q' ? "q" : "ctrl_c"));
        const std::string song = s.dir + "/tune.song";
        write_file(song, short_text);
        Player p = play_on_terminal(s, {song, "--watch"});
        ASSERT_TRUE(play_to_the_wait(p, 0, song)) << p.screen;
        EXPECT_TRUE(p.capture == short_play);
        EXPECT_TRUE(pump(p, false, [&] { return screen_has(p, "ended: waiting for the next save (q quits)"); }));
        size_t from = p.screen.size();
        ASSERT_TRUE(save(song, long_text));
        ASSERT_TRUE(said_after(p, from, "reloaded", false)) << p.screen;
        ASSERT_TRUE(play_to_the_wait(p, from, song)) << p.screen;
        ASSERT_EQ(p.capture.size(), long_play.size());
        EXPECT_TRUE(p.capture.substr(0, short_play.size()) == short_play);
        EXPECT_TRUE(p.capture.substr(short_play.size()) == long_play.substr(short_play.size()));
        from = p.screen.size();
        ASSERT_TRUE(save(song, short_text));
        ASSERT_TRUE(said_after(p, from, "reloaded", false)) << p.screen;
        ASSERT_TRUE(play_to_the_wait(p, from, song)) << p.screen;
        EXPECT_NE(p.screen.find("past its new end", from), std::string::npos) << p.screen;
        EXPECT_EQ(p.capture.size(), long_play.size()) << "nothing more to play";
        ASSERT_EQ(write(p.terminal, quit, 1), 1);
        finish(p);
        EXPECT_EQ(p.status, 0) << p.screen;
    }
}

}  // namespace

namespace {

// The screen of a play: bar.beat.step and tempo beside the time, a channel
// number that names no channel said, and on quit the position left on the
// screen in the form --start takes.
TEST(SongtoolPlay, TheScreenSaysWhereThePlayIsAndWhereItStopped) {
    REQUIRE_ALSA();
    FifoSetup s = fifo_setup("play_screen");
    Player p = play_on_terminal(s, {"--start", "30", "--seconds", "60"});
    wait_until_playing(p);
    EXPECT_TRUE(screen_has(p, "  bar ")) << p.screen;
    EXPECT_TRUE(screen_has(p, " 140 bpm  / ")) << p.screen;
    send_keys(p, "m0\r", "there is no channel 0 (the song plays 1..");
    ASSERT_EQ(write(p.terminal, "q", 1), 1);
    finish(p);
    EXPECT_EQ(p.status, 0) << p.screen;
    const size_t stopped = p.screen.rfind("builtin stopped at 0:3");
    ASSERT_NE(stopped, std::string::npos) << p.screen;
    EXPECT_NE(p.screen.find(" (bar ", stopped), std::string::npos) << p.screen.substr(stopped);
    EXPECT_NE(p.screen.find("; --start 0:3", stopped), std::string::npos) << p.screen.substr(stopped);
}

}  // namespace

namespace {

// pump, but giving up after a while: a player that stopped listening to
// its keys fails the test rather than hanging it.
bool pump_within(Player &p, bool take_stream, const std::function<bool()> &done, int seconds = 20) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    return pump(p, take_stream, [&] { return done() || std::chrono::steady_clock::now() > until; }) && done();
}

bool in_key_mode(int terminal) {
    termios t{};
    return tcgetattr(terminal, &t) == 0 && !(t.c_lflag & (ICANON | ECHO));
}

bool terminal_put_back(int terminal) {
    termios t{};
    return tcgetattr(terminal, &t) == 0 && (t.c_lflag & (ICANON | ECHO | ISIG)) == tcflag_t{ICANON | ECHO | ISIG};
}

// The cursor the status hides is shown again after its last hiding.
bool cursor_shown(const std::string &screen) {
    const size_t hidden = screen.rfind("\x1b[?25l"), shown = screen.rfind("\x1b[?25h");
    return shown != std::string::npos && (hidden == std::string::npos || shown > hidden);
}

// Whether the process is stopped ("T" in /proc/PID/stat).
bool is_stopped(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// Every signal that ends the play, SIGPIPE included (the sound device's
// reader gone: here the test stops reading the FIFO): the terminal is as
// it was with the cursor shown, the reason is said, and the status is 1.
TEST(SongtoolPlay, EverySignalThatEndsItPutsTheTerminalBack) {
    REQUIRE_ALSA();
    struct Case {
        int signal;
        const char *said;
    };
    const Case cases[] = {
        {SIGPIPE, "play: the sound output was closed at its other end (SIGPIPE)"},
        {SIGUSR1, "play: interrupted by SIGUSR1"},
        {SIGUSR2, "play: interrupted by SIGUSR2"},
        {SIGHUP, "play: interrupted by SIGHUP"},
        {SIGALRM, "play: interrupted by SIGALRM"},
        {SIGTERM, "play: interrupted by SIGTERM"},
        {SIGXCPU, "play: interrupted by SIGXCPU"},
        {SIGRTMIN, "play: interrupted by SIGRTMIN+0"},
    };
    for (const Case &c : cases) {
        FifoSetup s = fifo_setup("play_signal_" + std::to_string(c.signal));
        Player p = play_on_terminal(s, {"--seconds", "60"});
        wait_until_playing(p);
        if (c.signal == SIGPIPE) {
            close(p.fifo);
            p.fifo = -1;
        } else {
            kill(p.pid, c.signal);
        }
        pump(p, true, [] { return false; });
        EXPECT_TRUE(terminal_put_back(p.terminal)) << c.said;
        finish(p);
        EXPECT_EQ(p.status, 1) << c.said << p.screen;
        EXPECT_TRUE(contains(p.screen, c.said)) << p.screen;
        EXPECT_TRUE(cursor_shown(p.screen)) << c.said;
    }
}

// As a shell runs a job: the player in a process group of its own, in the
// terminal's foreground, beside its parent in the same session (a process
// group without one, as forkpty's child is, ignores SIGTSTP). p.pid is the
// parent, which ends with the player's status; job is the player.
Player start_job(const std::vector<std::string> &args, const std::string &env, const std::string &fifo, pid_t &job) {
    Player p;
    p.fifo = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    p.fifo_keep = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    int ids[2];
    if (pipe(ids) != 0) return p;
    winsize ws{};
    ws.ws_col = 200;
    ws.ws_row = 40;
    p.pid = forkpty(&p.terminal, nullptr, nullptr, &ws);
    if (p.pid == 0) {
        close(ids[0]);
        const pid_t child = fork();
        if (child == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_IGN);  // taking the terminal from the background
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
            exec_songtool(args, env);
        }
        setpgid(child, child);
        if (write(ids[1], &child, sizeof child) != sizeof child) _exit(127);
        int st = 0;
        while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    close(ids[1]);
    if (read(ids[0], &job, sizeof job) != sizeof job) job = -1;
    close(ids[0]);
    fcntl(p.terminal, F_SETFL, O_NONBLOCK);
    return p;
}

// SIGTSTP, sent or typed as Ctrl-Z (which the terminal does not turn
// into the signal in key mode), puts the terminal back before the player
// stops; SIGCONT gives it key mode again, and the keys work at once.
TEST(SongtoolPlay, StopAndContinueKeepTheTerminalRight) {
    REQUIRE_ALSA();
    for (const bool typed : {false, true}) {
        const char *how = typed ? "Ctrl-Z" : "SIGTSTP";
        FifoSetup s = fifo_setup(std::string("play_stop_continue_") + (typed ? "key" : "signal"));
        pid_t job = -1;
        Player p = start_job({"play", "--device", "capture", "--seconds", "60"}, s.env, s.fifo, job);
        ASSERT_GT(job, 0);
        wait_until_playing(p);
        ASSERT_TRUE(in_key_mode(p.terminal));
        if (typed) {
            ASSERT_EQ(write(p.terminal, "\x1a", 1), 1);
        } else {
            kill(job, SIGTSTP);
        }
        ASSERT_TRUE(pump_within(p, false, [&] { return is_stopped(job); })) << how << p.screen;
        read_into(p.terminal, p.screen);
        EXPECT_TRUE(terminal_put_back(p.terminal)) << how;
        EXPECT_TRUE(cursor_shown(p.screen)) << how;
        kill(job, SIGCONT);
        ASSERT_TRUE(pump_within(p, false, [&] { return !is_stopped(job) && in_key_mode(p.terminal); }))
            << how << p.screen;
        ASSERT_TRUE(pump_within(p, false, [&] { return !cursor_shown(p.screen); })) << how << ": the cursor is hidden";
        send_keys(p, " ", "paused");
        ASSERT_EQ(write(p.terminal, "q", 1), 1);
        finish(p);
        EXPECT_EQ(p.status, 0) << how << p.screen;
    }
}

}  // namespace

namespace {

// Ends a player that may be stuck (it is killed after a while).
bool quits_at_once(Player &p) {
    return p.status >= 0 ||
        (write(p.terminal, "q", 1) == 1 &&
         pump_within(
             p, true, [&] { return p.status >= 0; }, 5));
}

void quit_or_kill(Player &p) {
    if (!quits_at_once(p)) kill(p.pid, SIGKILL);
    finish(p);
}

// --watch with the song's path turned into a FIFO (renamed over it): the
// reload refuses it at once instead of waiting for a writer, the song
// plays on and the keys still work.
TEST(SongtoolPlay, WatchRefusesAFifoWithoutWaiting) {
    REQUIRE_ALSA();
    FifoSetup s = fifo_setup("play_watch_fifo");
    const std::string song = s.dir + "/tune.song";
    write_file(song, read_file(fixture("mix.song")));
    Player p = play_on_terminal(s, {song, "--watch", "--seconds", "30"});
    wait_until_playing(p);
    const size_t from = p.screen.size();
    ASSERT_EQ(mkfifo((song + ".new").c_str(), 0600), 0);
    ASSERT_EQ(rename((song + ".new").c_str(), song.c_str()), 0);
    EXPECT_TRUE(pump_within(p, true, [&] {
        return p.screen.find("tune.song\" is a FIFO, not a song file", from) != std::string::npos;
    })) << p.screen;
    EXPECT_TRUE(pump_within(p, true, [&] {
        return p.screen.find("\x1b[Jplaying on what was playing", from) != std::string::npos;
    })) << p.screen;
    EXPECT_TRUE(quits_at_once(p)) << "the keys are not read";
    quit_or_kill(p);
    EXPECT_EQ(p.status, 0) << p.screen;
}

// Saves that only a watch on the right folder sees: through a symbolic
// link (the file is saved where the link leads, or the link is pointed at
// another file), and after the song's folder was renamed away or removed
// and made anew.
TEST(SongtoolPlay, WatchFollowsLinksAndAFolderMadeAnew) {
    REQUIRE_ALSA();
    const std::string mix = read_file(fixture("mix.song"));
    struct Case {
        const char *name;
        bool through_link;
        std::function<void(const std::string &dir)> change;  // dir/songs/tune.song, or the link dir/tune.song
    };
    const std::vector<Case> cases = {
        {"saved_where_the_link_leads", true,
         [&](const std::string &dir) { ASSERT_TRUE(save(dir + "/songs/tune.song", longer_mix(mix))); }},
        {"link_pointed_elsewhere", true,
         [&](const std::string &dir) {
             write_file(dir + "/songs/other.song", longer_mix(mix));
             ASSERT_EQ(symlink("songs/other.song", (dir + "/link.new").c_str()), 0);
             ASSERT_EQ(rename((dir + "/link.new").c_str(), (dir + "/tune.song").c_str()), 0);
         }},
        {"folder_renamed_and_made_anew", false,
         [&](const std::string &dir) {
             ASSERT_EQ(rename((dir + "/songs").c_str(), (dir + "/songs.old").c_str()), 0);
             ASSERT_EQ(mkdir((dir + "/songs").c_str(), 0755), 0);
             ASSERT_TRUE(save(dir + "/songs/tune.song", longer_mix(mix)));
         }},
        {"folder_removed_and_made_anew", false,
         [&](const std::string &dir) {
             std::filesystem::remove_all(dir + "/songs");
             std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the player sees no folder a while
             ASSERT_EQ(mkdir((dir + "/songs").c_str(), 0755), 0);
             ASSERT_TRUE(save(dir + "/songs/tune.song", longer_mix(mix)));
         }},
    };
    for (const Case &c : cases) {
        FifoSetup s = fifo_setup(std::string("play_watch_") + c.name);
        ASSERT_EQ(mkdir((s.dir + "/songs").c_str(), 0755), 0);
        write_file(s.dir + "/songs/tune.song", mix);
        if (c.through_link) {
            ASSERT_EQ(symlink("songs/tune.song", (s.dir + "/tune.song").c_str()), 0);
        }
        const std::string song = s.dir + (c.through_link ? "/tune.song" : "/songs/tune.song");
        Player p = play_on_terminal(s, {song, "--watch", "--seconds", "30"});
        wait_until_playing(p);
        const size_t from = p.screen.size();
        c.change(s.dir);
        EXPECT_TRUE(pump_within(p, true, [&] { return p.screen.find("\x1b[Jreloaded", from) != std::string::npos; }))
            << c.name << p.screen;
        quit_or_kill(p);
        EXPECT_EQ(p.status, 0) << c.name << p.screen;
    }
}

}  // namespace

namespace {

// Saves faster than the device plays them: each reload is heard after its
// own save, never before (a later save taken while a block of the one
// before was on its way to the device once timed that block).
TEST(SongtoolPlay, WatchNeverHearsAReloadBeforeItsSave) {
    REQUIRE_ALSA();
    FifoSetup s = fifo_setup("play_watch_latency");
    const std::string song = s.dir + "/tune.song";
    const std::string texts[2] = {read_file(fixture("mix.song")), longer_mix(read_file(fixture("mix.song")))};
    write_file(song, texts[0]);
    Player p = play_on_terminal(s, {song, "--watch", "--seconds", "60"});
    wait_until_playing(p);
    int latencies = 0;
    for (int save_number = 1; save_number <= 30; ++save_number) {
        const size_t from = p.screen.size();
        ASSERT_TRUE(save(song, texts[save_number % 2]));
        ASSERT_TRUE(pump_within(p, false, [&] { return p.screen.find("\x1b[Jreloaded", from) != std::string::npos; }))
            << p.screen;
        // About a block of the stream: the device takes one more block.
        char block[1024 * 4];  // 1024 frames, as play makes a block
        pollfd fd = {p.fifo, POLLIN, 0};
        if (poll(&fd, 1, 1000) > 0) {
            const ssize_t n = read(p.fifo, block, sizeof block);
            if (n > 0) p.capture.append(block, static_cast<size_t>(n));
        }
    }
    pump_within(
        p, false, [] { return false; }, 1);
    for (size_t at = 0; (at = p.screen.find(" ms after the save (", at)) != std::string::npos; ++at) {
        const size_t heard = p.screen.rfind("is heard ", at);
        ASSERT_NE(heard, std::string::npos);
        const std::string ms = p.screen.substr(heard + 9, at - heard - 9);
        EXPECT_NE(ms[0], '-') << "a reload heard " << ms << " ms after its save";
        ++latencies;
    }
    EXPECT_GT(latencies, 0) << p.screen;
    quit_or_kill(p);
    EXPECT_EQ(p.status, 0) << p.screen;
}

}  // namespace
