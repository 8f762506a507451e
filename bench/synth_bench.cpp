// Benchmarks of the load phase and of the mixer.
//
//   load/builtin              synth_init and song_load of the built-in song
//                             (instrument rendering is most of it)
//   play/builtin              the built-in song's whole play time, 1992
//                             blocks of 4096 frames, with synth_render
//   play/stress               the stress song (bench/stress_song.txt: 29
//                             channels sounding long notes with echo,
//                             filter, slides and volume changes), as long
//   play/.../reference        the same with the plain per-frame loop
//
// Playback reports ns per frame and per channel-frame (channels in the list
// times frames). --blocks=N (before the benchmark flags) plays N blocks
// instead of 1992, for a quick smoke run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_song.hpp"
#include "engine/synth.hpp"
#include "song/song.hpp"

namespace {

constexpr int SAMPLE_RATE = 44100;
constexpr int PLAY_BLOCKS = 1992;  // the player's play time
int play_blocks = PLAY_BLOCKS;

using Render = int (*)(SynthState &, StereoFrame *, int);

// A loaded engine; the loader keeps pointers into the text, so it stays.
struct Song {
    std::vector<char> text;
    std::unique_ptr<SynthState> engine = std::make_unique<SynthState>();
};

std::unique_ptr<Song> load(std::vector<char> text) {
    auto song = std::make_unique<Song>();
    song->text = std::move(text);
    synth_init(*song->engine, SAMPLE_RATE);
    song_load(*song->engine, song->text.data());
    return song;
}

std::vector<char> builtin_text() {
    return std::vector<char>(builtin_song, builtin_song + builtin_song_length + 1);
}

std::vector<char> stress_text() {
    std::ifstream in(SOURCE_DIR "/bench/stress_song.txt", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::vector<char> v(s.begin(), s.end());
    v.push_back('\0');
    return v;
}

void load_builtin(benchmark::State &state) {
    for (auto _ : state) {
        auto song = load(builtin_text());
        benchmark::DoNotOptimize(song->engine->channels[1].inst_samples.data());
    }
}

// Plays a copy of the loaded song from its start, block by block as the
// player does; the copy is made outside the timing.
void play(benchmark::State &state, const Song *song, Render render) {
    const int channels = channel_count(*song->engine);
    if (channels == 0) {
        state.SkipWithError("the song has no channels");
        return;
    }
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    for (auto _ : state) {
        state.PauseTiming();
        auto engine = std::make_unique<SynthState>(*song->engine);
        state.ResumeTiming();
        for (int b = 0; b < play_blocks; ++b) render(*engine, block.data(), BLOCK_FRAMES);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(play_blocks) * BLOCK_FRAMES *
                          static_cast<double>(state.iterations());
    using benchmark::Counter;
    state.counters["per_frame"] = Counter(frames, Counter::kIsRate | Counter::kInvert);
    state.counters["per_channel_frame"] =
        Counter(frames * channels, Counter::kIsRate | Counter::kInvert);
    state.counters["channels"] = channels;
}

// --blocks=N, taken out of argv before Google Benchmark reads it.
bool take_blocks_flag(int &argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--blocks=", 9) == 0) {
            char *end = nullptr;
            const long n = std::strtol(argv[i] + 9, &end, 10);
            if (*end != '\0' || n < 1 || n > 100000) {
                std::fprintf(stderr, "--blocks wants a number of blocks from 1 to 100000\n");
                return false;
            }
            play_blocks = static_cast<int>(n);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (!take_blocks_flag(argc, argv)) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const auto builtin = load(builtin_text());
    const auto stress = load(stress_text());
    benchmark::RegisterBenchmark("load/builtin", load_builtin)->Unit(benchmark::kMillisecond);
    const struct {
        const char *name;
        const Song *song;
        Render render;
    } plays[] = {
        {"play/builtin", builtin.get(), synth_render},
        {"play/stress", stress.get(), synth_render},
        {"play/builtin/reference", builtin.get(), synth_render_reference},
        {"play/stress/reference", stress.get(), synth_render_reference},
    };
    for (const auto &p : plays)
        benchmark::RegisterBenchmark(p.name, play, p.song, p.render)->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
