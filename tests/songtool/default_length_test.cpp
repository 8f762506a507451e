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

}  // namespace
