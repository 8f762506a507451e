// SPDX-License-Identifier: MIT
// The limits that keep a hostile song from exhausting the machine: a song
// at every limit at once loads and plays; texts far beyond them (huge
// counts, a million lines, a million cells, loops of nothing) load and
// play in bounded memory and time; a 10 GB file is refused after one byte
// past the size limit. (The loader's own tests hold each single limit's
// exact boundary and message, /dev/zero included.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// At 44100 Hz, "bpm:3" gives (44100 * 6) / ((3 * 10) / 25) = 264600 samples
// per step, the longest step there is, and echo lines three times that.
constexpr int SLOWEST_TEMPO = 3;
constexpr int LONGEST_STEP = 264600;
constexpr int LONGEST_ECHO = 3 * LONGEST_STEP;   // 793,800 entries per channel
constexpr int LAST_CHANNEL = CHANNEL_SLOTS - 1;  // 29
constexpr int MOST_VALUES = PATTERN_CELLS - 1;   // 99 per pattern or track: the end mark takes the 100th

bool has_message(const SongReport &r, Severity severity, int line, const char *words) {
    for (const Diagnostic &d : r.entries)
        if (d.severity == severity && d.line == line && d.message.find(words) != std::string::npos) return true;
    return false;
}

std::string report_text(const SongReport &r) {
    std::string out;
    for (const Diagnostic &d : r.entries)
        out += std::to_string(d.line) + (d.severity == SEVERITY_ERROR ? ": error: " : ": warning: ") + d.message + "\n";
    return out;
}

// Loads a text into a fresh song.
std::unique_ptr<TestEngine> load(const std::string &text, SongReport &r) {
    auto e = make_engine();
    song_load_bytes(e->song, text.data(), text.size(), &r);
    return e;
}

bool frames_in_range(const std::vector<StereoFrame> &frames) {
    for (const StereoFrame &f : frames)
        if (f.left < -16384 || f.left > 16383 || f.right < -16384 || f.right > 16383) return false;
    return true;
}

// Text pieces are appended one by one: GCC 12 warns falsely (-Wrestrict)
// about "literal" + std::string temporaries.
std::string numbered(const char *head, int n) {
    std::string out = head;
    out += std::to_string(n);
    return out;
}

// The longest instrument: A + D + S + R + 1 = MAX_INSTRUMENT_SAMPLES.
std::string longest_instrument(int channel) {
    static const char *const waves[] = {"kantti", "sini", "saha", "kohina"};
    const int A = 1000, D = 500, R = 2000;
    const int S = MAX_INSTRUMENT_SAMPLES - 1 - A - D - R;
    const int M = channel % 2 ? 50 : 0;  // half of them ring modulated
    std::string line = numbered("i", channel);
    line += ':';
    line += waves[channel % 4];
    for (int v : {A, D, S, R, M, -1, channel * 3, 20}) {
        line += ',';
        line += std::to_string(v);
    }
    return line + "\n";
}

// A pattern of 99 values: 97 notes and "vol",80.
std::string fullest_pattern(int n) {
    static const char *const notes[] = {"c4", "e4", "g4", "a2", "C6", "b1"};
    std::string line = numbered("p", n);
    line += ':';
    for (int i = 0; i < MOST_VALUES - 2; ++i) {
        line += notes[i % 6];
        line += ',';
    }
    return line + "vol,80\n";
}

// A track of 98 entries of pattern 999 and a loop mark.
std::string fullest_track(int channel) {
    std::string line = numbered("t", channel);
    line += ':';
    for (int i = 0; i < MOST_VALUES - 1; ++i) line += "p999,";
    return line + "loop\n";
}

