// SPDX-License-Identifier: MIT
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
//   play/filtered/K           a generated song like the stress song, 29
//                             channels all sounding, the filter on in
//                             channels 1..K only (K = 0..29), as long
//   play/.../reference        the same with the plain per-frame loop
//   play/SONG/mask/KIND       the built-in or the stress song with a mix
//                             mask (synth_render_masked): every channel
//                             (all), one left out (mute-J) or one alone
//                             (solo-J)
//   play/idle/KIND/N          N channels whose notes are over and whose echo
//                             lines are all 0 (zero) or only 0 and -1
//                             (settled), from 1:00 on, as long
//   seek/builtin/3:00         synth_seek of a fresh playback of the
//                             built-in song to 3:00 (frame 7,938,000)
//
// Playback and seeking report ns per frame, per channel-frame (channels in
// the list times frames) and per busy channel-frame (bench/busy_count.hpp),
// and the busy share of the channel-frames. The busy channel-frames of
// each song and span are counted once, outside the timing, before the
// first timed run. --blocks=N (before the benchmark flags) plays N blocks
// instead of 1992, for a quick smoke run. The context printed above the
// results gives the memory of the built-in song and of one playback of it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/busy_count.hpp"
#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"

namespace {

constexpr int PLAY_BLOCKS = static_cast<int>(PLAY_FRAMES / BLOCK_FRAMES);  // the player's play time
constexpr uint64_t SEEK_FRAME = uint64_t{180} * PLAYER_SAMPLE_RATE;        // 3:00
constexpr int FILTERED_CHANNELS = CHANNEL_SLOTS - 1;                       // the filtered family: every slot played

using Render = int (*)(SynthPlayback &, StereoFrame *, int);

// Renders with a mix mask; called as a Render is.
struct MaskedRender {
    uint32_t mask;
    int operator()(SynthPlayback &p, StereoFrame *out, int count) const {
        return synth_render_masked(p, out, count, mask);
    }
};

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

// The filtered family: 29 channels that all sound long notes the whole
// time, echo on, with pitch slides and volume changes, like the stress
// song; the filter is on (50 %) in channels 1..k and off in the others,
// and nothing else differs between the members.
std::string filtered_song_text(int k) {
    static const char *const waves[] = {"kantti", "sini", "saha", "kohina"};
    static const int ring[] = {0, 150, -70, 0};
    static const char *const notes[] = {"D4", "c4", "b3", "g3", "e3", "a4", "f4", "d4", "a3", "c3", "g4"};
    static const int slides[] = {7, 14, -7, 10};
    constexpr int note_count = static_cast<int>(sizeof notes / sizeof notes[0]);
    const auto note = [&](int i) { return notes[i % note_count]; };
    std::ostringstream t;
    t << "bpm:140\n";
    for (int j = 1; j <= FILTERED_CHANNELS; ++j)
        t << 'i' << j << ':' << waves[(j - 1) % 4] << ',' << 600 + 10 * j << ",900," << 40000 + 500 * j << ",6000,"
          << ring[(j - 1) % 4] << ',' << j * 3 % 7 - 3 << ',' << j * 37 % 100 << ',' << (j <= k ? 50 : 0) << '\n';
    for (int j = 1; j <= FILTERED_CHANNELS; ++j) {
        const int s = slides[j % 4];
        t << 'p' << j << ":echo1," << note(j) << ",sld," << s << ",vol," << 60 + 7 * j % 40 << ",0," << note(j + 3)
          << ",0,sld," << -s << ",0," << note(j + 5) << ",vol," << 60 + 11 * j % 40 << ",0," << note(j + 8)
          << ",0,sld,0,0\n";
    }
    for (int j = 1; j <= FILTERED_CHANNELS; ++j) t << 't' << j << ":p" << j << ",loop\n";
    return t.str();
}

void load_builtin(benchmark::State &state) {
    for (auto _ : state) {
        auto song = load(builtin_song);
        benchmark::DoNotOptimize(song->channels[1].inst_samples.data());
    }
}

// The busy channel-frames of a song's first `frames` frames, counted once
// per song name and span (the reference benchmarks share their song's).
const BusyCount *busy_count(const std::string &name, const SynthSong &song, uint64_t frames) {
    static std::map<std::string, BusyCount> counted;
    const std::string key = name + "@" + std::to_string(frames);
    auto found = counted.find(key);
    if (found == counted.end()) {
        BusyCount b;
        if (!count_busy(song, frames, b)) return nullptr;
        found = counted.emplace(key, b).first;
    }
    return &found->second;
}

// A counter of ns per unit, for `units` units over all of a benchmark's
// runs: a rate inverted is seconds per unit; in units of 1e-9 it is ns.
benchmark::Counter ns_per(double units) {
    constexpr double NS = 1e-9;
    return benchmark::Counter(units * NS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void count_frames(benchmark::State &state, const BusyCount &b) {
    const double iterations = static_cast<double>(state.iterations());
    const double frames = static_cast<double>(b.frames) * iterations;
    const double channel_frames = static_cast<double>(b.channel_frames) * iterations;
    const double busy = static_cast<double>(b.busy) * iterations;
    state.counters["ns_per_frame"] = ns_per(frames);
    state.counters["ns_per_channel_frame"] = ns_per(channel_frames);
    if (b.busy > 0) state.counters["ns_per_busy_channel_frame"] = ns_per(busy);
    state.counters["busy_share"] =
        b.channel_frames > 0 ? static_cast<double>(b.busy) / static_cast<double>(b.channel_frames) : 0.0;
    state.counters["channels"] = b.channels;
}

template <typename RenderBlock, typename Prepare>
void time_blocks(benchmark::State &state, RenderBlock render, int blocks, SynthPlayback &p, Prepare prepare);

// Plays the song from its start, block by block as the player does; each
// playback is started outside the timing.
template <typename RenderBlock>
void play_song(benchmark::State &state, const std::string &name, const SynthSong &song, RenderBlock render,
               int blocks) {
    if (channel_count(song) == 0) {
        state.SkipWithError("the song has no channels");
        return;
    }
    const BusyCount *busy = busy_count(name, song, static_cast<uint64_t>(blocks) * BLOCK_FRAMES);
    if (busy == nullptr) {
        state.SkipWithError("the song cannot be played");
        return;
    }
    SynthPlayback p;
    time_blocks(state, render, blocks, p, [&] { playback_start(p, song); });
    count_frames(state, *busy);
}

// Renders `blocks` blocks from p in each timed run; `prepare` sets p up
// outside the timing before each.
template <typename RenderBlock, typename Prepare>
void time_blocks(benchmark::State &state, RenderBlock render, int blocks, SynthPlayback &p, Prepare prepare) {
    std::vector<StereoFrame> block(BLOCK_FRAMES);
    for (auto _ : state) {
        state.PauseTiming();
        prepare();
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b) render(p, block.data(), BLOCK_FRAMES);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
}

void play(benchmark::State &state, std::string name, const SynthSong *song, Render render, int blocks) {
    play_song(state, name, *song, render, blocks);
}

void play_masked(benchmark::State &state, std::string name, const SynthSong *song, uint32_t mask, int blocks) {
    play_song(state, name, *song, MaskedRender{mask}, blocks);
}

// A member of the filtered family, loaded outside the timing; the last one
// used stays loaded until another K runs.
void play_filtered(benchmark::State &state, int k, Render render, int blocks) {
    static int loaded_k = -1;
    static std::unique_ptr<SynthSong> song;
    if (k != loaded_k) {
        song = load(filtered_song_text(k).c_str());
        loaded_k = k;
    }
    play_song(state, "filtered/" + std::to_string(k), *song, render, blocks);
}

// The idle family: `channels` channels that each play one short note and
// end, with the echo on (their lines then settle to 0 and -1) or off
// (their lines stay 0). Played from IDLE_FROM on, when every note and
// every moving echo is long over, so no channel-frame is busy.
constexpr uint64_t IDLE_FROM = uint64_t{60} * PLAYER_SAMPLE_RATE;  // 1:00, about 190 passes of the echo

std::string idle_song_text(int channels, bool echo) {
    std::ostringstream t;
    t << "bpm:140\n";
    for (int j = 1; j <= channels; ++j) t << 'i' << j << ":saha,100,50,2000,500,0,0," << j * 37 % 100 << "\n";
    for (int j = 1; j <= channels; ++j) t << 'p' << j << ':' << (echo ? "echo1," : "") << "c4\n";
    for (int j = 1; j <= channels; ++j) t << 't' << j << ":p" << j << '\n';
    return t.str();
}

// Whether every listed channel's line holds only 0 and -1, and how many
// hold a -1.
bool lines_idle(const SynthPlayback &p, int &settled) {
    settled = 0;
    for (int j = 1; j <= p.listed; ++j) {
        bool minus_one = false;
        for (int32_t e : p.channels[j].echo_buffer) {
            if (e != 0 && e != -1) return false;
            minus_one = minus_one || e == -1;
        }
        if (p.channels[j].phase >= 0) return false;
        settled += minus_one ? 1 : 0;
    }
    return true;
}

// Plays an idle song's blocks from IDLE_FROM: a copy of one playback
// taken there, made outside the timing for each run. Reports ns per frame
// and per channel-frame; every channel-frame is idle, so the second is
// what an idle channel costs, plus a share of the per-frame work (the
// output clamp) that idle/zero/1 shows alone.
void play_idle(benchmark::State &state, int channels, bool echo, int blocks) {
    const auto song = load(idle_song_text(channels, echo).c_str());
    SynthPlayback warm;
    int settled = 0;
    if (playback_start(warm, *song) < 0 || synth_seek(warm, IDLE_FROM) < 0 || !lines_idle(warm, settled) ||
        settled != (echo ? channels : 0)) {
        state.SkipWithError("the idle song has not settled as it should");
        return;
    }
    SynthPlayback p;
    time_blocks(state, synth_render, blocks, p, [&] { p = warm; });
    const double frames = static_cast<double>(state.iterations()) * blocks * BLOCK_FRAMES;
    state.counters["ns_per_frame"] = ns_per(frames);
    state.counters["ns_per_channel_frame"] = ns_per(frames * channels);
    state.counters["channels"] = channels;
}

// Seeks a fresh playback, started outside the timing, to SEEK_FRAME.
void seek(benchmark::State &state, std::string name, const SynthSong *song) {
    const BusyCount *busy = busy_count(name, *song, SEEK_FRAME);
    if (busy == nullptr) {
        state.SkipWithError("the song cannot be played");
        return;
    }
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
    count_frames(state, *busy);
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
    benchmark::AddCustomContext("builtin_song_bytes",
                                std::to_string(sizeof(SynthSong) + instruments) + " (SynthSong " +
                                    std::to_string(sizeof(SynthSong)) + " + instruments " +
                                    std::to_string(instruments) + "; wave tables " +
                                    std::to_string(wave_table_bytes(song)) + " besides)");
    benchmark::AddCustomContext("builtin_playback_bytes",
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
        const char *song_name;
        const SynthSong *song;
        Render render;
    } plays[] = {
        {"play/builtin", "builtin", builtin.get(), synth_render},
        {"play/stress", "stress", stress.get(), synth_render},
        {"play/steps", "steps", steps.get(), synth_render},
        {"play/builtin/reference", "builtin", builtin.get(), synth_render_reference},
        {"play/stress/reference", "stress", stress.get(), synth_render_reference},
    };
    for (const auto &p : plays)
        benchmark::RegisterBenchmark(p.name, play, std::string(p.song_name), p.song, p.render, blocks)
            ->Unit(benchmark::kMillisecond);
    // Mute and solo: channel 4 of the built-in song is the square lead,
    // channel 1 of the stress song one of its 29 alike.
    const struct {
        const char *name;
        const char *song_name;
        const SynthSong *song;
        uint32_t mask;
    } masked[] = {
        {"play/builtin/mask/all", "builtin", builtin.get(), ALL_CHANNELS},
        {"play/builtin/mask/mute-4", "builtin", builtin.get(), ~(uint32_t{1} << 4)},
        {"play/builtin/mask/solo-4", "builtin", builtin.get(), uint32_t{1} << 4},
        {"play/stress/mask/all", "stress", stress.get(), ALL_CHANNELS},
        {"play/stress/mask/mute-1", "stress", stress.get(), ~(uint32_t{1} << 1)},
        {"play/stress/mask/solo-1", "stress", stress.get(), uint32_t{1} << 1},
    };
    for (const auto &m : masked)
        benchmark::RegisterBenchmark(m.name, play_masked, std::string(m.song_name), m.song, m.mask, blocks)
            ->Unit(benchmark::kMillisecond);
    for (int k = 0; k <= FILTERED_CHANNELS; ++k)
        benchmark::RegisterBenchmark(("play/filtered/" + std::to_string(k)).c_str(), play_filtered, k, synth_render,
                                     blocks)
            ->Unit(benchmark::kMillisecond);
    const struct {
        const char *name;
        int channels;
        bool echo;
    } idles[] = {{"play/idle/zero/1", 1, false},
                 {"play/idle/zero/29", 29, false},
                 {"play/idle/settled/29", 29, true},
                 {"play/idle/settled/4", 4, true}};
    for (const auto &i : idles)
        benchmark::RegisterBenchmark(i.name, play_idle, i.channels, i.echo, blocks)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("seek/builtin/3:00", seek, std::string("builtin"), builtin.get())
        ->Unit(benchmark::kMillisecond);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
