// SPDX-License-Identifier: MIT
// songtool's pieces in-process: argument formats, WAV bytes, the split
// mixer against synth_render, and the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/play/wrap.hpp"
#include "lib/text/builtin_song.hpp"
#include "lib/text/song.hpp"
#include "lib/facts/timeline.hpp"
#include "run_songtool.hpp"
#include "tools/cli/args.hpp"
#include "tools/render/render_options.hpp"
#include "tools/output/wav.hpp"

namespace {

// A song file (or the built-in song for an empty path) loaded at the
// player's rate; on the heap, as songs are large.
std::unique_ptr<SynthSong> loaded(const std::string &song) {
    auto s = std::make_unique<SynthSong>();
    synth_init(*s, 44100);
    if (song.empty()) {
        song_load(*s, builtin_song);
    } else {
        SongReport r;
        // EXPECT and not ASSERT, because googletest's fatal checks return without a value and so
        // fit only functions that return void. After a failed load the caller still gets a song
        // object, not a null pointer, and the test goes on with the failure recorded.
        EXPECT_EQ(song_load_file(*s, song.c_str(), &r), 0) << song;
    }
    return s;
}

// A playback of the song from its start.
SynthPlayback started(const SynthSong &s) {
    // The playback is given the song by reference. The tests keep that song alive for as long as
    // they play it, and a new test should do the same.
    SynthPlayback p;
    EXPECT_EQ(playback_start(p, s), 0);
    return p;
}

// Frames are seconds times 44100, rounded to the nearest: 0.00001 s is 0.441 of a frame and gives
// 0, 0.00002 s is 0.882 and gives 1. 185.02 must give exactly 8159382. Nine decimals are taken and
// ten refused; a point may lead but not trail; signs, exponents, commas and spaces are refused.
TEST(SongtoolArgs, SecondsBecomeFramesExactly) {
    const struct {
        const char *text;
        bool ok;
        uint64_t frames;
    } cases[] = {
        {"0", true, 0},       {"1", true, 44100},         {"0.5", true, 22050},
        {"0.1", true, 4410},  {".25", true, 11025},       {"185.02", true, 8159382},
        {"0.00001", true, 0}, {"0.00002", true, 1},       {"2.000000001", true, 88200},
        {"", false, 0},       {"-1", false, 0},           {"1.", false, 0},
        {"1e3", false, 0},    {"0.1234567891", false, 0}, {"99999999999", false, 0},
        {"1,5", false, 0},    {" 1", false, 0},
    };
    for (const auto &c : cases) {
        // A value no row expects, so a parser that reports success without storing a result is
        // caught.
        uint64_t frames = 12345;
        EXPECT_EQ(parse_seconds(c.text, frames), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(frames, c.frames) << c.text;
        }
    }
}

// The first field may be large, as in 90:00, but each field after a colon needs two digits and
// must be below 60, so 1:5, 1:050 and 1:60 are refused. Three fields are hours, minutes and
// seconds: 1:02:03.04 is 3723 s and 0.04 * 44100 = 1764 frames. A fourth field is refused.
TEST(SongtoolArgs, TimesInSecondsOrMinutesAndSeconds) {
    const struct {
        const char *text;
        bool ok;
        uint64_t frames;
    } cases[] = {
        {"12", true, 12 * 44100},
        {"0.5", true, 22050},
        {"1:00", true, 60 * 44100},
        {"2:03.5", true, 123 * 44100 + 22050},
        {"0:07.250", true, 7 * 44100 + 11025},
        {"0:00", true, 0},
        {"90:00", true, 5400 * 44100},
        {"1:02:03.04", true, 3723 * 44100 + 1764},
        {"0:59.999999999", true, 60 * 44100},  // rounded to the nearest frame
        {"1:60", false, 0},
        {"1:", false, 0},
        {":30", false, 0},
        {"-1", false, 0},
        {"-0:30", false, 0},
        {"1:5", false, 0},
        {"1:050", false, 0},
        {"1:05.", false, 0},
        {"1:05:", false, 0},
        {"1:60:00", false, 0},
        {"1:2:03", false, 0},
        {"1:02:03:04", false, 0},
        {"1::30", false, 0},
        {"1:30s", false, 0},
        {"x", false, 0},
        {"", false, 0},
        {" 1:00", false, 0},
        {"1:00 ", false, 0},
        {"1e3", false, 0},
        {"99999999:00", false, 0},
    };
    for (const auto &c : cases) {
        uint64_t frames = 12345;
        EXPECT_EQ(parse_time(c.text, frames), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(frames, c.frames) << c.text;
        } else {
            // A refused time must not touch the caller's value, so a default set before parsing
            // survives.
            EXPECT_EQ(frames, 12345u) << c.text << ": left as it was";
        }
    }
}

TEST(SongtoolArgs, ChannelListsAndCounts) {
    // Channel j is bit j of the mask and bit 0 stays clear, as channels count from 1: "1,3-5"
    // gives 2 + 8 + 16 + 32 = 58. Naming a channel twice does no harm, a range may be a single
    // channel, and a backward range is refused. The twenty-digit row is too large even for 64 bits
    // and must be refused, not wrapped round to some valid channel.
    const struct {
        const char *text;
        bool ok;
        uint32_t mask;
    } lists[] = {
        {"1", true, 1u << 1},
        {"1,3-5", true, (1u << 1) | (1u << 3) | (1u << 4) | (1u << 5)},
        {"29", true, 1u << 29},
        {"2-2,2", true, 1u << 2},
        {"0", false, 0},
        {"30", false, 0},
        {"5-3", false, 0},
        {"1,", false, 0},
        {",1", false, 0},
        {"1-", false, 0},
        {"a", false, 0},
        {"", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto &c : lists) {
        // Cleared for each row, so that bits from an earlier list cannot pass for this one's.
        uint32_t mask = 0;
        EXPECT_EQ(parse_channel_list(c.text, mask), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(mask, c.mask) << c.text;
        }
    }
    uint64_t n = 0;
    // The largest 64-bit number must be read in full, and the next one must be seen as too large,
    // not wrap to 0. The second argument is the highest value allowed, so 11 fails against 10. A
    // plus sign is refused, although the C library's own number readers accept one.
    EXPECT_TRUE(parse_count("18446744073709551615", UINT64_MAX, n));
    EXPECT_EQ(n, UINT64_MAX);
    EXPECT_FALSE(parse_count("18446744073709551616", UINT64_MAX, n));
    EXPECT_FALSE(parse_count("11", 10, n));
    EXPECT_FALSE(parse_count("+1", 10, n));
}

TEST(SongtoolArgs, OutputNamesAndFormats) {
    // No song name means the built-in song. Otherwise the folder and the last extension go and
    // .wav is added, so the output lands in the current folder. A leading dot starts no extension,
    // and a path that ends in a slash leaves no name, so "song" takes its place.
    EXPECT_EQ(default_output_name(nullptr), "builtin.wav");
    EXPECT_EQ(default_output_name("songs/tune.txt"), "tune.wav");
    EXPECT_EQ(default_output_name("a.b.song"), "a.b.wav");
    EXPECT_EQ(default_output_name("noext"), "noext.wav");
    EXPECT_EQ(default_output_name(".hidden"), ".hidden.wav");
    EXPECT_EQ(default_output_name("dir/"), "song.wav");
    // A format asked for by name wins over the extension, whatever that is. Left to itself, the
    // choice follows the extension in either case of letters; a name without one gives WAV, and
    // standard output gives raw. An extension that is not known gives FORMAT_UNKNOWN instead of
    // falling back to WAV, so x.aiff cannot end up holding something else.
    const struct {
        const char *name;
        OutputFormat asked, got;
    } formats[] = {
        {"x.wav", FORMAT_AUTO, FORMAT_WAV},
        {"x.raw", FORMAT_AUTO, FORMAT_RAW},
        {"x.PCM", FORMAT_AUTO, FORMAT_RAW},
        {"x", FORMAT_AUTO, FORMAT_WAV},
        {"-", FORMAT_AUTO, FORMAT_RAW},
        {"/dev/stdout", FORMAT_AUTO, FORMAT_RAW},
        {"-", FORMAT_WAV, FORMAT_WAV},
        {"x.wav", FORMAT_RAW, FORMAT_RAW},
        {"x.flac", FORMAT_AUTO, FORMAT_FLAC},
        {"x.Ogg", FORMAT_AUTO, FORMAT_VORBIS},
        {"x.oga", FORMAT_AUTO, FORMAT_VORBIS},
        {"x.opus", FORMAT_AUTO, FORMAT_OPUS},
        {"x.MP3", FORMAT_AUTO, FORMAT_MP3},
        {"x.aiff", FORMAT_AUTO, FORMAT_UNKNOWN},
        {"song.wvx", FORMAT_AUTO, FORMAT_UNKNOWN},
        {"x.wav.part", FORMAT_AUTO, FORMAT_UNKNOWN},
        {"x.aiff", FORMAT_FLAC, FORMAT_FLAC},
        {"x.mp3", FORMAT_WAV, FORMAT_WAV},
        // Only the file's own name has an extension, and a leading dot is none.
        {"my.dir/pipe", FORMAT_AUTO, FORMAT_WAV},
        {".hidden", FORMAT_AUTO, FORMAT_WAV},
        {"dir/.raw", FORMAT_AUTO, FORMAT_RAW},
    };
    for (const auto &f : formats) EXPECT_EQ(output_format(f.name, f.asked), f.got) << f.name;
}

// The table every format rule reads: each row's word and extensions lead
// back to it and to no other row, and libsndfile's formats, which seek
// back to finish a file, never go to a pipe.
TEST(SongtoolArgs, FormatTableIsConsistent) {
    std::set<std::string> words, extensions;
    for (int i = 0; i < OUTPUT_FORMAT_COUNT; ++i) {
        const FormatEntry &e = OUTPUT_FORMATS[i];
        EXPECT_EQ(format_named(e.word), e.format) << e.word;
        EXPECT_STREQ(format_word(e.format), e.word);
        // insert reports false in second when the set already holds the word, which is how a
        // repeated row shows.
        EXPECT_TRUE(words.insert(e.word).second) << "two rows say " << e.word;
        // Asserted before the loop, which skips null slots and would pass over a row with no
        // extension without checking anything.
        ASSERT_NE(e.extensions[0], nullptr) << e.word << " has no extension";
        for (const char *x : e.extensions) {
            // The extensions sit in an array of fixed size, and a row with fewer leaves null
            // pointers in the rest.
            if (!x) continue;
            EXPECT_EQ(output_format((std::string("song") + x).c_str(), FORMAT_AUTO), e.format) << x;
            EXPECT_TRUE(extensions.insert(x).second) << "two rows take " << x;
        }
        EXPECT_EQ(format_is_encoded(e.format), e.writer == WRITER_ENCODED) << e.word;
        // The rule goes one way: an encoded format may not go to a pipe, while nothing is asked
        // here of the formats that are not encoded.
        if (e.writer == WRITER_ENCODED) {
            EXPECT_FALSE(format_allows_pipes(e.format)) << e.word;
        }
        // strcspn gives the length up to the first newline, or the whole length when there is
        // none. Looking for the first line alone leaves the layout of the later ones free.
        const std::string first_line(e.help, std::strcspn(e.help, "\n"));
        EXPECT_NE(format_help(0).find(first_line), std::string::npos) << e.word << "'s help is not shown";
    }
    // The exact text, so a new row in the table has to be added here as well, in the table's
    // order.
    EXPECT_EQ(format_words(), "wav, raw, flac, ogg, opus or mp3");
    EXPECT_EQ(file_only_formats(), "FLAC, Ogg Vorbis, Opus and MP3");
}

TEST(SongtoolWav, HeaderAndSamplesAreLittleEndian) {
    uint8_t h[WAV_HEADER_BYTES];
    // 1000 frames of 4 bytes are 4000 bytes of samples, 0x0FA0, stored low byte first as A0 0F.
    // The size near the front also counts the 36 header bytes that follow it: 4036, or C4 0F.
    wav_header(h, 1000);
    const uint8_t expected[WAV_HEADER_BYTES] = {'R',  'I',  'F',  'F', 0xC4, 0x0F, 0,   0,  // 4036 = 36 + 4000
                                                'W',  'A',  'V',  'E', 'f',  'm',  't', ' ',
                                                16,   0,    0,    0,   1,    0,    2,   0,  // PCM, stereo
                                                0x44, 0xAC, 0,    0,                        // 44100
                                                0x10, 0xB1, 0x02, 0,                        // 176400 bytes per second
                                                4,    0,    16,   0,  // 4 bytes per frame, 16 bits
                                                'd',  'a',  't',  'a', 0xA0, 0x0F, 0,   0};  // 4000
    EXPECT_EQ(std::memcmp(h, expected, sizeof h), 0);
    // The size field holds 36 + 4 * frames, a multiple of 4, so the largest that fits in 32 bits
    // is 0xFFFFFFFC. One frame more would wrap it to 0.
    wav_header(h, WAV_MAX_FRAMES);
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, 0xFF shifted by
    // 24 would run into the sign bit.
    EXPECT_EQ(uint32_t{h[4]} | uint32_t{h[5]} << 8 | uint32_t{h[6]} << 16 | uint32_t{h[7]} << 24, 0xFFFFFFFFu - 3);

    // Left comes before right, low byte first: -16384 is 0xC000 and gives 00 C0, and 258 is 0x0102
    // and gives 02 01, which would show swapped bytes.
    const StereoFrame frames[2] = {{-16384, 16383}, {-1, 258}};
    uint8_t bytes[8];
    encode_frames(frames, 2, bytes);
    const uint8_t le[8] = {0x00, 0xC0, 0xFF, 0x3F, 0xFF, 0xFF, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(bytes, le, 8), 0);
}

// The split mixer with every channel in the mix must be synth_render, byte
// for byte, and its taps must add up to the mix; calls of odd sizes check
// that nothing depends on where a call starts.
TEST(SongtoolMix, SplitMixerIsSynthRender) {
    struct Window {
        uint64_t from, to;  // frames compared; before from both playbacks just play
    };
    // The built-in song is long. Its first 30 s have 14 of the 25
    // channels and frames whose sums reach the clamp; by 70 s the others
    // have come in.
    const struct {
        std::string song;
        std::vector<Window> windows;
    } songs[] = {
        {fixture("mix.song"), {{0, 44100 * 8}}},
        {fixture("hold.song"), {{0, 44100 * 8}}},
        {fixture("short.song"), {{0, 44100 * 4}}},
        {"", {{0, 44100 * 30}, {44100 * 55, 44100 * 70}}},
    };
    // No size may exceed BLOCK_FRAMES, as the buffers hold that many frames. The single frame and
    // the 777 put the later calls at odd offsets.
    const int sizes[] = {4096, 1, 777, 4096, 3000};
    for (const auto &c : songs) {
        // Two playbacks of one song, side by side.
        const auto song = loaded(c.song);
        // Both playbacks read one song and must be moved on by the same frames, or every
        // comparison after that is out of line.
        SynthPlayback a = started(*song), b = started(*song);
        const int channels = channel_count(*song);
        std::vector<StereoFrame> expected(BLOCK_FRAMES), got(BLOCK_FRAMES);
        // One flat array, CHANNEL_SLOTS entries to a frame: channel j of frame i is at i *
        // CHANNEL_SLOTS + j. The sums below start at channel 1, so slot 0 is not read.
        std::vector<ChannelSums> taps(static_cast<size_t>(BLOCK_FRAMES) * CHANNEL_SLOTS);
        uint64_t frame = 0;
        int k = 0;
        for (const Window &w : c.windows) {
            // Plays up to the window without comparing. Playbacks are carried on from window to
            // window and cannot go back, so the windows must be listed in rising order.
            while (frame < w.from) {
                const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, w.from - frame));
                synth_render(a, expected.data(), n);
                synth_render(b, got.data(), n);
                frame += static_cast<uint64_t>(n);
            }
            while (frame < w.to) {
                // The size is not cut to the window's end, so the last call may run past it by
                // less than one block. The built-in song's next window starts 25 s later, well
                // beyond that.
                const int n = sizes[k++ % 5];
                // Fatal checks inside these loops: once the two differ, nearly every later frame
                // would fail too and bury the first one.
                ASSERT_EQ(synth_render(a, expected.data(), n), 0);
                ASSERT_EQ(synth_render_split(b, got.data(), n, ALL_CHANNELS, taps.data()), 0);
                for (int i = 0; i < n; ++i) {
                    const size_t at = static_cast<size_t>(i);
                    ASSERT_TRUE(same_frame(expected[at], got[at])) << c.song << " frame " << frame + at;
                    int32_t left = 0, right = 0;
                    for (int j = 1; j <= channels; ++j) {
                        // The taps are added with wrap_add and clamped after the last one, not
                        // channel by channel. Clamping each tap first would give another result in
                        // the frames whose sum reaches the clamp.
                        left = wrap_add(left, taps[at * CHANNEL_SLOTS + static_cast<size_t>(j)].left);
                        right = wrap_add(right, taps[at * CHANNEL_SLOTS + static_cast<size_t>(j)].right);
                    }
                    ASSERT_EQ(mix_clamp_and_scale(left), got[at].left) << c.song << " frame " << frame + at;
                    ASSERT_EQ(mix_clamp_and_scale(right), got[at].right) << c.song << " frame " << frame + at;
                }
                frame += static_cast<uint64_t>(n);
            }
        }
        EXPECT_EQ(a.sample_counter, b.sample_counter);
    }
}

