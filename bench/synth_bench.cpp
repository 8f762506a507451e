// Benchmarks of the load phase, the mixer and seeking.
//
//   load/builtin              synth_init and song_load of the built-in song
//                             (instrument rendering is most of it)
//   play/builtin              the built-in song's whole play time, 1992
//                             blocks of 4096 frames, with synth_render
//   play/stress               the stress song (bench/stress_song.txt: 29
//                             channels sounding long notes with echo,
//                             filter, slides and volume changes), as long
//   play/steps                bench/step_song.txt: steps every 2 frames on 29
//                             channels, each track passing over 97 empty
//                             patterns after every note, as long
//   play/.../reference        the same with the plain per-frame loop
//   seek/builtin/3:00         synth_seek of a fresh playback of the
//                             built-in song to 3:00 (frame 7,938,000)
//
// Playback and seeking report ns per frame and per channel-frame (channels
// in the list times frames). --blocks=N (before the benchmark flags) plays
// N blocks instead of 1992, for a quick smoke run. The context printed
// above the results gives the memory of the built-in song and of one
// playback of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gp2xsynth/builtin_song.hpp"
#include "gp2xsynth/song.hpp"
#include "gp2xsynth/synth.hpp"

namespace {

constexpr int PLAY_BLOCKS = static_cast<int>(PLAY_FRAMES / BLOCK_FRAMES);  // the player's play time
constexpr uint64_t SEEK_FRAME = uint64_t{180} * PLAYER_SAMPLE_RATE;        // 3:00

using Render = int (*)(SynthPlayback &, StereoFrame *, int);

// A song loaded at the player's rate; large, so on the heap.
std::unique_ptr<SynthSong> load(const char *text) {
    auto song = std::make_unique<SynthSong>();
    synth_init(*song, PLAYER_SAMPLE_RATE);
    song_load(*song, text);
    return song;
}

std::string bench_song_text(const char *name) {
    std::ifstream in(std::string(SOURCE_DIR "/bench/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void load_builtin(benchmark::State &state) {
    for (auto _ : state) {
        auto song = load(builtin_song);
        benchmark::DoNotOptimize(song->channels[1].inst_samples.data());
    }
}

void count_frames(benchmark::State &state, double frames_per_iteration, int channels) {
    const double frames = frames_per_iteration * static_cast<double>(state.iterations());
    using benchmark::Counter;
    state.counters["per_frame"] = Counter(frames, Counter::kIsRate | Counter::kInvert);
    state.counters["per_channel_frame"] =
        Counter(frames * channels, Counter::kIsRate | Counter::kInvert);
    state.counters["channels"] = channels;
}

// Plays the song from its start, block by block as the player does; each
// playback is started outside the timing.
void play(benchmark::State &state, const SynthSong *song, Render render, int blocks) {
    const int channels = channel_count(*song);
    if (channels == 0) {
        state.SkipWithError("the song has no channels");
        return;
    }
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    SynthPlayback p;
    for (auto _ : state) {
        state.PauseTiming();
        playback_start(p, *song);
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b) render(p, block.data(), BLOCK_FRAMES);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    count_frames(state, static_cast<double>(blocks) * BLOCK_FRAMES, channels);
}

// Seeks a fresh playback, started outside the timing, to SEEK_FRAME.
void seek(benchmark::State &state, const SynthSong *song) {
    SynthPlayback p;
    for (auto _ : state) {
        state.PauseTiming();
        playback_start(p, *song);
        state.ResumeTiming();
        if (synth_seek(p, SEEK_FRAME) < 0) {
            state.SkipWithError("the song cannot be played");
            return;
        }
        benchmark::DoNotOptimize(p.sample_counter);
        benchmark::ClobberMemory();
    }
    count_frames(state, static_cast<double>(SEEK_FRAME), channel_count(*song));
}

// Bytes of the song's rendered instruments.
std::size_t instrument_bytes(const SynthSong &song) {
    std::size_t bytes = 0;
    for (const ChannelSetup &c : song.channels) bytes += c.inst_samples.capacity() * sizeof(int32_t);
    return bytes;
}

std::size_t wave_table_bytes(const SynthSong &song) {
    std::size_t bytes = 0;
    for (const auto &table : song.wave_tables) bytes += table.capacity() * sizeof(double);
    return bytes;
}

// The built-in song's memory, in the context printed above the results:
// the song (read-only, shared by all its playbacks) and one playback.
void add_memory_context(const SynthSong &song) {
    SynthPlayback p;
    playback_start(p, song);
    const std::size_t instruments = instrument_bytes(song);
    const std::size_t playback = playback_bytes(p);
    benchmark::AddCustomContext(
        "builtin_song_bytes",
        std::to_string(sizeof(SynthSong) + instruments) + " (SynthSong " + std::to_string(sizeof(SynthSong)) +
            " + instruments " + std::to_string(instruments) + "; wave tables " +
            std::to_string(wave_table_bytes(song)) + " besides)");
    benchmark::AddCustomContext(
        "builtin_playback_bytes",
        std::to_string(playback) + " (SynthPlayback " + std::to_string(sizeof(SynthPlayback)) +
            " + echo lines " + std::to_string(playback - sizeof(SynthPlayback)) + ")");
}

// --blocks=N, taken out of argv before Google Benchmark reads it.
bool take_blocks_flag(int &argc, char **argv, int &blocks) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--blocks=", 9) == 0) {
            char *end = nullptr;
            const long n = std::strtol(argv[i] + 9, &end, 10);
            if (*end != '\0' || n < 1 || n > 100000) {
                std::fprintf(stderr, "--blocks wants a number of blocks from 1 to 100000\n");
                return false;
            }
            blocks = static_cast<int>(n);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int blocks = PLAY_BLOCKS;
    if (!take_blocks_flag(argc, argv, blocks)) return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    const auto builtin = load(builtin_song);
    const auto stress = load(bench_song_text("stress_song.txt").c_str());
    const auto steps = load(bench_song_text("step_song.txt").c_str());
    add_memory_context(*builtin);
    benchmark::RegisterBenchmark("load/builtin", load_builtin)->Unit(benchmark::kMillisecond);
    const struct {
        const char *name;
        const SynthSong *song;
        Render render;
    } plays[] = {
        {"play/builtin", builtin.get(), synth_render},
        {"play/stress", stress.get(), synth_render},
        {"play/steps", steps.get(), synth_render},
        {"play/builtin/reference", builtin.get(), synth_render_reference},
        {"play/stress/reference", stress.get(), synth_render_reference},
    };
    for (const auto &p : plays)
        benchmark::RegisterBenchmark(p.name, play, p.song, p.render, blocks)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("seek/builtin/3:00", seek, builtin.get())->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
