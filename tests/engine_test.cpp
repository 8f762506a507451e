// SPDX-License-Identifier: MIT
// Start-up tables, the sequencer and the mixer, with songs placed in the
// tables by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "test_util.hpp"

namespace {

// A minimal hand-made song: tempo, instruments, patterns and tracks go
// into the song; begin() starts its playback, whose fields a test may then
// set.
struct HandSong {
    std::unique_ptr<TestEngine> e = make_engine();

    // The echo line is set to three steps here because no loader runs to derive it. tempo(10)
    // gives an echo of 30 frames, tempo(4725) one of 14175.
    void tempo(int32_t samples_per_step) {
        e->song.samples_per_step = samples_per_step;
        e->song.echo_length = 3 * samples_per_step;
    }
    void instrument(int channel, std::vector<int32_t> samples) {
        ChannelSetup &c = e->song.channels[channel];
        // The size is read before the move below, which may leave samples empty.
        c.inst_length = static_cast<int32_t>(samples.size());
        c.inst_samples = std::move(samples);
        c.has_instrument_line = true;
    }
    // Patterns lie end to end in one array, so pattern n starts at cell n * PATTERN_CELLS. Cells
    // past those given keep what they held, and a full pattern must be written without the mark,
    // which would land on the next pattern's first cell.
    void pattern(int n, std::vector<int32_t> cells, bool end_mark = true) {
        int32_t *p = e->song.patterns + n * PATTERN_CELLS;
        for (size_t i = 0; i < cells.size(); ++i) p[i] = cells[i];
        if (end_mark) p[cells.size()] = END_MARK;
    }
    // The end mark goes in after the last entry, so a second call with a shorter track cuts the
    // first one short.
    void track(int channel, std::vector<int32_t> entries) {
        for (size_t i = 0; i < entries.size(); ++i) e->song.tracks[channel][i] = entries[i];
        e->song.tracks[channel][entries.size()] = END_MARK;
    }
    // Refused only when memory runs out: the test cannot go on.
    void begin() {
        if (start(*e) != 0) throw std::runtime_error("playback_start refused the hand-made song");
    }
    SynthSong &song() { return e->song; }
    SynthPlayback &play() { return e->play; }
    // setup() is the song's side of a channel, filled in before begin(); ch() is the playback's
    // side, whose fields are set or read once it has started.
    ChannelSetup &setup(int j) { return e->song.channels[j]; }
    ChannelSlot &ch(int j) { return e->play.channels[j]; }
};

// Cells hold notes as whole hertz, the values the note table gives for a2, a4 and d3.
const int32_t A2 = 110, A4 = 440, D3 = 146;

TEST(StartUp, NoteTableIsHalvedFromOctaveSix) {
    // One row an octave, 1 to 6. Each entry is the one below it halved with the fraction dropped:
    // 1047, 523, 261, 130, 65, 32 for c.
    const int32_t expected[6][12] = {{32, 34, 36, 38, 41, 43, 46, 49, 51, 55, 58, 61},
                                     {65, 69, 73, 77, 82, 87, 92, 98, 103, 110, 116, 123},
                                     {130, 138, 146, 155, 164, 174, 185, 196, 207, 220, 233, 247},
                                     {261, 277, 293, 311, 329, 349, 370, 392, 415, 440, 466, 494},
                                     {523, 554, 587, 622, 659, 698, 740, 784, 830, 880, 932, 988},
                                     {1047, 1109, 1175, 1245, 1319, 1397, 1480, 1568, 1661, 1760, 1864, 1976}};
    auto before = std::make_unique<SynthSong>();
    EXPECT_EQ(note_lookup(*before, "a4"), 0) << "octaves 1-5 are derived by synth_init";
    EXPECT_EQ(note_lookup(*before, "b6"), 1976);
    auto e = make_engine();
    const SynthSong &s = e->song;
    // A capital is the sharp of its small letter, so the twelve run up in semitones. The name for
    // o = 3, n = 9 is "a4".
    const char letters[] = "cCdDefFgGaAb";
    for (int o = 0; o < 6; ++o)
        for (int n = 0; n < 12; ++n) {
            const char name[3] = {letters[n], static_cast<char>('1' + o), 0};
            EXPECT_EQ(note_lookup(s, name), expected[o][n]) << name;
        }
    EXPECT_EQ(note_lookup(s, "echo1"), CMD_ECHO_ON);
    EXPECT_EQ(note_lookup(s, "echo0"), CMD_ECHO_OFF);
    EXPECT_EQ(note_lookup(s, "stop"), CMD_STOP);
    EXPECT_EQ(note_lookup(s, "vol"), CMD_VOLUME);
    EXPECT_EQ(note_lookup(s, "sld"), CMD_SLIDE);
    // A word has to match whole and in its case: a missing octave, an octave 7, a leading tab or a
    // plain number all give 0, the same value as an empty cell.
    for (const char *word : {"0", "440", "A", "a7", "Echo1", "\ta4", ""}) EXPECT_EQ(note_lookup(s, word), 0) << word;

    synth_init(e->song, 44100);  // a second call derives the same values
    EXPECT_EQ(note_lookup(s, "c1"), 32);
    EXPECT_EQ(note_lookup(s, "a4"), 440);
}

TEST(StartUp, WaveTablesAt44100) {
    auto e = make_engine();
    const SynthSong &s = e->song;
    // One period is 168 entries, so the half is at 84 and the quarter at 42: the square changes
    // sign and the saw drops to -1 at 84, and the sine peaks at 42. A straight rise of 1/84 an
    // entry puts saw[83] near 0.988, inside both bounds.
    ASSERT_EQ(s.table_length, 168);
    const auto &sq = s.wave_tables[WAVE_SQUARE];
    const auto &sine = s.wave_tables[WAVE_SINE];
    const auto &saw = s.wave_tables[WAVE_SAW];
    ASSERT_EQ(sq.size(), 168u);
    EXPECT_EQ(sq[0], -1.0);
    EXPECT_EQ(sq[83], -1.0);
    EXPECT_EQ(sq[84], 1.0);
    EXPECT_EQ(sq[167], 1.0);
    EXPECT_EQ(saw[0], 0.0);
    EXPECT_EQ(saw[84], -1.0);
    EXPECT_LT(saw[83], 1.0);
    EXPECT_GT(saw[83], 0.98);
    EXPECT_NEAR(sine[42], 1.0, 1e-15);
    EXPECT_EQ(sine[0], 0.0);

    const auto &noise = s.wave_tables[WAVE_NOISE];
    ASSERT_EQ(noise.size(), 44100u);
    // A remainder of 0 to 1999 less 1000, times 0.001, runs from -1.0 to 0.999, so the range is
    // not symmetric.
    for (double v : noise) {
        ASSERT_GE(v, -1.0);
        ASSERT_LE(v, 0.999);
    }
    // The first value of the sequence is 1804289383: 1804289383 % 2000 = 1383.
    EXPECT_EQ(noise[0], 383 * 0.001);
}

// The song's channel setups after synth_init, and a playback's slots when
// it starts.
TEST(StartUp, SlotDefaults) {
    HandSong h;
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        // Pan is the weight of the right side and 255 - pan that of the left, so odd channels lean
        // left (191 to 64) and even ones right (63 to 192).
        EXPECT_EQ(h.setup(j).pan, j % 2 ? 64 : 192);
        EXPECT_EQ(h.song().tracks[j][0], END_MARK);
    }
    EXPECT_EQ(channel_count(h.song()), 0);
    // Without a tempo the start is refused and begin() would throw.
    h.tempo(100);
    h.begin();
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &c = h.ch(j);
        EXPECT_EQ(c.volume, 255);
        EXPECT_EQ(c.phase, SILENT);
        EXPECT_EQ(c.track_pos, NOT_STARTED);
    }
}