// A channel that is muted must go on running, or it would come back out of place when it is heard
// again.
TEST(SongtoolMix, MutedChannelsStillRun) {
    // Channel 2 out of the mix changes nothing but the sums: the two
    // playbacks stay equal, and the mix is the other two channels' taps.
    const auto song = loaded(fixture("mix.song"));
    SynthPlayback a = started(*song), b = started(*song);
    std::vector<StereoFrame> all(BLOCK_FRAMES), some(BLOCK_FRAMES);
    std::vector<ChannelSums> taps(static_cast<size_t>(BLOCK_FRAMES) * CHANNEL_SLOTS);
    for (int k = 0; k < 40; ++k) {
        synth_render_split(a, all.data(), BLOCK_FRAMES, ALL_CHANNELS, nullptr);
        // The mask has every bit set but bit 2. The taps go to the run with the muted channel,
        // while the other run passes a null pointer and asks for none.
        synth_render_split(b, some.data(), BLOCK_FRAMES, ~(uint32_t{1} << 2), taps.data());
        for (size_t i = 0; i < BLOCK_FRAMES; ++i) {
            const ChannelSums *t = &taps[i * CHANNEL_SLOTS];
            // The expected mix is rebuilt from channels 1 and 3 alone, clamped after the sum, so a
            // mixer that still let channel 2 through would differ.
            EXPECT_EQ(some[i].left, mix_clamp_and_scale(wrap_add(t[1].left, t[3].left)));
            EXPECT_EQ(some[i].right, mix_clamp_and_scale(wrap_add(t[1].right, t[3].right)));
        }
    }
    // Compared after all 40 blocks, so even a small drift of the muted channel has had time to
    // show.
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(a.channels[j].phase, b.channels[j].phase) << j;
        EXPECT_EQ(a.channels[j].filter_prev, b.channels[j].filter_prev) << j;
        EXPECT_EQ(a.channels[j].echo_buffer, b.channels[j].echo_buffer) << j;
    }
}

