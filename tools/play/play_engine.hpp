// SPDX-License-Identifier: MIT
// The threads that play: a render thread fills a small ring of blocks
// ahead of the device, a writer thread hands them to ALSA. The main loop
// (keys, status, reloads) talks to both only through PlayShared.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lib/play/playback.hpp"
#include "tools/play/alsa_output.hpp"
#include "tools/render/render_plan.hpp"
#include "tools/cli/song_source.hpp"
#include "tools/output/wav.hpp"

using PlayClock = std::chrono::steady_clock;

// 1024 frames (23 ms) a block, four in the ring: a key is heard within
// the ring and the device buffer.
inline constexpr int PLAY_BLOCK_FRAMES = 1024;
inline constexpr int RING_BLOCKS = 4;

struct PlayBlock {
    uint8_t bytes[PLAY_BLOCK_FRAMES * FRAME_BYTES];
    int frames = 0;
    uint64_t first = 0;       // the song frame of its first frame
    uint32_t generation = 0;  // which load of the song made it
    int peak_left = 0, peak_right = 0;
    bool clipped = false;             // a frame at the mix's limit
    int16_t patterns[CHANNEL_SLOTS];  // the pattern each track plays; -1 none
    // The save behind its load, when the first of the load's blocks to be
    // written times the reload (no seek came between). Carried by the block:
    // a later save may be taken before this one is heard.
    PlayClock::time_point saved{};
    bool times_reload = false;
};

// A song and a playback of it, kept together: the playback reads the song.
struct SongPlay {
    std::unique_ptr<LoadedSong> song;
    std::unique_ptr<SynthPlayback> play;
    Span span;  // what the options make of this song (a reload takes only its end and fade)
    uint32_t generation = 0;
    PlayClock::time_point saved{};  // when the save that made it was seen (reloads)
};

// What the block just handed to the device showed.
struct NowPlaying {
    uint64_t written = 0;  // song frame after the last frame written
    uint64_t delay = 0;    // frames written but not yet heard
    int peak_left = 0, peak_right = 0;
    bool clipped = false;
    int16_t patterns[CHANNEL_SLOTS];
    uint32_t generation = 0;
};

struct PlayShared {
    std::mutex lock;
    std::condition_variable changed;
    // The ring, render thread to writer.
    PlayBlock ring[RING_BLOCKS];
    int head = 0, count = 0;
    // Asked by the main loop.
    bool wait_at_end = false;  // --watch: at the end the play waits for a reload
    bool quit = false;
    bool paused = false;
    int64_t seek_by = 0;  // frames from the next unwritten frame
    bool seek = false;
    bool restart = false;
    uint32_t mix = ALL_CHANNELS;
    std::unique_ptr<SongPlay> next;  // a reloaded song, seeked to render_pos (about)
    // Told by the threads.
    uint64_t render_pos = 0;  // the next frame the render thread makes
    bool render_done = false;
    uint32_t render_generation = 0;  // the load the render thread plays
    bool writer_done = false;
    // With wait_at_end: every frame up to the end has been heard and the
    // play waits; which load ended, and how many times an end was reached.
    bool ended = false;
    uint32_t ended_generation = 0;
    uint64_t endings = 0;
    NowPlaying now{};
    std::string error;  // the device failed
    uint64_t underruns = 0;
    bool reload_heard = false;    // a reload's first frame was written: its latency below
    double reload_device_ms = 0;  // from the save to the first frame written
    double reload_buffer_ms = 0;  // plus what the device held before it
};

struct PlayThreads {
    std::thread render;
    std::thread writer;
};

// Starts both threads with the stop signals blocked in them (the main loop
// takes them; stop_signal_set). current is seeked to its span's start, then played to its
// span's end, or to the end of the song that reloads it.
void play_threads_start(PlayThreads &t, PlayShared &s, std::unique_ptr<SongPlay> current, AlsaOutput &out);
// Asks both to stop (if not done) and waits for them.
void play_threads_stop(PlayThreads &t, PlayShared &s);