TEST(NoiseGenerator, MatchesGlibcUnseededRand) {
    NoiseGenerator g;
    noise_seed(g, 1);
    EXPECT_EQ(noise_next(g), 1804289383);
    EXPECT_EQ(noise_next(g), 846930886);
    EXPECT_EQ(noise_next(g), 1681692777);
#ifdef __GLIBC__
    // Three values are already drawn, so the generator is seeded anew to line up with rand(). The
    // C standard makes srand(1) the same as no seeding at all.
    noise_seed(g, 1);
    std::srand(1);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(noise_next(g), std::rand()) << "value " << i;
#endif
}

// A playback that was never started, or whose start was refused (no
// tempo), renders nothing and touches nothing.
TEST(Render, RefusedWithoutTempo) {
    auto e = make_engine();
    // Frames are preset to 7 rather than 0, so that even silence written by a refused render would
    // show.
    StereoFrame out[4] = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
    EXPECT_EQ(synth_render(e->play, out, 4), -1);
    EXPECT_EQ(start(*e), -1);
    EXPECT_EQ(synth_render(e->play, out, 4), -1);
    EXPECT_EQ(out[0].left, 7);
    EXPECT_EQ(e->play.sample_counter, 0u);
    EXPECT_EQ(e->play.step_countdown, -1);
}