TEST(SongtoolTimeline, StepsAndEndsByHand) {
    const auto s = loaded(fixture("tracks.song"));
    SongReport r;
    // A second copy of the song goes to the timeline, while s stays untouched for the comparison
    // at the end. It is loaded here and not through loaded() because the timeline also needs the
    // info in this load's report.
    auto t_song = std::make_unique<SynthSong>();
    synth_init(*t_song, 44100);
    song_load_file(*t_song, fixture("tracks.song").c_str(), &r);
    SongTimeline t;
    song_timeline(*t_song, r.info, t);
    ASSERT_EQ(t.channels, 2);
    EXPECT_EQ(step_frame(*t_song, 0), 4725u);
    // 4725 + 4726: the first step comes after 4725 frames, and the steps after it are 4726 apart.
    EXPECT_EQ(step_frame(*t_song, 1), 9451u);
    // Track 1: 3 cells of pattern 1, then 100 empty cells of the undefined
    // pattern 4 and 2 of pattern 5.
    EXPECT_TRUE(t.tracks[1].ends);
    EXPECT_EQ(t.tracks[1].steps, 105u);
    EXPECT_EQ(t.tracks[1].end_frame, 4725u + 105 * 4726);
    EXPECT_EQ(t.tracks[1].undefined_patterns, std::vector<int>{4});
    // Pattern 4 has no end mark of its own, so it runs on until pattern 5 ends. Pattern 1 has one,
    // and the answer is the pattern itself.
    EXPECT_EQ(run_end_pattern(t, 4), 5);
    EXPECT_EQ(run_end_pattern(t, 1), 1);
    // Track 2: patterns 2 and 3, then back to entry 0 at step 4.
    EXPECT_FALSE(t.tracks[2].ends);
    EXPECT_TRUE(t.tracks[2].loops);
    EXPECT_EQ(t.tracks[2].steps, 4u);
    EXPECT_EQ(t.tracks[2].loop_entry, 0);
    // The frame on which the track goes back, 23629. It equals loop_start_frame plus pass_frames,
    // 4725 + 18904.
    EXPECT_EQ(t.tracks[2].loop_frame, 4725u + 4 * 4726);
    EXPECT_EQ(t.tracks[2].loop_start_frame, 4725u);  // entry 0 plays on the first step
    EXPECT_EQ(t.tracks[2].pass_frames, 4u * 4726);
    EXPECT_FALSE(t.ends);
    // The timeline only reads the song: its tables are as loaded, and a
    // playback of it still starts before the first entry.
    EXPECT_EQ(std::memcmp(t_song->tracks, s->tracks, sizeof s->tracks), 0);
    EXPECT_EQ(std::memcmp(t_song->patterns, s->patterns, sizeof s->patterns), 0);
    EXPECT_EQ(started(*t_song).channels[1].track_pos, NOT_STARTED);
}

