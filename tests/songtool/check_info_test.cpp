// SPDX-License-Identifier: MIT
// "songtool check" and "songtool info" run as programs, and the exit
// status of every kind of command line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "lib/text/song.hpp"
#include "run_songtool.hpp"

namespace {

// What check must print for a song: the library's own report, one line
// per diagnostic, in the GNU form.
std::string expected_diagnostics(const std::string &path, const std::string &name, bool errors_only, SongReport &r) {
    // The report r belongs to the caller, so a test can read its error and warning counts as well
    // as the text returned here. synth_init comes before the load and sets the rate to 44100, the
    // rate at which the frame figures in these tests are counted.
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, 44100);
    song_load_file(*s, path.c_str(), &r);
    std::string out;
    // The entries are taken in the order the library reported them, with no sorting, so check has
    // to print them in that same order to match.
    for (const Diagnostic &d : r.entries) {
        if (errors_only && d.severity != SEVERITY_ERROR) continue;
        out += name + ":" + std::to_string(d.line) + ": " + (d.severity == SEVERITY_ERROR ? "error" : "warning") +
            ": " + d.message + "\n";
    }
    return out;
}

// Builds the expected text in this process with the library, then runs the program on copies of
// the same songs. A change of wording in the library moves both sides together, so what the test
// holds fast is the program's part: which diagnostics it prints, under what name, in what order
// and with what status.
TEST(SongtoolCheck, PrintsDiagnosticsAndCountsErrors) {
    const std::string dir = fresh_folder("check");
    SongReport with_errors, with_warnings;
    const std::string errors = expected_diagnostics(fixture("errors.song"), "errors.song", false, with_errors);
    // This loads errors.song a second time into the same report. The counts checked below are
    // still 2 and 2, not 4 and 4, so the test relies on a load starting the report afresh;
    // otherwise this text would also hold the errors twice.
    const std::string errors_only = expected_diagnostics(fixture("errors.song"), "errors.song", true, with_errors);
    const std::string warnings = expected_diagnostics(fixture("warnings.song"), "warnings.song", false, with_warnings);
    // The fixtures are what their names say.
    ASSERT_EQ(with_errors.errors, 2);
    // errors.song needs warnings beside its errors: without them errors and errors_only would be
    // the same text, and the -q row would prove nothing.
    ASSERT_EQ(with_errors.warnings, 2);
    ASSERT_EQ(with_warnings.errors, 0);
    ASSERT_EQ(with_warnings.warnings, 2);
    write_file(dir + "/errors.song", read_file(fixture("errors.song")));
    write_file(dir + "/warnings.song", read_file(fixture("warnings.song")));
    write_file(dir + "/short.song", read_file(fixture("short.song")));
    // Warnings leave the status at 0 unless --werror counts them, and then they are printed even
    // under -q, as they are what made the check fail. With several songs the texts follow in the
    // order of the arguments, and one bad song is enough for status 1. missing.song was not copied
    // into the folder, so opening it fails: that is status 1 too, not a usage error.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"check", "errors.song"}, 1, errors},
        {{"check", "-q", "errors.song"}, 1, errors_only},
        {{"check", "warnings.song"}, 0, warnings},
        {{"check", "--werror", "warnings.song"}, 1, warnings},
        {{"check", "-q", "warnings.song"}, 0, ""},
        {{"check", "--werror", "-q", "warnings.song"}, 1, warnings},
        // short.song's patterns are 3 steps long: in bars of 3 steps it is clean.
        {{"check", "--bar", "3", "short.song"}, 0, ""},
        {{"check", "--bar", "3", "short.song", "warnings.song", "errors.song"}, 1, warnings + errors},
        {{"check", "--bar", "3", "short.song", "missing.song"},
         1,
         "songtool: cannot open \"missing.song\": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run_songtool(c.args, in(dir));
        std::string what;
        for (const std::string &a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what;
        // Compared whole, not searched, so an extra line or a lost newline fails the row, and an
        // empty err demands silence.
        EXPECT_EQ(r.err, c.err) << what;
        EXPECT_EQ(r.out, "") << what;
    }
}

// Asks for the same song as JSON and as text. The figures are worked out by hand and not taken
// from the library, so a mistake that the library and the program share still shows.
TEST(SongtoolInfo, FiguresOfASmallSong) {
    const std::string dir = fresh_folder("info");
    // short.song by hand: 140 bpm gives 264600 / 56 = 4725 samples per
    // step, steps 4726 frames apart (107.17 ms), the first at frame 4725;
    // track 1 plays 6 cells and ends at 4725 + 6 * 4726 = 33081 (0.75 s),
    // track 2 plays 3 and ends at 18903. Instrument 1 has 10 + 10 + 1 =
    // 21 entries (0.48 ms), instrument 2 4 + 1 + 1 = 6; pan 100 % is 255.
    RunResult json = run_songtool({"info", fixture("short.song"), "--json"}, in(dir));
    ASSERT_EQ(json.status, 0) << json.err;
    // These must appear in the output as they stand, spaces and line breaks included. The long
    // ones span several fields to tie a figure to its track: a "steps" of 6 could belong to any
    // track, but not when it follows "track": 1. The echo length, 14175, is three steps of 4725
    // samples.
    const char *figures[] = {
        "\"tempo\": 140,",
        "\"samples_per_step\": 4725,",
        "\"step_frames\": 4726,",
        "\"step_ms\": 107.17,",
        "\"echo_length\": 14175,",
        "\"wave\": \"sini\",",
        "\"samples\": 21,",
        "\"ms\": 0.48",
        "\"wave\": \"kantti\",",
        "\"pan\": 255,",
        "\"samples\": 6,",
        "\"track\": 1,\n      \"line\": 9,\n      \"entries\": 2,\n      \"steps\": 6,\n      \"loops\": false,\n"
        "      \"ends\": true,\n      \"end_frame\": 33081,\n      \"end_seconds\": 0.75,",
        "\"track\": 2,\n      \"line\": 10,\n      \"entries\": 1,\n      \"steps\": 3,",
        "\"end_frame\": 18903,",
        "\"length\": {\n    \"ends\": true,\n    \"end_frame\": 33081,\n    \"end_seconds\": 0.75,\n"
        "    \"last_track\": 1\n  },",
        "\"errors\": 0,",
        "\"diagnostics\": []\n}\n",
    };
    for (const char *f : figures) EXPECT_TRUE(contains(json.out, f)) << f << "\nin\n" << json.out;
    RunResult text = run_songtool({"info", fixture("short.song")}, in(dir));
    ASSERT_EQ(text.status, 0) << text.err;
    // Positions are bar.beat.step, counted from 1, with four steps to a beat. Track 1 ends after 6
    // steps, one beat and 2 steps, so at 1.2.3. Track 2 ends after 3, at 1.1.4, and 18903 / 44100
    // is 0.429 s. A pan of 64 shows as 64 / 255 = 25.1 %.
    const char *lines[] = {
        "tempo:     140 bpm (line 4)\n",
        "step:      4725 samples per step; steps are 4726 frames (107.17 ms) apart\n",
        "length:    0:00.750: track 1 ends last, at step 6 (1.2.3)\n",
        "      1  sini (sine)          10       0       0      10       0      0  25.1 % (64)     0 % (0)       21     "
        " 0.48\n",
        "      2  kantti (square)       4       0       0       1       0      0  100 % (255)     0 % (0)        6     "
        " 0.14\n",
        "    1        2        6  no     at 0:00.750 (1.2.3)\n",
        "    2        1        3  no     at 0:00.429 (1.1.4)\n",
    };
    // The message carries the whole output, because a column that moved by one space fails here
    // just as a wrong number does.
    for (const char *l : lines) EXPECT_TRUE(contains(text.out, l)) << l << "\nin\n" << text.out;
}

TEST(SongtoolInfo, LoopsAndUndefinedPatterns) {
    const std::string dir = fresh_folder("info_loops");
    // tracks.song: track 1 runs through the undefined pattern 4 into
    // pattern 5 (105 steps, frame 500955); track 2 loops after 4 steps.
    RunResult json = run_songtool({"info", fixture("tracks.song"), "--json"}, in(dir));
    ASSERT_EQ(json.status, 0) << json.err;
    // loop_frame is where track 2 goes back, 4725 + 4 * 4726 = 23629, not the frame it goes back
    // to. loop_entry counts from 1 here, while the library's timeline calls the same entry 0. One
    // looping track is enough to make the song's length endless, although track 1 ends.
    const char *figures[] = {
        "\"steps\": 105,",
        "\"end_frame\": 500955,",
        "\"undefined_patterns\": [\n        4\n      ]",
        "\"loops\": true,\n      \"ends\": false,\n      \"loop_entry\": 1,\n      \"loop_frame\": 23629,",
        "\"length\": {\n    \"ends\": false,\n    \"looping_tracks\": [\n      2\n    ],\n",
        "\"pattern\": 4,\n      \"tracks\": [\n        1\n      ],\n      \"runs_to\": 5",
        "\"warnings\": 2,",  // the undefined pattern, and instrument 1's decay longer than its attack
    };
    for (const char *f : figures) EXPECT_TRUE(contains(json.out, f)) << f << "\nin\n" << json.out;
    // The two warnings counted above must be gone from standard error under -q, while the facts
    // stay complete: the undefined pattern still has its line in the text.
    RunResult text = run_songtool({"info", "-q", fixture("tracks.song")}, in(dir));
    ASSERT_EQ(text.status, 0);
    EXPECT_EQ(text.err, "") << "-q keeps the warnings back";
    // Frame 23629 is 0.536 s, and after four steps the next one is the first of the second beat,
    // 1.2.1.
    const char *lines[] = {
        "length:    loops forever (track 2); track 2 goes back to entry 1 at 0:00.536 (1.2.1)\n",
        "undefined: pattern 4 (track 1) runs on through the patterns after it to the end of pattern 5\n",
        "    2        2        4  yes    never: back to entry 1 at 0:00.536 (1.2.1)\n",
    };
    for (const char *l : lines) EXPECT_TRUE(contains(text.out, l)) << l << "\nin\n" << text.out;
    // A song with errors is still described, with status 1.
    RunResult bad = run_songtool({"info", fixture("errors.song"), "--json"}, in(dir));
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(contains(bad.out, "\"errors\": 2,")) << bad.out;
    // The song was named by its full path, so just the tail of that path is looked for.
    EXPECT_TRUE(contains(bad.err, "errors.song:6: error:")) << bad.err;
}

// A format 2 instrument line's options, as the line writes them, in a
// table of their own and in the facts.
TEST(SongtoolInfo, InstrumentOptions) {
    const std::string dir = fresh_folder("info_options");
    // The song is written here because the test needs one instrument with options beside one
    // without.
    write_file(dir + "/options.song",
               "format:2\nbpm:120\ni1:kantti,30,0,1500,2500,0,0,duty25,vol80,declick64,smooth\n"
               "i2:saha,10,0,900,400,0\np1:c4\nt1:p1\nt2:p1\n");
    RunResult text = run_songtool({"info", "-q", "options.song"}, in(dir));
    ASSERT_EQ(text.status, 0) << text.err;
    // The song line's commas become spaces and the order stays as written. The blank line straight
    // after channel 1 is part of the match, so a row for channel 2 would break it.
    EXPECT_TRUE(contains(text.out, "\nchannel  options\n      1  duty25 vol80 declick64 smooth\n\n")) << text.out;
    RunResult json = run_songtool({"info", "-q", "--json", "options.song"}, in(dir));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "\"options\": \"duty25 vol80 declick64 smooth\"")) << json.out;
    // The JSON keeps the field for a channel without options and leaves it empty, where the text
    // table drops the row.
    EXPECT_TRUE(contains(json.out, "\"options\": \"\"")) << "channel 2 has none\n" << json.out;
    RunResult plain = run_songtool({"info", "-q", fixture("tracks.song")}, in(dir));
    EXPECT_FALSE(contains(plain.out, "options")) << "no table without options\n" << plain.out;
}