TEST(Render, TempoOnlySongIsSilentAndCountsFrames) {
    HandSong h;
    h.tempo(4725);
    for (const StereoFrame &f : render_frames(*h.e, 20000)) {
        ASSERT_EQ(f.left, 0);
        ASSERT_EQ(f.right, 0);
    }
    EXPECT_EQ(h.play().sample_counter, 20000u);
    StereoFrame none{5, 5};
    // Asking for no frames succeeds, unlike a refused render, and leaves both the buffer and the
    // counter alone.
    EXPECT_EQ(synth_render(h.play(), &none, 0), 0);
    EXPECT_EQ(none.left, 5);
    EXPECT_EQ(h.play().sample_counter, 20000u);
}

TEST(Render, ExampleFrameAndNoteHeardOnItsStep) {
    HandSong h;
    h.tempo(10);
    // Every sample is the same, so the level does not depend on the pitch or on where the phase
    // stands.
    h.instrument(1, std::vector<int32_t>(1000, 32767));
    h.pattern(1, {A2});
    h.track(1, {1});
    // The first step comes on frame 10, after ten silent frames, so twelve frames take in the
    // note.
    auto f = render_frames(*h.e, 12);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f[static_cast<size_t>(i)].left, 0) << i;
    // t = 32639; left (32639 * 191) >> 8 = 24351, right (32639 * 64) >> 8 = 8159.
    EXPECT_EQ(f[10].left, 3043);
    // Both sides end with a shift by three: 24351 >> 3 = 3043 and 8159 >> 3 = 1019.
    EXPECT_EQ(f[10].right, 1019);
}

TEST(Render, SumsAreClampedThenScaled) {
    struct Case {
        int32_t sample;
        int16_t left;
    };
    // With pan 0 the left sum is (x * 255) >> 8. 200803 gives 200018, which >> 3 would be 25002,
    // so the clamp shows as 16383. Shifts round down, hence the uneven small cases: 8 gives 7 and
    // then 0, but -8 stays -8 and gives -1.
    for (Case c : {Case{200803, 16383}, Case{-200803, -16384}, Case{1048544, 16383}, Case{8, 0}, Case{-8, -1}}) {
        HandSong h;
        // A step of one sample puts the note on frame 1, so two frames are enough.
        h.tempo(0 + 1);
        h.instrument(1, std::vector<int32_t>(100, c.sample));
        h.setup(1).pan = 0;
        h.pattern(1, {A2});
        h.track(1, {1});
        h.begin();
        h.ch(1).volume = 256;  // t = x
        auto f = render_frames(*h.e, 2);
        EXPECT_EQ(f[1].left, c.left) << c.sample;
        EXPECT_EQ(f[1].right, 0);
    }
}

TEST(Render, StepsAreOneFrameMoreThanTheStepLengthApart) {
    HandSong h;
    h.tempo(4725);
    // Cell 262 gives an increment of exactly 1.0, so only the step's own
    // frame reads the non-zero first sample.
    h.instrument(1, {32767, 0});
    h.pattern(1, std::vector<int32_t>(8, 262));
    // 20000 frames reach only four of the eight cells; a fifth step would fall on frame 23629, so
    // the loop mark is not met.
    h.track(1, {1, LOOP_MARK});
    auto f = render_frames(*h.e, 20000);
    std::vector<int> steps;
    // A voice that started its instrument over would be heard on every second frame, so this also
    // shows that an instrument plays once for each note.
    for (int i = 0; i < 20000; ++i)
        if (f[static_cast<size_t>(i)].left != 0) steps.push_back(i);
    // The first step comes after 4725 frames and the others 4726 apart: 4725 + 4726 = 9451.
    EXPECT_EQ(steps, (std::vector<int>{4725, 9451, 14177, 18903}));
}