// What the timeline must say, found the slow way: stepping the engine's
// own sequencer through a playback and watching each channel's position.
struct SteppedTrack {
    bool ends = false, loops = false;
    uint64_t steps = 0;
    int32_t loop_entry = 0;
    uint64_t loop_start_step = 0;  // the step that first played loop_entry
};

// Plays the song one step at a time and compares each track's position before and after the step.
// A track is settled on the step where it reaches the end mark or moves to the same or an earlier
// entry; the run stops when all are settled or after max_steps, and a track still open then has
// neither flag set. Results are indexed by channel number, so entry 0 is unused.
std::vector<SteppedTrack> step_sequencer(const SynthSong &song, uint64_t max_steps) {
    SynthPlayback p = started(song);
    const int channels = channel_count(song);
    std::vector<SteppedTrack> out(static_cast<size_t>(channels) + 1);
    std::vector<bool> done(static_cast<size_t>(channels) + 1, false);
    // The step on which each channel first played each entry; -1 not yet.
    std::vector<std::vector<int64_t>> entered(static_cast<size_t>(channels) + 1,
                                              std::vector<int64_t>(TRACK_ENTRIES, -1));
    int open = channels;
    for (uint64_t n = 0; n < max_steps && open > 0; ++n) {
        int32_t before[CHANNEL_SLOTS];
        bool moves[CHANNEL_SLOTS] = {};  // this step goes on to another track entry
        for (int j = 1; j <= channels; ++j) {
            const ChannelSlot &c = p.channels[j];
            before[j] = c.track_pos;
            // A negative position is not an entry, so there is no cell to look up. moves stays
            // false for this track, and it cannot be taken for a loop.
            if (c.track_pos < 0) continue;
            // The step tests the cell after the current one for the end mark.
            const int64_t next = int64_t{song.tracks[j][c.track_pos]} * PATTERN_CELLS + c.pattern_pos + 1;
            moves[j] = next < PATTERN_STORE && song.patterns[next] == END_MARK;
        }
        sequencer_step(p);
        for (int j = 1; j <= channels; ++j) {
            const ChannelSlot &c = p.channels[j];
            SteppedTrack &t = out[static_cast<size_t>(j)];
            if (done[static_cast<size_t>(j)]) continue;
            std::vector<int64_t> &first = entered[static_cast<size_t>(j)];
            // Noted before the tests below, so a track that goes back finds a step here even if it
            // had not stopped on that entry before.
            if (c.track_pos >= 0 && first[static_cast<size_t>(c.track_pos)] < 0)
                first[static_cast<size_t>(c.track_pos)] = static_cast<int64_t>(n);
            if (c.track_pos == END_MARK) {
                t.ends = true;
            } else if (moves[j] && c.track_pos <= before[j]) {
                t.loops = true;
                t.loop_entry = c.track_pos;
                t.loop_start_step = static_cast<uint64_t>(first[static_cast<size_t>(c.track_pos)]);
            } else {
                continue;
            }
            // Steps count from 0, so the step that finds the end is also the number played before
            // it: 6 cells take steps 0 to 5, and the end comes on step 6.
            t.steps = n;
            done[static_cast<size_t>(j)] = true;
            --open;
        }
    }
    return out;
}

