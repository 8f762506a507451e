// SPDX-License-Identifier: MIT
// Every input that ever crashed or hung a fuzzer (or was found by hand to
// do so) is kept in tests/regressions/ and replayed here: loaded as a file,
// as bytes and as text, then played for a few blocks and a few hundred
// more steps. The test asserts only what must hold for any text; a crash
// fails it under the sanitizer build, a hang shows as the test's timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int PLAYED_BLOCKS = 3;
constexpr int EXTRA_STEPS = 500;  // as many as the fuzzer takes

std::vector<fs::path> regression_inputs() {
    std::vector<fs::path> paths;
    const fs::path dir = fs::path(SOURCE_DIR) / "tests" / "regressions";
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        if (e.is_regular_file()) paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<char> read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void expect_sane_report(const SongReport &r, int result, const std::vector<char> &bytes) {
    const int lines = 1 + static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
    EXPECT_TRUE(result == r.errors || (result == -1 && r.errors > 0));
    for (const Diagnostic &d : r.entries) {
        EXPECT_GE(d.line, 0);
        EXPECT_LE(d.line, lines);
        EXPECT_FALSE(d.message.empty());
    }
}

void play_a_little(TestEngine &e) {
    if (start(e) != 0) {  // refused: no tempo
        EXPECT_FALSE(synth_can_render(e.song));
        return;
    }
    SynthPlayback &p = e.play;
    const auto loaded = std::make_unique<SynthSong>(e.song);
    std::vector<StereoFrame> frames(BLOCK_FRAMES);
    for (int b = 0; b < PLAYED_BLOCKS; ++b) {
        if (synth_render(p, frames.data(), BLOCK_FRAMES) != 0) return;  // refused: no tempo
        for (const StereoFrame &f : frames) {
            ASSERT_TRUE(f.left >= -16384 && f.left <= 16383);
            ASSERT_TRUE(f.right >= -16384 && f.right <= 16383);
        }
    }
    for (int i = 0; i < EXTRA_STEPS; ++i) sequencer_step(p);
    EXPECT_EQ(synth_render(p, frames.data(), BLOCK_FRAMES), 0);
    EXPECT_EQ(song_difference(*loaded, e.song), "") << "playing wrote to the song";
}

TEST(Regressions, EveryKeptInputLoadsAndPlays) {
    const std::vector<fs::path> inputs = regression_inputs();
    if (inputs.empty()) GTEST_SKIP() << "no inputs kept yet";
    for (const fs::path &path : inputs) {
        SCOPED_TRACE(path.filename().string());
        const std::vector<char> bytes = read_bytes(path);

        auto from_file = make_engine();
        SongReport file_report;
        const int file_result = song_load_file(from_file->song, path.c_str(), &file_report);
        expect_sane_report(file_report, file_result, bytes);
        play_a_little(*from_file);

        auto from_bytes = make_engine();
        SongReport bytes_report;
        const int bytes_result = song_load_bytes(from_bytes->song, bytes.data(), bytes.size(), &bytes_report);
        expect_sane_report(bytes_report, bytes_result, bytes);
        EXPECT_EQ(bytes_result, file_result);
        play_a_little(*from_bytes);

        std::vector<char> text = bytes;
        text.push_back('\0');
        auto from_text = make_engine();
        SongReport text_report;
        const int text_result = song_load(from_text->song, text.data(), &text_report);
        expect_sane_report(text_report, text_result, bytes);
        play_a_little(*from_text);
    }
}

}  // namespace