TEST(Sequencer, CommandsAndNotes) {
    HandSong h;
    h.tempo(100);
    h.instrument(1, std::vector<int32_t>(10, 1));
    // These 17 cells make 11 steps, since a volume or slide command takes its argument cell within
    // its own step. Volume is a percentage of 255: 50 gives 127 and 200 gives 510.
    h.pattern(1,
              {CMD_VOLUME, 50, A4, CMD_SLIDE, 100, CMD_SLIDE, -100, CMD_SLIDE, 1, CMD_SLIDE, 1000, CMD_ECHO_ON,
               CMD_ECHO_OFF, A2, CMD_STOP, CMD_VOLUME, 200});
    h.track(1, {1});
    h.begin();
    ChannelSlot &c = h.ch(1);
    // The sequencer is stepped without rendering, so nothing moves the phase and it stays at
    // exactly 0 after a note.
    sequencer_step(h.play());
    EXPECT_EQ(c.volume, 127);
    EXPECT_EQ(c.phase, SILENT);
    sequencer_step(h.play());
    // An increment counts in 1/2^20 of a sample, with cell 262 as 1.0: 440 * 1048576 / 262 =
    // 1760967, fraction dropped. A2 below gives 440241 the same way.
    EXPECT_EQ(c.increment, 1760967);
    EXPECT_EQ(c.phase, 0);
    // The slide is not proportional to its cell: 100 gives 167, but 1000 gives 1719 rather than
    // 1670, and 1 vanishes to 0.
    for (int64_t slide : {167, -167, 0, 1719}) {
        sequencer_step(h.play());
        EXPECT_EQ(c.slide, slide);
    }
    sequencer_step(h.play());
    EXPECT_EQ(c.echo_on, 1);
    sequencer_step(h.play());
    EXPECT_EQ(c.echo_on, 0);
    sequencer_step(h.play());
    EXPECT_EQ(c.increment, 440241);
    EXPECT_EQ(c.slide, 1719) << "a note keeps the slide";
    EXPECT_EQ(c.phase, 0);
    sequencer_step(h.play());
    EXPECT_EQ(c.phase, SILENT);
    sequencer_step(h.play());
    EXPECT_EQ(c.volume, 510) << "volume is not limited";
    // The end mark is found only by the step after the last command, so the channel ends on step
    // 12.
    sequencer_step(h.play());
    EXPECT_EQ(c.track_pos, END_MARK);
}

TEST(Sequencer, TrackEndsOrLoops) {
    for (bool loop : {false, true}) {
        HandSong h;
        h.tempo(100);
        h.instrument(1, std::vector<int32_t>(10, 1));
        h.pattern(1, {A2, 0, 0});
        h.track(1, loop ? std::vector<int32_t>{1, LOOP_MARK} : std::vector<int32_t>{1});
        h.begin();
        std::vector<int> started;
        for (int step = 1; step <= 10; ++step) {
            // With no rendering the phase would stay 0 after the first note; silencing it makes a
            // 0 below mean that this very step started one.
            h.ch(1).phase = SILENT;
            sequencer_step(h.play());
            if (h.ch(1).phase == 0) started.push_back(step);
            if (!loop && step >= 4) {
                EXPECT_EQ(h.ch(1).track_pos, END_MARK);
            }
        }
        // The pattern is three steps long and the loop mark takes none itself, so the note returns
        // on steps 4, 7 and 10.
        EXPECT_EQ(started, loop ? std::vector<int>({1, 4, 7, 10}) : std::vector<int>({1}));
    }
}

TEST(Sequencer, UndefinedPatternRunsOnIntoTheFollowingOnes) {
    HandSong h;
    h.tempo(100);
    h.instrument(1, std::vector<int32_t>(10, 1));
    // Patterns 4..9 are never defined; pattern 10 has 16 cells.
    h.pattern(10, {CMD_ECHO_ON, 0, D3, D3, 0, 0, D3, D3, 0, 0, 0, 0, D3, D3, 0, 0});
    h.pattern(11, {A4});
    // Pattern 10 is not in the track: entry 0 reaches it by running on from pattern 4, which has
    // no end mark.
    h.track(1, {4, 11});
    h.begin();
    int first_note = 0;
    // Six undefined patterns of 100 cells take steps 1 to 600, and pattern 10 takes 601 to 616.
    // Its end mark closes entry 0, so step 617 already plays A4 from entry 1.
    for (int step = 1; step <= 617; ++step) {
        sequencer_step(h.play());
        if (step <= 616) {
            EXPECT_EQ(h.ch(1).track_pos, 0) << step;
        }
        if (!first_note && h.ch(1).phase == 0) first_note = step;
    }
    EXPECT_EQ(first_note, 603) << "cell 2 of pattern 10, after 600 empty cells";
    EXPECT_EQ(h.ch(1).echo_on, 1);
    EXPECT_EQ(h.ch(1).track_pos, 1);
    EXPECT_EQ(h.ch(1).increment, 1760967);
}