TEST(SongtoolTimeline, AgreesWithTheSequencer) {
    // Hand-made layouts for the sequencer's corners, then random ones.
    struct Layout {
        const char *what;
        std::vector<std::pair<int, std::vector<int32_t>>> patterns;  // number, cells (end mark added)
        std::vector<std::vector<int32_t>> tracks;                    // channel 1, 2, ...
    };
    const int32_t V = CMD_VOLUME, S = CMD_SLIDE, L = LOOP_MARK;
    std::vector<Layout> layouts = {
        {"plain and looping", {{1, {110, 0, 0}}, {2, {220, 0}}}, {{1, 1}, {1, 2, L}, {2, L}}},
        {"empty patterns are passed over", {{1, {110}}, {3, {}}}, {{3, 1, 3}, {3, 3, L}, {1, 3, L}}},
        {"a leading loop, marks, patterns out of range", {{1, {110}}}, {{L, 1}, {1, 1000}, {-9, 1}}},
        {"vol and sld take their value along, even an end mark", {{1, {V, 50, 110, S, END_MARK, 0}}}, {{1, 1}}},
        {"an undefined pattern runs into the next", {{5, {110, 0}}}, {{4, 5}, {4, L}}},
        {"off the end of the store", {{998, {110}}}, {{999}, {998, 999, 1}, {999, L}}},
        {"vol in the store's last cell, with no room for its value", {}, {{999}, {998, L}}},
    };
    // A fixed seed gives the same layouts on every run, so a failure can be repeated.
    uint32_t seed = 12345;
    auto random = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of a generator that wraps at a power of two repeat after a short cycle, so
        // the lowest 8 are dropped before the remainder is taken.
        return (seed >> 8) % n;
    };
    for (int r = 0; r < 60; ++r) {
        Layout l{"random", {}, {}};
        for (int p = 0; p < 6; ++p) {
            std::vector<int32_t> cells;
            const uint32_t n = random(6);
            for (uint32_t k = 0; k < n; ++k) {
                // END_MARK is among the choices, so a pattern can stop before its last cell, and a
                // vol or sld can have the mark as its value.
                const int32_t choice[] = {0, 110, V, S, 7, END_MARK};
                cells.push_back(choice[random(6)]);
            }
            // One pattern in four is dropped, and the rest get numbers 0 to 11 while tracks draw
            // from 0 to 12, so some entries name patterns that are not defined. Two patterns may
            // share a number; the later one is then written over the earlier.
            if (random(4) != 0) l.patterns.push_back({static_cast<int>(random(12)), cells});
        }
        const uint32_t tracks = 1 + random(4);
        for (uint32_t j = 0; j < tracks; ++j) {
            std::vector<int32_t> entries;
            const uint32_t n = 1 + random(6);
            for (uint32_t k = 0; k < n; ++k) entries.push_back(random(8) == 0 ? L : static_cast<int32_t>(random(13)));
            l.tracks.push_back(entries);
        }
        layouts.push_back(l);
    }
    for (const Layout &l : layouts) {
        auto s = std::make_unique<SynthSong>();
        synth_init(*s, 44100);
        // No text is loaded, so the timing has to be set by hand. The echo is three steps long, as
        // it is in short.song, and the steps are short.
        s->samples_per_step = 10;
        s->echo_length = 30;
        for (const auto &[n, cells] : l.patterns) {
            int32_t *p = s->patterns + n * PATTERN_CELLS;
            for (size_t k = 0; k < cells.size(); ++k) p[k] = cells[k];
            // For a pattern with no cells this puts the mark in its first cell, which is what
            // makes it empty and not undefined.
            p[cells.size()] = END_MARK;
        }
        // A layout without patterns stands for the case where the store's very last cell, at the
        // end of pattern 999, is a command with nothing after it.
        if (l.patterns.empty()) s->patterns[PATTERN_STORE - 1] = V;
        for (size_t j = 0; j < l.tracks.size(); ++j) {
            for (size_t k = 0; k < l.tracks[j].size(); ++k) s->tracks[j + 1][k] = l.tracks[j][k];
            s->tracks[j + 1][l.tracks[j].size()] = END_MARK;
        }
        SongReport r;
        SongTimeline t;
        song_timeline(*s, r.info, t);
        // A track ends or loops within 100 entries of at most 100,000
        // cells each.
        const auto expected = step_sequencer(*s, uint64_t{TRACK_ENTRIES} * (PATTERN_STORE + 1));
        ASSERT_EQ(t.channels + 1, static_cast<int>(expected.size())) << l.what;
        for (int j = 1; j <= t.channels; ++j) {
            const SteppedTrack &e = expected[static_cast<size_t>(j)];
            const TrackTimeline &got = t.tracks[j];
            // If neither flag is set the stepping ran out of steps, and there is nothing to hold
            // the timeline against.
            ASSERT_TRUE(e.ends || e.loops) << l.what << " track " << j;
            EXPECT_EQ(got.ends, e.ends) << l.what << " track " << j;
            EXPECT_EQ(got.loops, e.loops) << l.what << " track " << j;
            EXPECT_EQ(got.steps, e.steps) << l.what << " track " << j;
            if (e.loops) {
                EXPECT_EQ(got.loop_entry, e.loop_entry) << l.what << " track " << j;
                EXPECT_EQ(got.loop_frame, step_frame(*s, e.steps)) << l.what << " track " << j;
                EXPECT_EQ(got.loop_start_frame, step_frame(*s, e.loop_start_step)) << l.what << " track " << j;
                // Holds by the timeline's own figures: one pass is the distance between the loop's
                // first step and the step that goes back to it.
                EXPECT_EQ(got.pass_frames, got.loop_frame - got.loop_start_frame) << l.what << " track " << j;
            } else {
                EXPECT_EQ(got.end_frame, step_frame(*s, e.steps)) << l.what << " track " << j;
            }
        }
    }
}