TEST(SongtoolInfo, WhereTheLoopsAreAndHowLongARenderLasts) {
    // loops.song (its comment): both loops start at the first step, frame
    // 4725, and last 3 and 5 steps of 4726 frames; two passes end before
    // track 3 does, at 61437, and the 5 s fade follows.
    const std::string dir = fresh_folder("info_loop_facts");
    const std::string song = fixture("loops.song");
    RunResult text = run_songtool({"info", song}, in(dir));
    ASSERT_EQ(text.status, 0) << text.err;
    // Track 1's pass is 3 * 4726 = 14178 frames, 0.321 s, and track 2's is 5 * 4726 = 23630, 0.536
    // s. Their second passes end at frames 33081 and 51985, so track 3, ending after 12 steps at
    // 4725 + 56712 = 61437 (1.393 s), is the last and sets where the fade begins.
    const char *lines[] = {
        "loop:      track 1 goes back to entry 1, first played at 0:00.107 (1.1.1); one pass lasts 0:00.321 (3 "
        "steps)\n",
        "loop:      track 2 goes back to entry 1, first played at 0:00.107 (1.1.1); one pass lasts 0:00.536 (5 "
        "steps)\n",
        "render:    0:06.393 by default: to 0:01.393 (each loop played 2 times, every other track ended), "
        "then a fade of 0:05.000\n",
    };
    for (const char *l : lines) EXPECT_TRUE(contains(text.out, l)) << l << "\nin\n" << text.out;
    RunResult json = run_songtool({"info", song, "--json"}, in(dir));
    ASSERT_EQ(json.status, 0) << json.err;
    // Each loop_frame is the loop's start plus one pass: 4725 + 14178 = 18903 and 4725 + 23630 =
    // 28355. The fade is 5 * 44100 = 220500 frames, so the render ends at 61437 + 220500 = 281937.
    const char *figures[] = {
        "\"loop_frame\": 18903,\n      \"loop_start_frame\": 4725,\n      \"loop_start_time\": \"0:00.107\",\n"
        "      \"pass_frames\": 14178,\n      \"pass_time\": \"0:00.321\",",
        "\"loop_frame\": 28355,\n      \"loop_start_frame\": 4725,\n      \"loop_start_time\": \"0:00.107\",\n"
        "      \"pass_frames\": 23630,\n      \"pass_time\": \"0:00.536\",",
        "\"render\": {\n      \"loops\": 2,\n      \"fade_start_frame\": 61437,\n      \"fade_frames\": 220500,\n"
        "      \"end_frame\": 281937,\n      \"end_time\": \"0:06.393\",\n      \"capped\": false,\n"
        "      \"played_end_frame\": 281937\n    }",
    };
    for (const char *f : figures) EXPECT_TRUE(contains(json.out, f)) << f << "\nin\n" << json.out;
    // A song that ends says nothing of loops.
    RunResult ends = run_songtool({"info", fixture("short.song"), "--json"}, in(dir));
    EXPECT_FALSE(contains(ends.out, "\"render\"")) << ends.out;
    // What info says is what render makes.
    RunResult r = run_songtool({"render", "-q", song, "-o", "-"}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    // With "-" as the output and no format named, the samples come raw, two channels of two bytes
    // to a frame. A WAV header would add 44 bytes and fail this.
    EXPECT_EQ(r.out.size(), size_t{281937} * 4);
}

TEST(SongtoolInfo, PrintsALongPathWhole) {
    // A path longer than any line buffer: printed whole, the next line
    // after it.
    const std::string dir = fresh_folder("info_long_path");
    // File systems commonly limit one name to 255 bytes, so the length has to come from nested
    // folders: two of 251 bytes with their slashes and a file name of 206 make 708, before dir is
    // counted.
    std::string path = dir;
    for (char c : {'a', 'b'}) {
        path += "/" + std::string(250, c);
        // Asserted because the next folder and the song can be made only inside this one.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    path += "/" + std::string(200, 'c') + ".song";
    write_file(path, read_file(fixture("short.song")));
    // Guards the test itself: a shorter path could pass without reaching the case it is for.
    ASSERT_GT(path.size(), 700u);
    RunResult r = run_songtool({"info", path}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    // The match runs from the path into the next line, so both a path cut short and a lost newline
    // fail it.
    EXPECT_TRUE(contains(r.out, "song:      " + path + "\ntempo:     140 bpm")) << r.out;
}

// One table for the exit statuses: 0 for a run that did its work, 1 for a song or an output that
// failed, 2 for a command line that cannot be carried out. The rows run in order in one folder and
// share ten.wav. The folder is listed at the end, so a refused render that went ahead would be
// caught by the file it left, short.wav by default.
TEST(SongtoolStatus, EveryKindOfCommandLine) {
    const std::string dir = fresh_folder("status");
    const std::string song = fixture("short.song");
    // 2000000000 frames of 4 bytes are 8000000000 bytes, more than a WAV header's 32-bit sizes can
    // say, so that row is refused with status 2. As raw audio the same count has no such limit and
    // gets as far as /dev/full, where Linux fails every write for lack of space, so the status is
    // 1. The row for one frame includes the newline, to hold the message to the singular "1
    // frame".
    const struct {
        std::vector<std::string> args;
        int status;
        const char *stream;  // "out" or "err": where the text goes
        const char *text;    // a part of it
    } cases[] = {
        {{}, 2, "err", "Usage: songtool COMMAND"},
        {{"--help"}, 0, "out", "Usage: songtool COMMAND"},
        {{"help", "render"}, 0, "out", "Usage: songtool render"},
        {{"help", "nothing"}, 2, "err", "no help on \"nothing\""},
        {{"--version"}, 0, "out", "songtool "},
        {{"render", "--help"}, 0, "out", "--to-end"},
        {{"check", "--help"}, 0, "out", "--werror"},
        {{"info", "--help"}, 0, "out", "--json"},
        {{"plya"}, 2, "err", "unknown command \"plya\""},
        {{"play", "--help"}, 0, "out", "--watch"},
        {{"play", "--loud"}, 2, "err", "unknown option --loud"},
        {{"render", "--loud"}, 2, "err", "unknown option --loud"},
        {{"check", "--loud"}, 2, "err", "unknown option --loud"},
        {{"info", "--loud"}, 2, "err", "unknown option --loud"},
        {{"render", song, "--frames"}, 2, "err", "--frames needs a value"},
        {{"render", song, "--frames", "1k"}, 2, "err", "--frames takes a whole number"},
        {{"render", song, "--seconds", "-1"}, 2, "err", "--seconds takes a time"},
        {{"render", song, "--frames", "1", "--seconds", "1"}, 2, "err", "not both"},
        {{"render", song, "--seconds", "1:60"},
         2,
         "err",
         "--seconds takes a time such as 12, 0.5 or 1:30, not: \"1:60\""},
        {{"render", song, "--start", ":30"}, 2, "err", "--start takes a time"},
        {{"render", song, "--start", "1:"}, 2, "err", "--start takes a time"},
        {{"play", song, "--start", "0:5"}, 2, "err", "play: --start takes a time"},
        {{"render", song, "--fade", "-1"}, 2, "err", "--fade takes a time"},
        {{"render", song, "--fade", "five"}, 2, "err", "--fade takes a time"},
        {{"render", song, "--loops", "0"}, 2, "err", "--loops takes a whole number from 1 to 1000000"},
        {{"render", song, "--loops", "1.5"}, 2, "err", "--loops takes a whole number"},
        {{"render", song, "--loops", "1000001"}, 2, "err", "--loops takes a whole number"},
        {{"play", song, "--loops"}, 2, "err", "--loops needs a value"},
        {{"render", "--help"}, 0, "out", "--loops N"},
        {{"play", "--help"}, 0, "out", "--fade T"},
        {{"render", song, "--solo", "0"}, 2, "err", "--solo takes channel numbers 1..29"},
        {{"render", song, "--mute", "1-30"}, 2, "err", "--mute takes channel numbers"},
        {{"render", song, "--format", "aiff"}, 2, "err", "--format takes wav, raw, flac, ogg, opus or mp3"},
        {{"render", song, "--to-end=1"}, 2, "err", "takes no value"},
        {{"render", song, song}, 2, "err", "one song at most"},
        {{"info", song, song}, 2, "err", "one song at most"},
        {{"render", "-"}, 2, "err", "needs an output name"},
        {{"render", song, "--frames", "2000000000"}, 2, "err", "do not fit in a WAV file"},
        {{"render", song, "-o", ""}, 2, "err", "output name is empty"},
        {{"render", song, "-o", "./parts/mix.wav", "--stems", "parts"}, 2, "err", "is also one of the stems"},
        {{"render", "missing.song"}, 1, "err", "cannot open \"missing.song\""},
        {{"info", "missing.song"}, 1, "err", "cannot open \"missing.song\""},
        {{"render", fixture("errors.song")}, 1, "err", "nothing was rendered"},
        {{"render", song, "--frames", "10", "-o", "-"}, 0, "err", "songtool: level: peak"},
        {{"render", "-q", song, "--frames", "10", "-o", "-"}, 0, "err", ""},
        {{"render", song, "--frames", "1", "-o", "ten.wav"}, 0, "err", "wrote ten.wav (0:00.000, 1 frame)\n"},
        {{"render", song, "--frames", "10", "-o", "ten.wav"}, 0, "err", "wrote ten.wav (0:00.000, 10 frames)"},
        {{"render", song, "-o", "ten.wav"}, 0, "err", "wrote ten.wav (0:02.786, 122862 frames)"},
        {{"render", "-q", song, "--frames", "10", "-o", "ten.wav"}, 0, "err", ""},
        {{"render", song, "--frames", "2000000000", "--format", "raw", "-o", "/dev/full"},
         1,
         "err",
         "No space left on device"},
        {{"check", "--bar", "3", song}, 0, "err", ""},
        {{"check", song}, 0, "err", "falls out of step with the bar"},
        {{"info", song}, 0, "out", "song:      "},
    };
    for (const auto &c : cases) {
        RunResult r = run_songtool(c.args, in(dir));
        std::string what = "songtool";
        for (const std::string &a : c.args) what += " " + a;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        // c.stream is a plain pointer, so it is made a string first: == on two pointers would
        // compare addresses and not the words.
        const std::string &text = std::string(c.stream) == "out" ? r.out : r.err;
        // An empty text asks for an empty stream. Searching for an empty part would succeed on
        // whatever was printed.
        if (*c.text == '\0') {
            EXPECT_EQ(text, "") << what;
        } else {
            EXPECT_TRUE(contains(text, c.text)) << what << "\nstdout: " << r.out << "\nstderr: " << r.err;
        }
        // Standard output may be a pipe that carries audio or JSON, so a usage error has to leave
        // it empty.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "") << what << ": a usage error prints only on standard error";
        }
    }
    // Raw audio is not sprayed onto a terminal.
    RunSetup terminal = in(dir);
    // Rendering to "-" is accepted elsewhere in these tests; the terminal is what turns it into a
    // usage error, status 2.
    terminal.stdout_terminal = true;
    RunResult tty = run_songtool({"render", song, "-o", "-"}, terminal);
    EXPECT_EQ(tty.status, 2);
    EXPECT_TRUE(contains(tty.err, "standard output is a terminal")) << tty.err;
    // Only the one file that was asked for; nothing from the failed runs.
    EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"ten.wav"});
}

}  // namespace