// Tracks the engine must end cleanly rather than read outside its tables
// or spin for ever.
TEST(Sequencer, UnplayableTracksEndTheirChannel) {
    struct Case {
        const char *what;
        std::vector<int32_t> entries;
        int steps_before_end;  // notes played before the channel ends
    };
    const Case cases[] = {
        {"loop as first entry", {LOOP_MARK}, 0},
        {"pattern above 999", {1000}, 0},
        {"negative pattern", {-9}, 0},
        {"looping track of empty patterns", {2, 2, LOOP_MARK}, 0},
        {"empty pattern is passed over", {2, 1}, 1},
        {"run past the last cell", {999}, 100},
    };
    for (const Case &c : cases) {
        HandSong h;
        h.tempo(100);
        h.instrument(1, std::vector<int32_t>(10, 1));
        h.pattern(1, {A2});
        // A pattern of nothing but its end mark takes no step, so a loop made only of such
        // patterns would never leave a single sequencer_step call unless the engine ended the
        // channel.
        h.pattern(2, {});
        // The last pattern is filled to its last cell with no end mark, so the track runs up to
        // the very end of the pattern table.
        for (int i = 0; i < PATTERN_CELLS; ++i) h.song().patterns[999 * PATTERN_CELLS + i] = A4;
        h.track(1, c.entries);
        h.begin();
        int steps = 0;
        // The limit turns a channel that never ends into a failed check instead of an endless
        // loop.
        while (h.ch(1).track_pos != END_MARK && steps < 1000) {
            sequencer_step(h.play());
            ++steps;
        }
        EXPECT_EQ(h.ch(1).track_pos, END_MARK) << c.what;
        // The step that ends the channel is counted too, hence the - 1: a lone loop mark ends on
        // step 1, the full pattern 999 on step 101.
        EXPECT_EQ(steps - 1, c.steps_before_end) << c.what;
    }
}

TEST(Sequencer, EmptyPatternTakesNoStep) {
    HandSong h;
    h.tempo(100);
    h.instrument(1, std::vector<int32_t>(10, 1));
    h.pattern(1, {A2, 0});
    h.pattern(2, {});
    h.pattern(3, {A4});
    h.track(1, {1, 2, 3});
    h.begin();
    sequencer_step(h.play());
    sequencer_step(h.play());
    // The third step passes the end of pattern 1 and the whole of pattern 2, and plays A4 within
    // the same call.
    sequencer_step(h.play());
    EXPECT_EQ(h.ch(1).track_pos, 2);
    EXPECT_EQ(h.ch(1).increment, 1760967);
}

TEST(ChannelList, EndsAtTheFirstEmptyTrackOrAfterChannel29) {
    HandSong h;
    h.tempo(100);
    h.pattern(1, {A2});
    h.track(1, {1});
    h.track(2, {1});
    h.track(4, {1});
    // Track 3 is empty, so track 4 is not counted although it has an entry.
    EXPECT_EQ(channel_count(h.song()), 2);
    for (int j = 1; j < CHANNEL_SLOTS; ++j) h.track(j, {1});
    EXPECT_EQ(channel_count(h.song()), 29);
    // Channels without instrument or echo line play silence; nothing is read
    // outside a buffer.
    for (const StereoFrame &f : render_frames(*h.e, 1000)) ASSERT_EQ(f.left, 0);
    // Steps fall on frames 100 and 201: the first takes the one cell, the second finds the end,
    // well within the 1000 frames.
    for (int j = 1; j < CHANNEL_SLOTS; ++j) EXPECT_EQ(h.ch(j).track_pos, END_MARK);
}