TEST(SongtoolTimeline, AgreesWithTheRenderLoop) {
    // Render short.song frame by frame: each track's end must come on the
    // frame the timeline names.
    const auto s = loaded(fixture("short.song"));
    SongReport r;
    SongTimeline t;
    song_timeline(*s, r.info, t);
    ASSERT_EQ(t.channels, 2);
    SynthPlayback p = started(*s);
    // 0 means not seen yet. That is free to use, as no step falls before frame 4725.
    uint64_t ended[3] = {0, 0, 0};
    StereoFrame f;
    // 40000 frames go past the later end, 33081, with room to spare.
    for (uint64_t frame = 0; frame < 40000; ++frame) {
        // One frame to a call, so the position read afterwards belongs to that frame. With larger
        // blocks the end would be known only to the nearest block.
        synth_render(p, &f, 1);
        for (int j = 1; j <= 2; ++j)
            if (!ended[j] && p.channels[j].track_pos == END_MARK) ended[j] = frame;
    }
    EXPECT_EQ(ended[1], t.tracks[1].end_frame);
    EXPECT_EQ(ended[2], t.tracks[2].end_frame);
    // Pinned to the hand-worked numbers as well, so the engine and the timeline cannot be wrong
    // together.
    EXPECT_EQ(t.tracks[1].end_frame, 33081u);
    EXPECT_EQ(t.tracks[2].end_frame, 18903u);
}

}  // namespace