namespace {

// A bar of 16 cells that is 13 steps ("vol,50" is two cells, one step)
// against one of 16, and bars of 12 steps in both tracks: check names the
// track and the pattern, --werror counts it, --bar sets another bar, and
// info shows the steps of each pattern and where the tracks part.
TEST(SongtoolCheck, TracksOutOfStepWithTheBar) {
    const std::string dir = fresh_folder("check_bars");
    const std::string head = "bpm:140\ni1:sini,20,10,100,100,0\ni2:sini,20,10,100,100,0\n";
    write_file(dir + "/drift.song",
               head +
                   "p1:a4,vol,50,0,0,0,vol,60,0,0,0,vol,70,0,0,0\n"
                   "p2:c4,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\nt1:p1,p1\nt2:p2,p2\n");
    write_file(dir + "/twelve.song", head + "p5:c4,0,0,0,0,0,0,0,0,0,0,0\nt1:p5,p5,p5\nt2:p5,p5,p5\n");
    // Pattern 1 has three vol pairs, which take its 16 cells down to 13 steps. Entry 2 therefore
    // starts after three beats and one step, on the 14th step, at 1.4.2. Track 2 keeps to the bar,
    // so this one warning is all that check may print.
    const std::string drift =
        "drift.song:6: warning: track 1 falls out of step with the bar at entry 2 (step 14, 1.4.2): it begins 13 "
        "steps after the beat the other patterns begin on; pattern 1 before it is 13 steps, 3 short of a bar of 16 "
        "(\"vol\" and \"sld\" take two cells and one step)\n";
    // twelve.song is quiet with a bar of 12 and is warned about below with the usual 16. The last
    // row also gives its value after an equals sign, and 0 is outside 1..9999, so it is a usage
    // error.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"check", "drift.song"}, 0, drift},
        {{"check", "--werror", "drift.song"}, 1, drift},
        {{"check", "--bar", "12", "twelve.song"}, 0, ""},
        {{"check", "--bar=0", "twelve.song"},
         2,
         "songtool: check: --bar takes the steps of a bar, 1..9999 (16 is four beats); got \"0\"\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run_songtool(c.args, in(dir));
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
    }
    // Without --bar, 12-step patterns miss the bar of 16 even though the two tracks agree with
    // each other throughout. Both tracks are warned about, each at its own line.
    RunResult twelve = run_songtool({"check", "--werror", "twelve.song"}, in(dir));
    EXPECT_EQ(twelve.status, 1);
    EXPECT_TRUE(contains(twelve.err, "twelve.song:5: warning: track 1 falls out of step")) << twelve.err;
    EXPECT_TRUE(contains(twelve.err, "twelve.song:6: warning: track 2 falls out of step")) << twelve.err;

    RunResult info = run_songtool({"info", "drift.song"}, in(dir));
    ASSERT_EQ(info.status, 0) << info.err;
    // Track 1 plays 2 * 13 = 26 steps, which is a bar, two beats and two steps: it ends at 2.3.3,
    // frame 4725 + 26 * 4726 = 127601, or 2.893 s. Track 2's 32 steps are two whole bars, so
    // 3.1.1. The pattern rows give number, line, cells and steps.
    const char *lines[] = {
        "    1        2       26  no     at 0:02.893 (2.3.3)\n",
        "    2        2       32  no     at 0:03.536 (3.1.1)\n",
        "out of step: track 1 falls out of step with the bar at entry 2 (step 14, 1.4.2)",
        "      1      4     16       13  13 steps, 3 short of a bar of 16\n",
        "      2      5     16       16  16 steps, a bar\n",
    };
    for (const char *l : lines) EXPECT_TRUE(contains(info.out, l)) << l << "\nin\n" << info.out;
    RunResult json = run_songtool({"info", "--json", "--bar", "12", "twelve.song"}, in(dir));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(contains(json.out, "\"bar\": 12,")) << json.out;
    EXPECT_TRUE(contains(json.out, "\"pattern\": 5,\n      \"line\": 4,\n      \"cells\": 12,\n      \"steps\": 12"))
        << json.out;
    // The list stays in the JSON when there is nothing to put in it.
    EXPECT_TRUE(contains(json.out, "\"out_of_step\": [],")) << json.out;
}

}  // namespace