TEST(Echo, TailSettlesAtMinusOne) {
    HandSong h;
    h.tempo(10);
    // At increment 1.0 each of the four samples is read once, so both signs enter the echo line.
    h.instrument(1, {-1000, -3000, 500, 7});
    h.pattern(1, {CMD_ECHO_ON, A2 * 0 + 262});
    h.track(1, {1});
    auto f = render_frames(*h.e, 10 + 11 + 40 * 30);
    // After the note, positive echoes halve to 0 and negative ones to -1.
    for (int32_t v : h.ch(1).echo_buffer) EXPECT_TRUE(v == 0 || v == -1) << v;
    // A line of zeros alone would pass the loop above; the two negative samples must have left a
    // -1 behind.
    EXPECT_NE(std::count(h.ch(1).echo_buffer.begin(), h.ch(1).echo_buffer.end(), -1), 0);

    // A channel at volume 255, pan 64 whose echo value is -1 gives {-1, -1}.
    // A hand edit of the line: the mixer's counts of what it holds must go.
    std::fill(h.ch(1).echo_buffer.begin(), h.ch(1).echo_buffer.end(), -1);
    h.ch(1).echo_zero_frames = h.ch(1).echo_settled_frames = 0;
    // Each shift rounds down, so -1 stays -1 through volume, pan and the final scaling, and also
    // when fed back. The 100 frames go round the 30-frame line more than three times.
    for (const StereoFrame &fr : render_frames(*h.e, 100)) {
        ASSERT_EQ(fr.left, -1);
        ASSERT_EQ(fr.right, -1);
    }
}

TEST(Echo, RepeatComesBackAQuarterLouder) {
    HandSong h;
    h.tempo(10);  // echo_length 30
    h.instrument(1, {8000, 0});
    h.setup(1).pan = 0;
    h.pattern(1, {CMD_ECHO_ON, 262});
    h.track(1, {1});
    h.begin();
    h.ch(1).volume = 256;
    auto f = render_frames(*h.e, 100);
    // Note at frame 21 (second step); echo of 8000 >> 2 at 51, of 2000 >> 1 at 81.
    EXPECT_EQ(f[21].left, (8000 * 255 >> 8) >> 3);
    // Worked out, the note gives 996, the first echo 1992 >> 3 = 249 and the second 996 >> 3 =
    // 124.
    EXPECT_EQ(f[51].left, (2000 * 255 >> 8) >> 3);
    EXPECT_EQ(f[81].left, (1000 * 255 >> 8) >> 3);
    // Silence on the frame before pins the delay to exactly 30 frames.
    EXPECT_EQ(f[50].left, 0);
}

TEST(Mixer, FilterVolumeAndStop) {
    HandSong h;
    h.tempo(10);
    // Fifty samples at increment 1.0 outlast the eleven frames to the stop, so the instrument does
    // not run out first.
    h.instrument(1, std::vector<int32_t>(50, 20000));
    h.setup(1).filter = 128;
    h.setup(1).pan = 0;
    h.pattern(1, {262, CMD_STOP});
    h.track(1, {1});
    auto f = render_frames(*h.e, 25);
    // y = (prev * 128 >> 8) + (x * 127 >> 8), volume 255, all left.
    int32_t prev = 0;
    // The filter output climbs from 9921 on frame 10 to 4960 + 9921 = 14881 on frame 11, and on
    // towards the input's level. The loop stops before frame 21, where the stop takes effect.
    for (int i = 10; i < 21; ++i) {
        prev = ((prev * 128) >> 8) + ((20000 * 127) >> 8);
        const int32_t t = (prev * 255) >> 8;
        EXPECT_EQ(f[static_cast<size_t>(i)].left, ((t * 255) >> 8) >> 3) << i;
    }
    EXPECT_EQ(h.ch(1).phase, SILENT) << "stopped on frame 21";
    EXPECT_LT(f[22].left, f[20].left) << "the filter memory decays after the stop";
    EXPECT_GT(f[22].left, 0);
}

TEST(Mixer, NegativeSlideStopsTheVoiceBelowZero) {
    HandSong h;
    h.tempo(1000);
    // The instrument is far longer than the few samples read here, so silence can only come from
    // the phase falling below zero, not from reaching the end.
    h.instrument(1, std::vector<int32_t>(100000, 1000));
    h.pattern(1, {CMD_SLIDE, -100000, 262});
    h.track(1, {1});
    render_frames(*h.e, 2001 + 20);  // note on frame 2001; the phase turns back after ~6 frames
    EXPECT_EQ(h.ch(1).phase, SILENT);
}

TEST(Render, LongRenderKeepsTheEchoIndexInRange) {
    HandSong h;
    h.tempo(4725);
    h.begin();
    // Past 32 bits, a counter cut to 32 bits would stand at 15 after the ten frames and give
    // another echo position than the one expected.
    h.play().sample_counter = (uint64_t{1} << 32) + 5;
    render_frames(*h.e, 10);
    EXPECT_EQ(h.play().echo_pos, static_cast<int32_t>(((uint64_t{1} << 32) + 15) % 14175));
}

}  // namespace
