// SPDX-License-Identifier: MIT
// The benchmarks' count of busy channel-frames (bench/busy_count.hpp),
// against a plain count that copies the whole playback to see each step
// and scans every echo line in every frame, and against a note whose
// length is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "bench/busy_count.hpp"
#include "lib/text/song.hpp"
#include "test_util.hpp"

namespace {

// Three channels: notes that end, are stopped or are restarted, echo
// switched on and off (tails that settle at 0 and at -1), slides, volume
// and filters; every track ends, so the span also holds the tails alone.
const char BUSY_SONG[] =
    "bpm:2400\n"
    "i1:saha,10,60,300,200,0,0,30,60\n"
    "i2:sini,20,100,300,150,5,-20,80\n"
    "i3:kohina,5,30,200,80,0,0,50,0\n"
    "p1:echo1,a3,0,vol,128,c4,0,sld,50,e4,0,echo0,a3,0,stop,0\n"
    "p2:d4,0,sld,-30,f4,0,vol,300,a4,echo1,0,0\n"
    "p3:0,c5,0,0,echo1,g4,vol,60,0,stop,0\n"
    "t1:p1,p2,p1\n"
    "t2:p2,p3,p2,p3\n"
    "t3:p3,p1,p3\n";

bool live_sample(int32_t e) { return e != 0 && e != -1; }

uint64_t plain_busy_count(const SynthSong &s, uint64_t frames) {
    auto p = std::make_unique<SynthPlayback>();
    EXPECT_EQ(playback_start(*p, s), 0);
    uint64_t busy = 0;
    StereoFrame frame;
    for (uint64_t i = 0; i < frames; ++i) {
        const int32_t countdown = p->step_countdown == -1 ? s.samples_per_step : p->step_countdown;
        std::unique_ptr<SynthPlayback> stepped;
        if (countdown == 0) {
            stepped = std::make_unique<SynthPlayback>(*p);
            sequencer_step(*stepped);
        }
        const SynthPlayback &seen = stepped ? *stepped : *p;
        for (int j = 1; j <= seen.listed; ++j) {
            const ChannelSlot &c = seen.channels[j];
            if (c.echo_buffer.empty() || c.echo_buffer.size() < static_cast<size_t>(s.echo_length)) continue;
            const bool live = std::any_of(c.echo_buffer.begin(), c.echo_buffer.end(), live_sample);
            if (c.phase >= 0 || live) ++busy;
        }
        synth_render_reference(*p, &frame, 1);
    }
    return busy;
}

TEST(BusyCount, MatchesAPlainCountFrameByFrame) {
    auto e = make_engine();
    song_load(e->song, BUSY_SONG);
    const uint64_t spans[] = {0, 1, 276, 4000, SHORT_RUNS ? uint64_t{12000} : uint64_t{60000}};
    for (uint64_t frames : spans) {
        BusyCount b;
        ASSERT_TRUE(count_busy(e->song, frames, b));
        EXPECT_EQ(b.frames, frames);
        EXPECT_EQ(b.channels, 3);
        EXPECT_EQ(b.channel_frames, 3 * frames);
        EXPECT_EQ(b.busy, plain_busy_count(e->song, frames)) << frames << " frames";
    }
    // Neither everything nor nothing: the case tells busy from idle.
    BusyCount b;
    ASSERT_TRUE(count_busy(e->song, 60000, b));
    EXPECT_GT(b.busy, b.channel_frames / 10);
    EXPECT_LT(b.busy, b.channel_frames / 2);
}

TEST(BusyCount, OneNoteWithoutEchoIsBusyWhileItSounds) {
    auto e = make_engine();
    song_load(e->song, "bpm:140\ni1:kantti,10,100,1000,100,0\np1:a4,0,0,0,0,0,0,0,0,0\nt1:p1\n");
    const ChannelSetup &setup = e->song.channels[1];
    ASSERT_GT(setup.inst_length, 0);
    const int64_t increment = (int64_t{440} << PHASE_FRAC_BITS) / 262;
    // Frame k of the note reads phase k * increment while that is inside.
    const int64_t end = int64_t{setup.inst_length} << PHASE_FRAC_BITS;
    const uint64_t sounding = static_cast<uint64_t>((end + increment - 1) / increment);
    BusyCount b;
    ASSERT_TRUE(count_busy(e->song, 100000, b));
    EXPECT_EQ(b.busy, sounding);
    ASSERT_TRUE(count_busy(e->song, static_cast<uint64_t>(e->song.samples_per_step), b));
    EXPECT_EQ(b.busy, 0u);  // silent until the first step
    ASSERT_TRUE(count_busy(e->song, static_cast<uint64_t>(e->song.samples_per_step) + 1, b));
    EXPECT_EQ(b.busy, 1u);  // the step's own frame sounds
}

TEST(BusyCount, RefusesASongWithoutTempo) {
    auto e = make_engine();
    BusyCount b;
    EXPECT_FALSE(count_busy(e->song, 10, b));
}

}  // namespace