TEST(Limits, SongAtEveryLimitLoadsAndPlays) {
    std::string text = numbered("bpm:", SLOWEST_TEMPO) + "\n";
    for (int j = 1; j <= LAST_CHANNEL; ++j) text += longest_instrument(j);
    text += fullest_pattern(999);  // the last pattern: its end mark is the store's last cell
    for (int j = 1; j <= LAST_CHANNEL; ++j) text += fullest_track(j);

    SongReport r;
    auto e = load(text, r);
    const SynthSong &s = e->song;
    ASSERT_EQ(r.errors, 0) << report_text(r);
    EXPECT_EQ(s.samples_per_step, LONGEST_STEP);
    EXPECT_EQ(s.echo_length, LONGEST_ECHO);
    EXPECT_EQ(channel_count(s), LAST_CHANNEL);
    EXPECT_EQ(s.patterns[PATTERN_STORE - 1], END_MARK);
    // The playback holds an echo line of the longest length for every channel.
    ASSERT_EQ(start(*e), 0);
    for (int j = 1; j <= LAST_CHANNEL; ++j) {
        SCOPED_TRACE(numbered("channel ", j));
        const ChannelSetup &c = s.channels[j];
        EXPECT_EQ(c.inst_length, MAX_INSTRUMENT_SAMPLES);
        EXPECT_EQ(c.inst_samples.size(), static_cast<size_t>(MAX_INSTRUMENT_SAMPLES));
        EXPECT_TRUE(c.has_instrument_line);
        EXPECT_EQ(e->play.channels[j].echo_buffer.size(), static_cast<size_t>(LONGEST_ECHO));
        EXPECT_EQ(s.tracks[j][MOST_VALUES - 1], LOOP_MARK);
        EXPECT_EQ(s.tracks[j][MOST_VALUES], END_MARK);
    }

    // The first step comes after LONGEST_STEP silent frames; then all 29
    // voices sound.
    const int blocks = LONGEST_STEP / BLOCK_FRAMES + 2;
    std::vector<StereoFrame> frames(static_cast<size_t>(blocks) * BLOCK_FRAMES);
    for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(synth_render(e->play, frames.data() + b * BLOCK_FRAMES, BLOCK_FRAMES), 0);
    EXPECT_TRUE(frames_in_range(frames));
    int sounding = 0;
    for (size_t i = LONGEST_STEP + 1; i < frames.size(); ++i) sounding += frames[i].left != 0 || frames[i].right != 0;
    EXPECT_GT(sounding, 0);
}

// A hostile text must load in bounded time and memory, leave a playable
// (or refused) engine and a report whose entries point into the text. No
// timing is asserted: a hang shows as the test's CTest timeout
// (tests/regressions.cmake).
struct HostileCase {
    const char *what;
    std::string text;
};

