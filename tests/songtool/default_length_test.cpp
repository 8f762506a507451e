// SPDX-License-Identifier: MIT
// songtool render's default length, run as a program, against the C
// interface's default span: a raw render of every example song and of the
// built-in song's text (as a song file, which plays to its end) writes
// exactly the span's frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "gp2xsynth/gp2xsynth.h"
#include "run_songtool.hpp"

namespace {

// The default span of a song file, through the C interface.
gp2xsynth_span c_default_span(const std::string &path) {
    gp2xsynth_span span{};
    gp2xsynth_song *song = nullptr;
    EXPECT_EQ(gp2xsynth_song_load_file(path.c_str(), &song), GP2XSYNTH_OK) << path;
    EXPECT_EQ(gp2xsynth_song_default_length(song, GP2XSYNTH_DEFAULT_LOOPS, GP2XSYNTH_DEFAULT_FADE_FRAMES, &span),
              GP2XSYNTH_OK)
        << path;
    gp2xsynth_song_free(song);
    return span;
}

// Bytes of a file; -1 when it is not there.
long long file_bytes(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

TEST(SongtoolDefaultLength, RenderWritesTheCInterfacesSpan) {
    const std::string dir = fresh_folder("default_span");
    const std::string examples = std::string(SOURCE_DIR) + "/examples/songs/";
    std::vector<std::string> songs;
    for (const std::string &name : folder_entries(examples))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".txt") songs.push_back(examples + name);
    ASSERT_FALSE(songs.empty()) << examples;
    songs.push_back(std::string(SOURCE_DIR) + "/lib/text/builtin_song.txt");
    bool looped = false;
    for (const std::string &song : songs) {
        SCOPED_TRACE(song);
        const std::string raw = dir + "/song.raw";
        const RunResult r = run_songtool({"render", "-q", song, "-o", raw}, in(dir));
        ASSERT_EQ(r.status, 0) << r.err;
        const gp2xsynth_span span = c_default_span(song);
        EXPECT_EQ(file_bytes(raw), static_cast<long long>(span.end_frame * 4));
        EXPECT_NE(span.kind, GP2XSYNTH_SPAN_GAVE_UP);
        looped = looped || span.kind == GP2XSYNTH_SPAN_LOOPS;
        std::remove(raw.c_str());
    }
    EXPECT_TRUE(looped) << "no example song loops: the loops and the fade go unchecked";
}

// bpm:3 and a track of 98 undefined patterns, each running on through the
// store to the one note of pattern 999, then back: two passes and the fade
// take 32634 hours. The default length stops after the hour's ceiling and
// says so; the facts still give the whole length; --frames, --seconds and
// --start go up to 24 hours and no further.
TEST(SongtoolDefaultLength, ALoopOfThousandsOfHoursStopsAtTheCeiling) {
    const std::string dir = fresh_folder("default_ceiling");
    std::string text = "bpm:3\ni1:sini,100,10,100,100,0\np999:c4\nt1:";
    for (int i = 0; i < 98; ++i) text += "p0,";
    text += "loop\n";
    const std::string song = dir + "/forever.song";
    write_file(song, text);
    const gp2xsynth_span span = c_default_span(song);
    EXPECT_EQ(span.kind, GP2XSYNTH_SPAN_LOOPS);
    EXPECT_EQ(span.capped, 1);
    EXPECT_EQ(span.end_frame, uint64_t{GP2XSYNTH_SEARCH_FRAMES});
    EXPECT_EQ(span.full_end_frame, span.fade_start + span.fade_frames);
    EXPECT_GT(span.full_end_frame, uint64_t{32634} * 3600 * GP2XSYNTH_SAMPLE_RATE);

    const RunResult info = run_songtool({"info", song, "--json"}, in(dir));
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string render_facts = "\"end_frame\": " + std::to_string(span.full_end_frame) +
        ",\n      \"end_time\": \"32634:27:11.004\",\n      \"capped\": true,\n"
        "      \"played_end_frame\": 158760000\n";
    EXPECT_TRUE(contains(info.out, render_facts)) << info.out;

    // The warning comes before the first frame is written (here the file
    // may hold only 64 kB, so the render fails soon after).
    RunSetup small_disk = in(dir);
    small_disk.file_size_limit = 65536;
    const std::string warning =
        "forever.song would play 32634:27:11.004 (2 passes of its loop and the fade); stopping after the ceiling "
        "of 1:00:00.000; give --seconds or --frames for more\n";
#ifdef SONGTOOL_TESTS_ENCODED_FORMATS
    const std::vector<const char *> formats = {"raw", "flac", "wav"};
#else
    const std::vector<const char *> formats = {"raw", "wav"};
#endif
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        const RunResult r = run_songtool({"render", song, "-f", format, "-o", "out"}, small_disk);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, warning)) << r.err;
    }

    // With --stems every output gets that hour, which is said first.
    const RunResult stems = run_songtool({"render", song, "--stems", "stems", "-o", "out.wav"}, small_disk);
    EXPECT_EQ(stems.status, 1);
    EXPECT_TRUE(contains(stems.err, "--stems with a song whose loops and fade outlast the hour writes an hour"))
        << stems.err;

    const struct {
        std::vector<std::string> options;
        const char *message;
    } beyond[] = {
        {{"--frames", "3810240001"}, "--frames asks for more than the ceiling of 24:00:00.000 (3810240000 frames)"},
        {{"--seconds", "24:00:00.001"}, "--seconds asks for more than the ceiling of 24:00:00.000"},
        {{"--start", "86401"}, "--start is more than the ceiling of 24:00:00.000"},
        {{"--start", "25532223"}, "--start is more than the ceiling"},  // 2^50 frames, once taken
        {{"--start", "12:00:00", "--seconds", "12:00:01"}, "--start with --seconds reaches more than the ceiling"},
    };
    for (const auto &c : beyond)
        for (const char *command : {"render", "play"}) {
            std::vector<std::string> args = {command, song};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const RunResult r = run_songtool(args, in(dir));
            EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
            EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        }
    // At the ceiling --start is taken: past this song's hour the output is empty.
    const RunResult at = run_songtool({"render", "-q", song, "--start", "24:00:00", "-o", "out.wav"}, in(dir));
    EXPECT_EQ(at.status, 0) << at.err;
    EXPECT_EQ(file_bytes(dir + "/out.wav"), 44);
}

}  // namespace
