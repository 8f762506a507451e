// SPDX-License-Identifier: MIT
// The example songs in examples/songs/, the README's first song among
// them: each loads without an error or a warning, ends (or loops) as it
// says, is loud enough without reaching the clamp, and every channel in
// it is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "lib/facts/timeline.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

struct Example {
    const char *file;
    bool loops;  // every track loops (else every track ends)
};

const Example EXAMPLES[] = {
    {"first.txt", false},
    {"drums.txt", false},
    {"bass.txt", false},
    {"arpeggio.txt", false},
    {"slide.txt", false},
    {"volume.txt", false},
    {"loop.txt", true},
    // format 2
    {"off.txt", false},
    {"note_volume.txt", false},
    {"fade.txt", false},
    {"tempo.txt", false},
    {"loop_point.txt", true},
    {"slide2.txt", false},
    {"glide.txt", false},
    {"vibrato.txt", false},
    {"chords.txt", false},
    {"sweep.txt", false},
    {"pulse.txt", false},
    {"declick.txt", false},
    {"smooth.txt", false},
};

// Levels against the 16-bit full scale (32768). The mix never goes beyond
// -16384..16383: a sample at either end is at the clamp.
constexpr double MIN_PEAK_DB = -20.0;
constexpr double MIN_RMS_DB = -40.0;
// A channel's own RMS against the mix's, over the whole song: a hi-hat
// that ticks now and then is some 24 dB under; a channel that plays
// silence or clicks (an envelope with D >= A, F = 100) far more.
constexpr double MAX_CHANNEL_BELOW_MIX_DB = 30.0;
constexpr int TAIL_FRAMES = 2 * 44100;  // after the tracks end: last notes and echoes

const fs::path SONGS = fs::path(SOURCE_DIR) / "examples" / "songs";

double db(double level) { return level > 0 ? 20.0 * std::log10(level / 32768.0) : -1000.0; }

struct Levels {
    int peak = 0;
    double rms = 0;
    uint64_t at_clamp = 0;                   // samples at -16384 or 16383
    double channel_rms[CHANNEL_SLOTS] = {};  // each channel's own part, clamped and scaled like the mix
};

int magnitude(int v) { return v < 0 ? -v : v; }

// Under ARM emulation the split render of every example takes a minute;
// its frames are the host's bit for bit (the stream tests check that), so
// the levels are too, and the host build measures them.
#if defined(__arm__)
constexpr bool MEASURE_LEVELS = false;
#else
constexpr bool MEASURE_LEVELS = true;
#endif

// Plays frames of the song with every channel's part split out.
Levels measure(TestEngine &e, uint64_t frames) {
    Levels l;
    constexpr int BLOCK = 4096;
    std::vector<StereoFrame> out(BLOCK);
    std::vector<ChannelSums> taps(static_cast<size_t>(BLOCK) * CHANNEL_SLOTS);
    double sum_squares = 0, channel_squares[CHANNEL_SLOTS] = {};
    for (uint64_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK, frames - done));
        EXPECT_EQ(synth_render_split(e.play, out.data(), n, ALL_CHANNELS, taps.data()), 0);
        for (int i = 0; i < n; ++i) {
            for (const int v : {int{out[i].left}, int{out[i].right}}) {
                l.peak = std::max(l.peak, magnitude(v));
                sum_squares += double(v) * v;
                if (v == MIX_OUTPUT_LOW || v == MIX_OUTPUT_HIGH) ++l.at_clamp;
            }
            for (int j = 1; j < CHANNEL_SLOTS; ++j) {
                const ChannelSums &c = taps[static_cast<size_t>(i) * CHANNEL_SLOTS + j];
                const double left = mix_clamp_and_scale(c.left), right = mix_clamp_and_scale(c.right);
                channel_squares[j] += left * left + right * right;
            }
        }
        done += static_cast<uint64_t>(n);
    }
    const double samples = 2.0 * static_cast<double>(frames);
    l.rms = std::sqrt(sum_squares / samples);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) l.channel_rms[j] = std::sqrt(channel_squares[j] / samples);
    return l;
}

TEST(ExampleSongs, TheTableHoldsEverySongOfTheFolder) {
    std::set<std::string> in_folder, in_table;
    for (const fs::directory_entry &f : fs::directory_iterator(SONGS)) in_folder.insert(f.path().filename().string());
    for (const Example &x : EXAMPLES) in_table.insert(x.file);
    EXPECT_EQ(in_folder, in_table);
}

TEST(ExampleSongs, TheReadmeShowsTheFirstSongAsItIs) {
    const std::string first = read_text(SONGS / "first.txt");
    ASSERT_FALSE(first.empty());
    const std::string readme = read_text(fs::path(SOURCE_DIR) / "README.md");
    EXPECT_NE(readme.find("```\n" + first + "```\n"), std::string::npos)
        << "README.md should show examples/songs/first.txt whole, in a code block";
}

// The quick reference's drum recipe is a song that loads without a word,
// and the README and songtool's help point to the page.
TEST(ExampleSongs, TheQuickReferencesRecipeLoadsCleanly) {
    const std::string page = read_text(fs::path(SOURCE_DIR) / "docs" / "quick-reference.md");
    const size_t recipe = page.find("## A drum recipe");
    ASSERT_NE(recipe, std::string::npos);
    const size_t from = page.find("```\n", recipe) + 4;
    const size_t to = page.find("```\n", from);
    ASSERT_LT(from, to);
    auto e = make_engine();
    SongReport report;
    ASSERT_EQ(song_load(e->song, page.substr(from, to - from).c_str(), &report), 0);
    for (const Diagnostic &d : report.entries) ADD_FAILURE() << d.line << ": " << d.message;
    const auto t = std::make_unique<SongTimeline>();
    song_timeline(e->song, report.info, *t);
    EXPECT_EQ(t->channels, 3);
    EXPECT_TRUE(t->ends);
    const std::string readme = read_text(fs::path(SOURCE_DIR) / "README.md");
    EXPECT_NE(readme.find("(docs/quick-reference.md)"), std::string::npos);
}

TEST(ExampleSongs, LoadCleanlyAndSoundWithinTheMixsRange) {
    for (const Example &x : EXAMPLES) {
        SCOPED_TRACE(x.file);
        auto e = make_engine();
        SongReport report;
        ASSERT_EQ(song_load_file(e->song, (SONGS / x.file).string().c_str(), &report), 0);
        for (const Diagnostic &d : report.entries) ADD_FAILURE() << d.line << ": " << d.message;

        const auto t = std::make_unique<SongTimeline>();
        song_timeline(e->song, report.info, *t);
        ASSERT_GT(t->channels, 0);
        uint64_t frames = 0;  // to the end, or two passes of the loop
        for (int j = 1; j <= t->channels; ++j) {
            const TrackTimeline &track = t->tracks[j];
            EXPECT_EQ(track.loops, x.loops) << "track " << j;
            frames = std::max(frames, x.loops ? 2 * track.loop_frame : track.end_frame + TAIL_FRAMES);
        }
        ASSERT_EQ(start(*e), 0);
        if (!MEASURE_LEVELS) continue;
        const Levels l = measure(*e, frames);

        EXPECT_GT(db(l.peak), MIN_PEAK_DB);
        EXPECT_EQ(l.at_clamp, 0u);
        EXPECT_GT(db(l.rms), MIN_RMS_DB);
        for (int j = 1; j <= t->channels; ++j)
            EXPECT_GT(db(l.channel_rms[j]), db(l.rms) - MAX_CHANNEL_BELOW_MIX_DB) << "channel " << j;
    }
}

}  // namespace