std::string repeated(const std::string &piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

constexpr int MILLION = 1000000;
const std::string SMALL_SONG = "bpm:140\ni1:saha,10,0,100,10,0\np1:a4,c4\n";

TEST(Limits, HostileTextsLoadAndPlayInBoundedTime) {
    const std::string big = "2147483647";
    const HostileCase cases[] = {
        {"a million lines", SMALL_SONG + repeated("t1:p1,loop\n", MILLION)},
        {"a million blank lines", repeated("\n", MILLION) + SMALL_SONG},
        {"only commas", repeated(",", MILLION)},
        {"only colons", repeated(":", MILLION)},
        {"a pattern line of a million cells", SMALL_SONG + "p2:" + repeated("a4,", MILLION)},
        {"a track line of a million entries", SMALL_SONG + "t1:" + repeated("p1,", MILLION)},
        {"an instrument line of a million fields", "bpm:140\ni1:saha,1,1,1,1,0," + repeated("0,", MILLION)},
        {"a million commas inside a pattern", SMALL_SONG + "p2:a4" + repeated(",", MILLION) + "c4\nt1:p2\n"},
        {"a number of a million digits", "bpm:" + repeated("9", MILLION) + "\n" + SMALL_SONG},
        {"huge envelope lengths",
         "bpm:140\ni1:saha," + big + "," + big + "," + big + "," + big + "," + big + "," + big + "\np1:a4\nt1:p1\n"},
        {"lengths past 32 bits", "bpm:140\ni1:saha,99999999999,0,0,0,0\np1:a4\nt1:p1\n"},
        {"negative lengths", "bpm:140\ni1:saha,-2147483648,-1,-1,-1,-1\np1:a4\nt1:p1\n"},
        {"the fastest tempo", "bpm:" + big + "\n" + SMALL_SONG.substr(8) + "t1:p1\n"},
        {"a tempo of zero", "bpm:0\n" + SMALL_SONG.substr(8) + "t1:p1\n"},
        {"the most negative tempo", "bpm:-2147483648\n" + SMALL_SONG.substr(8) + "t1:p1\n"},
        {"a looping track of empty patterns", SMALL_SONG + "p2\np3:\nt1:p2,p3,loop\n"},
        {"a looping track of undefined patterns", SMALL_SONG + "t1:p998,p999,loop\n"},
        {"a track of only loop marks", SMALL_SONG + "t1:" + repeated("loop,", 99) + "\n"},
        {"29 looping tracks of empty patterns",
         SMALL_SONG + "p0\n" +
             [] {
                 std::string t;
                 for (int j = 1; j <= LAST_CHANNEL; ++j) {
                     t += numbered("i", j) + ":sini,1,0,0,1,0\n";
                     t += numbered("t", j) + ":p0,loop\n";
                 }
                 return t;
             }()},
        {"volume and slide at the 32-bit edges",
         SMALL_SONG + "p2:vol," + big + ",sld,-2147483648,a4,sld," + big + ",b6\nt1:p2,loop\n"},
        {"channel and pattern numbers far out",
         SMALL_SONG +
             "i99999999999:saha,1,1,1,1,0\np-1:a4\n"
             "p2147483647:a4\nt-5:p1\nt1:p-1,p99999\n"},
        {"a carriage return alone between lines", repeated("p1:a4\r", MILLION / 10) + "\n" + SMALL_SONG},
    };
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.what);
        SongReport r;
        auto e = load(c.text, r);
        const SynthSong &s = e->song;
        int lines = 1;
        for (char ch : c.text) lines += ch == '\n';
        for (const Diagnostic &d : r.entries) {
            EXPECT_GE(d.line, 0);
            EXPECT_LE(d.line, lines);
        }
        for (int j = 1; j <= channel_count(s); ++j)
            EXPECT_LE(s.channels[j].inst_samples.size(), static_cast<size_t>(MAX_INSTRUMENT_SAMPLES) + 1);
        // A looping track of nothing playable must not make a step loop. A
        // song without a tempo is not started, but its tracks step all the same.
        if (start(*e) != 0) e->play.song = &s;
        for (int i = 0; i < 10000; ++i) sequencer_step(e->play);
        std::vector<StereoFrame> frames(3 * BLOCK_FRAMES);
        if (synth_render(e->play, frames.data(), static_cast<int>(frames.size())) == 0) {
            EXPECT_TRUE(frames_in_range(frames));
        }
    }
}

// ---- song files ---------------------------------------------------------------

// Reading stops one byte past the limit: the file is refused with -1, an
// error for the whole file and the song as it was.
TEST(SongFileLimit, TenGigabyteFileIsRefused) {
    ::mkdir(TEST_OUTPUT_DIR, 0755);
    const std::string path = std::string(TEST_OUTPUT_DIR) + "/limits_ten_gigabytes.txt";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ::ftruncate(fd, off_t{10} << 30) == 0;  // a hole: no disk space used
    ::close(fd);
    if (!sparse) {
        std::remove(path.c_str());
        GTEST_SKIP() << "this file system has no sparse files";
    }
    auto e = make_engine();
    SongReport r;
    EXPECT_EQ(song_load_file(e->song, path.c_str(), &r), -1);
    EXPECT_TRUE(has_message(r, SEVERITY_ERROR, 0, "is larger than 4194304 bytes")) << report_text(r);
    EXPECT_EQ(e->song.echo_length, 0);
    EXPECT_EQ(song_difference(make_engine()->song, e->song), "") << "the song is still as synth_init left it";
    std::remove(path.c_str());
}

}  // namespace
