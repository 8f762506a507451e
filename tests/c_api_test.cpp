// SPDX-License-Identifier: MIT
// The C interface against the C++ one it wraps: the same frames (in
// pieces, after seeks, with a mix mask), the loader's diagnostics word for
// word, files that cannot be read, every argument check, and the length
// facts of a song that ends and of one that loops.
#include "gp2xsynth/gp2xsynth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/text/builtin_song.hpp"
#include "lib/facts/bars.hpp"
#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"
#include "lib/facts/timeline.hpp"
#include "test_util.hpp"
#include "lib/facts/default_length.hpp"

namespace {

// Handles that free themselves.
struct SongFree {
    // unique_ptr does not call this for a null handle, so a failed load can be wrapped like any
    // other.
    void operator()(gp2xsynth_song *s) const { gp2xsynth_song_free(s); }
};
struct PlaybackFree {
    void operator()(gp2xsynth_playback *p) const { gp2xsynth_playback_free(p); }
};
using CSong = std::unique_ptr<gp2xsynth_song, SongFree>;
using CPlayback = std::unique_ptr<gp2xsynth_playback, PlaybackFree>;

// The C++ side: a song loaded from the same text, with its report.
struct CppSong {
    // Kept together because song_timeline needs both the loaded song and the info in its report.
    SynthSong song;
    SongReport report;
};

// The C++ loader's report, with what the C interface adds as songtool
// check does: the warnings about tracks out of step with a bar of 16.
std::unique_ptr<CppSong> cpp_load(const std::string &text) {
    auto s = std::make_unique<CppSong>();
    synth_init(s->song, PLAYER_SAMPLE_RATE);
    // Loaded by pointer and size, so a NUL byte inside the text reaches the loader instead of
    // ending the string early.
    song_load_bytes(s->song, text.data(), text.size(), &s->report);
    // A song without an echo length gets no timeline here, and its report stays as the loader
    // wrote it.
    if (s->song.echo_length > 0) {
        const auto t = std::make_unique<SongTimeline>();
        song_timeline(s->song, s->report.info, *t);
        // Added to the same report, so expect_same_diagnostics compares these warnings, their
        // order and the error count along with the loader's own.
        add_out_of_step_warnings(s->report, *t, DEFAULT_BAR_STEPS);
    }
    return s;
}

// Records a failure without stopping, since a function that returns a value cannot use the ASSERT
// macros; callers that go on to use the handle check it for null themselves.
CSong c_load(const std::string &text) {
    gp2xsynth_song *s = nullptr;
    EXPECT_EQ(gp2xsynth_song_load_text(text.data(), text.size(), &s), GP2XSYNTH_OK);
    return CSong(s);
}

// Like c_load, hands back a null handle if the call made nothing, with the failure already
// recorded.
CPlayback c_playback(const gp2xsynth_song *song) {
    gp2xsynth_playback *p = nullptr;
    EXPECT_EQ(gp2xsynth_playback_new(song, &p), GP2XSYNTH_OK);
    return CPlayback(p);
}

// Built with the explicit length, the same bytes and size that the C++ and the C loader are given
// in the tests below.
const std::string BUILTIN(builtin_song, builtin_song_length);

// A record with every byte set, so that a field a call leaves alone shows.
template <typename T>
T scribbled() {
    T t;
    // T has to be a plain C record for this to be valid. A 32-bit signed field left alone then
    // reads -1515870811, which no check here expects.
    std::memset(&t, 0xA5, sizeof t);
    return t;
}

// Asks for the count first and then for each index below it. The records are copied but their
// message pointers are not followed, so callers keep the song alive while they read the texts.
std::vector<gp2xsynth_diagnostic> c_diagnostics(const gp2xsynth_song *song) {
    size_t count = 0;
    EXPECT_EQ(gp2xsynth_song_diagnostic_count(song, &count), GP2XSYNTH_OK);
    std::vector<gp2xsynth_diagnostic> out(count);
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(gp2xsynth_song_diagnostic(song, i, &out[i]), GP2XSYNTH_OK);
    return out;
}

// The C diagnostics are the C++ loader's, in order, word for word.
void expect_same_diagnostics(const gp2xsynth_song *c, const SongReport &report) {
    const std::vector<gp2xsynth_diagnostic> got = c_diagnostics(c);
    // Stops before the loop would index past the shorter list. It leaves this function alone; the
    // calling test runs on with the failure recorded.
    ASSERT_EQ(got.size(), report.entries.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Diagnostic &want = report.entries[i];
        EXPECT_EQ(got[i].line, want.line) << "diagnostic " << i;
        // Compares plain numbers, so the C severity constants have to keep the same values as the
        // C++ enumeration.
        EXPECT_EQ(got[i].severity, static_cast<int32_t>(want.severity)) << "diagnostic " << i;
        // Making a std::string from a null pointer is undefined, so this check has to come first
        // and has to stop.
        ASSERT_NE(got[i].message, nullptr);
        EXPECT_EQ(std::string(got[i].message), want.message) << "diagnostic " << i;
    }
    // Starts at -1, which is no error count, so a call that reports success without writing is
    // noticed.
    int32_t errors = -1;
    EXPECT_EQ(gp2xsynth_song_errors(c, &errors), GP2XSYNTH_OK);
    EXPECT_EQ(errors, report.errors);
}

// ---- frames --------------------------------------------------------------------

// One move of a playback: render frames, seek to a frame, set the mask,
// or set it to every channel but the song's last.
struct Move {
    enum Kind { RENDER, SEEK, MASK, MUTE_LAST } kind;
    // Frames to render, the frame to seek to or the mask bits, depending on the kind; MUTE_LAST
    // ignores it.
    uint64_t value;
};

struct FramesCase {
    // Also turned into the test's name, so two cases must differ in their letters and digits.
    const char *name;
    std::vector<Move> moves;
};

// Every case starts a playback of the built-in song on both sides and makes
// the same moves; the C++ side renders with synth_render under the full
// mask and with synth_render_split under any other.
const FramesCase FRAMES_CASES[] = {
    {"three blocks", {{Move::RENDER, 4096}, {Move::RENDER, 4096}, {Move::RENDER, 4096}}},
    {"pieces across the copy-out chunks",
     {{Move::RENDER, 1}, {Move::RENDER, 1023}, {Move::RENDER, 1025}, {Move::RENDER, 5000}}},
    {"seek forward, back and to where it is",
     {{Move::RENDER, 4096},
      {Move::SEEK, 300000},
      {Move::RENDER, 4096},
      {Move::SEEK, 1000},
      {Move::RENDER, 2048},
      {Move::SEEK, 3048},
      {Move::RENDER, 100}}},
    {"solo channel 3, then channels 1 and 5 muted, then all",
     {{Move::SEEK, 400000},
      {Move::MASK, 1u << 3},
      {Move::RENDER, 4096},
      {Move::MASK, ~((1u << 1) | (1u << 5))},
      {Move::RENDER, 4096},
      {Move::MASK, GP2XSYNTH_ALL_CHANNELS},
      {Move::RENDER, 4096}}},
    // 0x03FFFFFE: bits 1..25, the built-in song's channels.
    {"nothing, then every channel by a mask other than all bits",
     {{Move::SEEK, 400000},
      {Move::MASK, 0},
      {Move::RENDER, 512},
      {Move::MASK, 0x03FFFFFEu},
      {Move::RENDER, 4096},
      {Move::MASK, 0xFFFFFFFEu},
      {Move::RENDER, 4096}}},
    // Channel 25, the last, first sounds in block 445.
    {"the last channel muted", {{Move::SEEK, 445 * 4096}, {Move::MUTE_LAST, 0}, {Move::RENDER, 8192}}},
};

class CApiFrames : public testing::TestWithParam<FramesCase> {};

TEST_P(CApiFrames, MatchTheCppRender) {
    const std::unique_ptr<CppSong> cpp = cpp_load(BUILTIN);
    const CSong c = c_load(BUILTIN);
    ASSERT_NE(c, nullptr);
    SynthPlayback ref;
    ASSERT_EQ(playback_start(ref, cpp->song), 0);
    const CPlayback play = c_playback(c.get());
    ASSERT_NE(play, nullptr);
    // A new playback is expected to start with every channel on. The query at the end of each move
    // checks this from the first move, before the C side has been given a mask.
    uint32_t mask = ALL_CHANNELS;
    // The moves run in order on one pair of playbacks, so each starts from the state the last one
    // left: position, mask and sounding tails.
    for (size_t m = 0; m < GetParam().moves.size(); ++m) {
        const Move &move = GetParam().moves[m];
        SCOPED_TRACE("move " + std::to_string(m));
        if (move.kind == Move::MASK || move.kind == Move::MUTE_LAST) {
            // The last channel is known only once the song is loaded, so the table cannot hold
            // this mask. With 25 channels it is ~(1 << 25), or 0xFDFFFFFF.
            mask = move.kind == Move::MASK ? static_cast<uint32_t>(move.value) : ~(1u << channel_count(cpp->song));
            ASSERT_EQ(gp2xsynth_playback_set_mix_mask(play.get(), mask), GP2XSYNTH_OK);
        } else if (move.kind == Move::SEEK) {
            // Both sides must move together; from here on the C++ playback is the reference for
            // position as well as sound.
            ASSERT_EQ(synth_seek(ref, move.value), 0);
            ASSERT_EQ(gp2xsynth_playback_seek(play.get(), move.value), GP2XSYNTH_OK);
        } else {
            const int n = static_cast<int>(move.value);
            std::vector<StereoFrame> want(static_cast<size_t>(n));
            // The choice goes by the mask's value: 0x03FFFFFE names all 25 channels of the song,
            // yet takes the split path because it is not ALL_CHANNELS.
            ASSERT_EQ(mask == ALL_CHANNELS ? synth_render(ref, want.data(), n)
                                           : synth_render_split(ref, want.data(), n, mask, nullptr),
                      0);
            // Two samples per frame, left then right. The filler 0x5555 makes samples that the
            // call failed to write differ from the reference.
            std::vector<int16_t> got(2 * want.size(), 0x5555);
            // The count is in frames, so it is the size of want and not of got, which is twice as
            // large.
            ASSERT_EQ(gp2xsynth_playback_render(play.get(), got.data(), want.size()), GP2XSYNTH_OK);
            // Differences are counted so that a mismatch prints one number instead of a failure
            // for each of thousands of frames.
            size_t differ = 0;
            for (size_t i = 0; i < want.size(); ++i)
                if (got[2 * i] != want[i].left || got[2 * i + 1] != want[i].right) ++differ;
            EXPECT_EQ(differ, 0u) << "frames that differ, of " << n;
        }
        uint64_t position = 0;
        // Asked after every move, not just after rendering, so a mask change that shifted the
        // position or a seek that lost the mask would show.
        ASSERT_EQ(gp2xsynth_playback_position(play.get(), &position), GP2XSYNTH_OK);
        EXPECT_EQ(position, ref.sample_counter);
        uint32_t in_force = 0;
        ASSERT_EQ(gp2xsynth_playback_mix_mask(play.get(), &in_force), GP2XSYNTH_OK);
        EXPECT_EQ(in_force, mask);
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltinSong, CApiFrames, testing::ValuesIn(FRAMES_CASES),
                         [](const testing::TestParamInfo<FramesCase> &param) {
                             // Test names may hold letters, digits and underscores, so every other
                             // character becomes an underscore: "three blocks" runs as
                             // three_blocks.
                             std::string name;
                             // The cast below matters because isalnum is undefined for negative
                             // values, which a plain char can have.
                             for (const char *p = param.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The sound is not all silence: the comparisons above compare something.
TEST(CApi, BuiltinSongSoundsInItsFirstBlocks) {
    const CSong c = c_load(BUILTIN);
    const CPlayback play = c_playback(c.get());
    std::vector<int16_t> samples(2 * 3 * BLOCK_FRAMES);
    ASSERT_EQ(gp2xsynth_playback_render(play.get(), samples.data(), 3 * BLOCK_FRAMES), GP2XSYNTH_OK);
    // Starting both at 0 means that silence leaves them there and fails both checks.
    int16_t low = 0, high = 0;
    for (const int16_t v : samples) low = std::min(low, v), high = std::max(high, v);
    EXPECT_LT(low, -100);
    EXPECT_GT(high, 100);
}

// Four playbacks of one song in four threads: each plays what one plays
// alone, also under a mask.
TEST(CApiThreads, PlaybacksOfOneSongInThreads) {
    constexpr int THREADS = 4;
    // Long enough for the threads to overlap while they render, eight blocks each.
    constexpr size_t FRAMES = 8 * BLOCK_FRAMES;
    const CSong c = c_load(BUILTIN);
    // Makes its own playback on each call, so the threads share nothing but the song, which they
    // use through a const handle. The same code renders the expected streams and the threaded
    // ones.
    const auto play_alone = [&](uint32_t mask) {
        std::vector<int16_t> out(2 * FRAMES);
        const CPlayback p = c_playback(c.get());
        gp2xsynth_playback_set_mix_mask(p.get(), mask);
        gp2xsynth_playback_render(p.get(), out.data(), FRAMES);
        return out;
    };
    // Bit j stands for channel j and bit 0 for none, so 0x0F leaves channels 1 to 3. Even threads
    // take the first mask and odd threads the second.
    const uint32_t masks[2] = {GP2XSYNTH_ALL_CHANNELS, 0x0Fu};
    // Rendered one after the other before any thread starts, so the expected streams cannot be
    // touched by what the threads do.
    const std::vector<int16_t> alone[2] = {play_alone(masks[0]), play_alone(masks[1])};
    // Sized in advance: each thread assigns its own element, and the vector itself does not change
    // while they run.
    std::vector<std::vector<int16_t>> streams(THREADS);
    std::latch ready(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // Holds each thread until all four have arrived, so the playbacks are made and
            // rendered at the same time and not one after another.
            ready.arrive_and_wait();
            streams[static_cast<size_t>(t)] = play_alone(masks[t % 2]);
        });
    // All threads are joined before any stream is read, which makes the comparison below free of
    // races.
    for (std::thread &t : threads) t.join();
    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(streams[static_cast<size_t>(t)], alone[t % 2]) << "thread " << t;
}

// ---- loading -------------------------------------------------------------------

TEST(CApi, BuiltinSongTextAndVersion) {
    // Compares addresses, not characters: the C call must hand out the library's own text and not
    // a copy.
    EXPECT_EQ(gp2xsynth_builtin_song(), builtin_song);
    EXPECT_EQ(gp2xsynth_builtin_song_length(), size_t{builtin_song_length});
    EXPECT_EQ(std::strlen(gp2xsynth_builtin_song()), gp2xsynth_builtin_song_length());
    const std::string version = gp2xsynth_version();
    int major = -1, minor = -1, patch = -1;
    char rest = 0;
    // The trailing %c is there to catch leftovers: "1.2.3" converts three items, while "1.2.3x"
    // converts four and fails.
    EXPECT_EQ(std::sscanf(version.c_str(), "%d.%d.%d%c", &major, &minor, &patch, &rest), 3) << version;
    EXPECT_GE(major, 1);
}

TEST(CApi, BuiltinSongLoadsAsInCpp) {
    const std::unique_ptr<CppSong> cpp = cpp_load(BUILTIN);
    const CSong c = c_load(BUILTIN);
    ASSERT_NE(c, nullptr);
    expect_same_diagnostics(c.get(), cpp->report);
    int32_t channels = -1;
    EXPECT_EQ(gp2xsynth_song_channels(c.get(), &channels), GP2XSYNTH_OK);
    EXPECT_EQ(channels, channel_count(cpp->song));
    // Without this, two loaders that both made an empty song would agree and pass.
    EXPECT_GT(channels, 10);
}

// Songs with problems: the C diagnostics are the C++ loader's, and a few
// are pinned here by their text.
struct BadSongCase {
    const char *name;
    // A std::string and not a C string, since one case has a NUL byte inside its text.
    std::string text;
    int32_t line;  // of the pinned diagnostic
    int32_t severity;
    const char *message;
};

// The NUL case passes its length, 12, because the text would otherwise stop at the zero: 8 bytes
// of tempo line, then x, NUL, y and a line feed. In the decay case the hold is 1 - 60/20 = -2
// times the peak, and a factor of 2 is 6.0 dB.
const BadSongCase BAD_SONGS[] = {
    {"pattern out of range", "bpm:140\ni1:sini,10,10,100,100,0\n\np1200:c4\np1:c4\nt1:p1\n", 4,
     GP2XSYNTH_SEVERITY_ERROR, "pattern 1200 is outside 0..999; line ignored"},
    {"vol without a value", "bpm:140\ni1:sini,10,10,100,100,0\np1:c4,vol\nt1:p1\n", 3, GP2XSYNTH_SEVERITY_ERROR,
     "\"vol\" at the end of pattern 1 has no value after it; it is dropped"},
    {"NUL byte", std::string("bpm:140\nx\0y\n", 12), 2, GP2XSYNTH_SEVERITY_WARNING,
     "the text holds a NUL byte on this line; the song ends there"},
    {"decay longer than the attack", "bpm:140\ni1:saha,20,60,100,100,0\np1:c4\nt1:p1\n", 2, GP2XSYNTH_SEVERITY_WARNING,
     "decay D 60 is longer than attack A 20: the envelope falls through 0 and turns over: hold level -2.00 "
     "times the peak, +6.0 dB louder than the attack peak; make D smaller than A (the hold is 1 - D/A of the "
     "peak)"},
};

TEST(CApi, DiagnosticsOfBadSongsAreTheLoaders) {
    for (const BadSongCase &bad : BAD_SONGS) {
        SCOPED_TRACE(bad.name);
        const std::unique_ptr<CppSong> cpp = cpp_load(bad.text);
        const CSong c = c_load(bad.text);
        ASSERT_NE(c, nullptr);
        // This alone would pass if both sides changed their words together, which is why the text
        // from the table is looked for as well.
        expect_same_diagnostics(c.get(), cpp->report);
        // Set by any one diagnostic that has the line, the severity and the words; other
        // diagnostics beside it are allowed here.
        bool pinned = false;
        for (const gp2xsynth_diagnostic &d : c_diagnostics(c.get()))
            pinned =
                pinned || (d.line == bad.line && d.severity == bad.severity && d.message == std::string(bad.message));
        EXPECT_TRUE(pinned) << bad.line << ": " << bad.message;
    }
}

// A file that cannot be read still gives a song, whose one diagnostic
// says why; it has no channels and cannot be played.
TEST(CApi, UnreadableFilesGiveASongThatSaysWhy) {
    const std::string dir = testing::TempDir();
    // The second path is an existing directory, the first a file that is not there; the two are
    // told apart by their messages.
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {"/nonexistent/song.txt", "cannot open \"/nonexistent/song.txt\": No such file or directory"},
        {dir, "\"" + dir + "\" is a directory, not a song file"},
    };
    for (const auto &bad : cases) {
        SCOPED_TRACE(bad.path);
        gp2xsynth_song *raw = nullptr;
        // The status reports the failure, yet the call still sets the handle. A caller has to free
        // the song in this case too.
        EXPECT_EQ(gp2xsynth_song_load_file(bad.path.c_str(), &raw), GP2XSYNTH_ERROR_FILE);
        // Takes ownership before the first check that can leave the test, so an early return does
        // not leak the song.
        const CSong song(raw);
        ASSERT_NE(song, nullptr);
        const std::vector<gp2xsynth_diagnostic> d = c_diagnostics(song.get());
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].line, 0);
        EXPECT_EQ(d[0].severity, GP2XSYNTH_SEVERITY_ERROR);
        EXPECT_EQ(std::string(d[0].message), bad.message);
        // Both start at values other than the expected 1 and 0, so a call that writes nothing
        // fails.
        int32_t errors = 0, channels = -1;
        EXPECT_EQ(gp2xsynth_song_errors(song.get(), &errors), GP2XSYNTH_OK);
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(gp2xsynth_song_channels(song.get(), &channels), GP2XSYNTH_OK);
        EXPECT_EQ(channels, 0);
        gp2xsynth_playback *p = nullptr;
        EXPECT_EQ(gp2xsynth_playback_new(song.get(), &p), GP2XSYNTH_ERROR_UNPLAYABLE);
        // A refused call has to leave no playback behind; p would otherwise leak, as nothing here
        // frees it.
        EXPECT_EQ(p, nullptr);
    }
}

TEST(CApi, FileLoadsAsItsText) {
    const std::string path = testing::TempDir() + "c_api_test_song.txt";
    // Binary mode, so that no line feed is changed on the way to the file and it holds exactly the
    // bytes of BUILTIN.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(BUILTIN.data(), 1, BUILTIN.size(), f), BUILTIN.size());
    // Closing flushes the buffered text, so an error in writing may show here first and has to be
    // checked before the file is loaded.
    ASSERT_EQ(std::fclose(f), 0);
    gp2xsynth_song *raw = nullptr;
    EXPECT_EQ(gp2xsynth_song_load_file(path.c_str(), &raw), GP2XSYNTH_OK);
    const CSong from_file(raw);
    // Removed before the checks that can leave the test, so a failure does not leave the file in
    // the directory. The song is already loaded by then.
    std::remove(path.c_str());
    ASSERT_NE(from_file, nullptr);
    expect_same_diagnostics(from_file.get(), cpp_load(BUILTIN)->report);
    const CSong from_text = c_load(BUILTIN);
    std::vector<int16_t> a(2 * BLOCK_FRAMES), b(2 * BLOCK_FRAMES);
    // The temporary playback lives until the end of the full expression, so the handle stays valid
    // throughout the render call.
    ASSERT_EQ(gp2xsynth_playback_render(c_playback(from_file.get()).get(), a.data(), BLOCK_FRAMES), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_playback_render(c_playback(from_text.get()).get(), b.data(), BLOCK_FRAMES), GP2XSYNTH_OK);
    EXPECT_EQ(a, b);
}

// ---- arguments -----------------------------------------------------------------

// Every pointer and count is checked: GP2XSYNTH_ERROR_ARGUMENT, nothing
// made, nothing moved.
TEST(CApi, NullArgumentsAndBadCountsAreRefused) {
    const CSong song = c_load(BUILTIN);
    const CPlayback play = c_playback(song.get());
    ASSERT_NE(play, nullptr);
    // An address that is compared but not followed. It tells an out parameter that a call left
    // alone from one that it set to null.
    gp2xsynth_song *const NOT_SET_SONG = reinterpret_cast<gp2xsynth_song *>(uintptr_t{16});
    gp2xsynth_playback *const NOT_SET_PLAY = reinterpret_cast<gp2xsynth_playback *>(uintptr_t{16});
    gp2xsynth_song *new_song = NOT_SET_SONG;
    gp2xsynth_playback *new_play = NOT_SET_PLAY;
    size_t count = 0;
    int32_t value = 0;
    uint64_t frame = 0;
    uint32_t mask = 0;
    // Room for one stereo frame; the huge counts below must therefore be refused before anything
    // is written.
    int16_t samples[2] = {};
    gp2xsynth_diagnostic d{};
    gp2xsynth_tempo tempo{};
    gp2xsynth_length length{};
    gp2xsynth_track track{};
    gp2xsynth_block block{};
    gp2xsynth_span span{};
    char text[8] = {};
    const gp2xsynth_song *s = song.get();
    gp2xsynth_playback *p = play.get();
    // The real counts of this song give the first index past each end, so the table tests the
    // exact limits and not just far-off values.
    int32_t channels = 0;
    ASSERT_EQ(gp2xsynth_song_channels(s, &channels), GP2XSYNTH_OK);
    size_t diagnostics = 0;
    ASSERT_EQ(gp2xsynth_song_diagnostic_count(s, &diagnostics), GP2XSYNTH_OK);
    ASSERT_EQ(gp2xsynth_song_track(s, 1, &track), GP2XSYNTH_OK);
    // Read before the table runs, as the calls in it are given the same track record to write to.
    const int32_t first_blocks = track.blocks;
    // Each entry has one thing wrong and the rest in order, so the refusal can be traced to that
    // argument. A frame is 4 bytes, so SIZE_MAX / 4 + 1 frames is the smallest count whose size in
    // bytes no longer fits: with 64 bits it is 2 to the 62nd, and times 4 wraps to 0.
    const struct {
        const char *call;
        // The lambdas refer to the variables above, so they see the reset handles on each round
        // and must run inside this test.
        std::function<gp2xsynth_status()> run;
    } calls[] = {
        {"load_text without text", [&] { return gp2xsynth_song_load_text(nullptr, 5, &new_song); }},
        {"load_text without out", [&] { return gp2xsynth_song_load_text("bpm:140", 7, nullptr); }},
        {"load_file without path", [&] { return gp2xsynth_song_load_file(nullptr, &new_song); }},
        {"load_file without out", [&] { return gp2xsynth_song_load_file("/nonexistent", nullptr); }},
        {"errors without song", [&] { return gp2xsynth_song_errors(nullptr, &value); }},
        {"errors without out", [&] { return gp2xsynth_song_errors(s, nullptr); }},
        {"diagnostic_count without song", [&] { return gp2xsynth_song_diagnostic_count(nullptr, &count); }},
        {"diagnostic_count without out", [&] { return gp2xsynth_song_diagnostic_count(s, nullptr); }},
        {"diagnostic without song", [&] { return gp2xsynth_song_diagnostic(nullptr, 0, &d); }},
        {"diagnostic without out", [&] { return gp2xsynth_song_diagnostic(s, 0, nullptr); }},
        {"diagnostic past the count", [&] { return gp2xsynth_song_diagnostic(s, diagnostics, &d); }},
        {"diagnostic far past the count", [&] { return gp2xsynth_song_diagnostic(s, SIZE_MAX, &d); }},
        {"channels without song", [&] { return gp2xsynth_song_channels(nullptr, &value); }},
        {"channels without out", [&] { return gp2xsynth_song_channels(s, nullptr); }},
        {"tempo without song", [&] { return gp2xsynth_song_tempo(nullptr, &tempo); }},
        {"tempo without out", [&] { return gp2xsynth_song_tempo(s, nullptr); }},
        {"length without song", [&] { return gp2xsynth_song_length(nullptr, &length); }},
        {"length without out", [&] { return gp2xsynth_song_length(s, nullptr); }},
        {"track without song", [&] { return gp2xsynth_song_track(nullptr, 1, &track); }},
        {"track without out", [&] { return gp2xsynth_song_track(s, 1, nullptr); }},
        {"track 0", [&] { return gp2xsynth_song_track(s, 0, &track); }},
        {"track -1", [&] { return gp2xsynth_song_track(s, -1, &track); }},
        {"track past the channels", [&] { return gp2xsynth_song_track(s, channels + 1, &track); }},
        {"track 30", [&] { return gp2xsynth_song_track(s, 30, &track); }},
        {"track_block without song", [&] { return gp2xsynth_song_track_block(nullptr, 1, 0, &block); }},
        {"track_block without out", [&] { return gp2xsynth_song_track_block(s, 1, 0, nullptr); }},
        {"track_block of track 0", [&] { return gp2xsynth_song_track_block(s, 0, 0, &block); }},
        {"track_block past the channels", [&] { return gp2xsynth_song_track_block(s, channels + 1, 0, &block); }},
        {"track_block -1", [&] { return gp2xsynth_song_track_block(s, 1, -1, &block); }},
        {"track_block past the blocks", [&] { return gp2xsynth_song_track_block(s, 1, first_blocks, &block); }},
        {"default_length without song", [&] { return gp2xsynth_song_default_length(nullptr, 2, 0, &span); }},
        {"default_length without out", [&] { return gp2xsynth_song_default_length(s, 2, 0, nullptr); }},
        {"default_length of 0 loops", [&] { return gp2xsynth_song_default_length(s, 0, 0, &span); }},
        {"default_length of -1 loops", [&] { return gp2xsynth_song_default_length(s, -1, 0, &span); }},
        {"default_length past the most loops",
         [&] { return gp2xsynth_song_default_length(s, GP2XSYNTH_MAX_LOOPS + 1, 0, &span); }},
        {"default_length past the longest fade",
         [&] { return gp2xsynth_song_default_length(s, 2, GP2XSYNTH_MAX_FADE_FRAMES + 1, &span); }},
        {"facts_json without song", [&] { return gp2xsynth_song_facts_json(nullptr, 0, text, 8, &count); }},
        {"facts_json without length", [&] { return gp2xsynth_song_facts_json(s, 0, text, 8, nullptr); }},
        {"facts_json without out but a size", [&] { return gp2xsynth_song_facts_json(s, 0, nullptr, 8, &count); }},
        {"facts_json with the span 2", [&] { return gp2xsynth_song_facts_json(s, 2, text, 8, &count); }},
        {"facts_json with the span -1", [&] { return gp2xsynth_song_facts_json(s, -1, text, 8, &count); }},
        {"fade without samples", [&] { return gp2xsynth_fade(0, 10, 0, nullptr, 1); }},
        {"fade past the size_t bytes", [&] { return gp2xsynth_fade(0, 10, 0, samples, SIZE_MAX / 4 + 1); }},
        {"playback_new without song", [&] { return gp2xsynth_playback_new(nullptr, &new_play); }},
        {"playback_new without out", [&] { return gp2xsynth_playback_new(s, nullptr); }},
        {"render without playback", [&] { return gp2xsynth_playback_render(nullptr, samples, 1); }},
        {"render without samples", [&] { return gp2xsynth_playback_render(p, nullptr, 1); }},
        {"render more frames than memory holds", [&] { return gp2xsynth_playback_render(p, samples, SIZE_MAX); }},
        {"render past the size_t bytes", [&] { return gp2xsynth_playback_render(p, samples, SIZE_MAX / 4 + 1); }},
        {"seek without playback", [&] { return gp2xsynth_playback_seek(nullptr, 0); }},
        {"position without playback", [&] { return gp2xsynth_playback_position(nullptr, &frame); }},
        {"position without out", [&] { return gp2xsynth_playback_position(p, nullptr); }},
        {"set_mix_mask without playback", [&] { return gp2xsynth_playback_set_mix_mask(nullptr, 0); }},
        {"mix_mask without playback", [&] { return gp2xsynth_playback_mix_mask(nullptr, &mask); }},
        {"mix_mask without out", [&] { return gp2xsynth_playback_mix_mask(p, nullptr); }},
    };
    for (const auto &c : calls) {
        EXPECT_EQ(c.run(), GP2XSYNTH_ERROR_ARGUMENT) << c.call;
        // A refused call may leave the handle alone or set it to null; any other value would be an
        // object the caller knows nothing about.
        if (new_song != NOT_SET_SONG) {
            EXPECT_EQ(new_song, nullptr) << c.call << " leaves out set";
        }
        if (new_play != NOT_SET_PLAY) {
            EXPECT_EQ(new_play, nullptr) << c.call << " leaves out set";
        }
        // Reset after each call, or a null from one call would hide what the next one does.
        new_song = NOT_SET_SONG;
        new_play = NOT_SET_PLAY;
    }
    // The playback was handed to several refused calls; still being at frame 0 shows that none of
    // them moved it.
    EXPECT_EQ(gp2xsynth_playback_position(p, &frame), GP2XSYNTH_OK);
    EXPECT_EQ(frame, 0u) << "a refused call rendered";
    // A null buffer is refused for one frame but accepted for none, as nothing would be written.
    EXPECT_EQ(gp2xsynth_playback_render(p, nullptr, 0), GP2XSYNTH_OK);
    EXPECT_EQ(samples[0], 0);
    // Freeing null has to do nothing, as with free(), so callers can clean up without testing
    // first.
    gp2xsynth_song_free(nullptr);
    gp2xsynth_playback_free(nullptr);
}

// A seek beyond the 24-hour ceiling is refused with its own status and
// leaves the playback where it was; the built-in song, whose tracks end
// and whose sound settles, gets to the ceiling itself.
TEST(CApi, SeekBeyondTheCeilingIsOutOfRange) {
    const CSong song = c_load(BUILTIN);
    const CPlayback play = c_playback(song.get());
    ASSERT_NE(play, nullptr);
    // Moves away from 0 first; a refused seek that started the playback over would otherwise look
    // the same as one that left it alone.
    ASSERT_EQ(gp2xsynth_playback_seek(play.get(), 1000), GP2XSYNTH_OK);
    // The first frame beyond the ceiling and the largest number there is, where adding to the
    // frame would wrap round to a small one.
    for (uint64_t frame : {GP2XSYNTH_MAX_FRAMES + 1, UINT64_MAX}) {
        EXPECT_EQ(gp2xsynth_playback_seek(play.get(), frame), GP2XSYNTH_ERROR_RANGE) << frame;
        uint64_t at = 0;
        ASSERT_EQ(gp2xsynth_playback_position(play.get(), &at), GP2XSYNTH_OK);
        EXPECT_EQ(at, 1000u);
    }
    if (SHORT_RUNS) return;  // slow builds leave the built-in song's 36 minutes out
    // The ceiling itself is still allowed, so the limit lies between this frame and the next.
    ASSERT_EQ(gp2xsynth_playback_seek(play.get(), GP2XSYNTH_MAX_FRAMES), GP2XSYNTH_OK);
    uint64_t at = 0;
    ASSERT_EQ(gp2xsynth_playback_position(play.get(), &at), GP2XSYNTH_OK);
    EXPECT_EQ(at, GP2XSYNTH_MAX_FRAMES);
}

// A text over the 4 MiB a song file may have is not read (here the
// buffer holds one byte): it loads as an empty song whose one error, on
// line 0, says why, as a file that cannot be read does.
TEST(CApi, ATextOverTheLimitIsASongWithThatError) {
    // One byte over the limit and the largest size possible. Neither matches the one-byte buffer,
    // so the size has to be judged before the text is touched.
    const size_t sizes[] = {MAX_SONG_FILE_BYTES + 1, SIZE_MAX};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        gp2xsynth_song *raw = nullptr;
        // The status is OK although the song holds an error, unlike a file that cannot be read,
        // which returns GP2XSYNTH_ERROR_FILE. Callers of this function learn of the problem from
        // the diagnostics.
        ASSERT_EQ(gp2xsynth_song_load_text("x", size, &raw), GP2XSYNTH_OK);
        const CSong song(raw);
        ASSERT_NE(song, nullptr);
        int32_t errors = 0;
        size_t count = 0;
        ASSERT_EQ(gp2xsynth_song_errors(song.get(), &errors), GP2XSYNTH_OK);
        ASSERT_EQ(gp2xsynth_song_diagnostic_count(song.get(), &count), GP2XSYNTH_OK);
        EXPECT_EQ(errors, 1);
        ASSERT_EQ(count, 1u);
        gp2xsynth_diagnostic d{};
        ASSERT_EQ(gp2xsynth_song_diagnostic(song.get(), 0, &d), GP2XSYNTH_OK);
        EXPECT_EQ(d.line, 0);
        EXPECT_EQ(d.severity, GP2XSYNTH_SEVERITY_ERROR);
        // The size in the message is the one that was passed in, 4194305 in the first case, which
        // is one byte over.
        EXPECT_EQ(std::string(d.message),
                  "the song text of " + std::to_string(size) +
                      " bytes is larger than 4194304 bytes (4 MiB), the limit for a song file");
        // An error in the text does not stop loading, so the refusal comes here, when a playback
        // is asked for.
        gp2xsynth_playback *p = nullptr;
        EXPECT_EQ(gp2xsynth_playback_new(song.get(), &p), GP2XSYNTH_ERROR_UNPLAYABLE);
    }
}

// Texts without a tempo or channels, the empty one and one of line feeds
// as long as a song file may be: loaded, but not playable.
TEST(CApi, SongsWithoutTempoLoadButCannotPlay) {
    // Exactly the limit, which is still accepted; one byte more gives the error of the test above.
    const std::string line_feeds(MAX_SONG_FILE_BYTES, '\n');
    const struct {
        const char *name;
        const char *text;
        size_t size;
    } cases[] = {{"empty", nullptr, 0}, {"4 MiB of line feeds", line_feeds.data(), line_feeds.size()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        gp2xsynth_song *raw = nullptr;
        // A null text is fine with size 0, while the argument test has it refused with size 5.
        EXPECT_EQ(gp2xsynth_song_load_text(c.text, c.size, &raw), GP2XSYNTH_OK);
        const CSong song(raw);
        ASSERT_NE(song, nullptr);
        // Filled with junk first, because the expected values are zeros and a call that wrote
        // nothing into a cleared record would pass.
        gp2xsynth_tempo tempo = scribbled<gp2xsynth_tempo>();
        EXPECT_EQ(gp2xsynth_song_tempo(song.get(), &tempo), GP2XSYNTH_OK);
        EXPECT_EQ(tempo.bpm, 0);
        EXPECT_EQ(tempo.samples_per_step, 0);
        gp2xsynth_length length = scribbled<gp2xsynth_length>();
        EXPECT_EQ(gp2xsynth_song_length(song.get(), &length), GP2XSYNTH_OK);
        // With no tracks to wait for, the song counts as ended on frame 0 and not as looping.
        EXPECT_EQ(length.ends, 1);
        EXPECT_EQ(length.end_frame, 0u);
        EXPECT_EQ(length.loop_track, 0);
        // Starts as a made-up address, so the null expected below must have been written by the
        // call.
        gp2xsynth_playback *p = reinterpret_cast<gp2xsynth_playback *>(uintptr_t{16});
        EXPECT_EQ(gp2xsynth_playback_new(song.get(), &p), GP2XSYNTH_ERROR_UNPLAYABLE);
        EXPECT_EQ(p, nullptr);
        gp2xsynth_span span{};
        // The loops and the fade are valid here, so the refusal comes from the song and has a
        // different status from a bad argument.
        EXPECT_EQ(gp2xsynth_song_default_length(song.get(), 2, 0, &span), GP2XSYNTH_ERROR_UNPLAYABLE);
    }
}

// ---- length facts --------------------------------------------------------------

// At 140 bpm a step is 4725 samples: step n runs on frame 4725 + 4726 n.
constexpr uint64_t step_at(uint64_t n) { return 4725 + 4726 * n; }

// Both tracks end on the same step by different routes: track 1 is 4 + 4 steps and track 2 is 2 +
// 4 + 2, so both find their end on step 8, at frame 4725 + 8 * 4726 = 42533.
const char ENDING_SONG[] =
    "bpm:140\n"
    "i1:sini,10,10,100,100,0\n"
    "i2:saha,10,10,100,100,0\n"
    "p1:c4,0,0,0\n"
    "p2:e4,0\n"
    "t1:p1,p1\n"      // 8 steps: step 8 finds the end
    "t2:p2,p1,p2\n";  // 8 steps too, then 2 more: ends at step 8
// Track 2 goes round after 4 + 2 + 4 = 10 steps and track 3 after 4 + 2 = 6. The lower-numbered
// looping track is thus not the first to go back, which lets the tests tell the two rules apart.
const char LOOPING_SONG[] =
    "bpm:140\n"
    "i1:sini,10,10,100,100,0\n"
    "i2:saha,10,10,100,100,0\n"
    "i3:kantti,10,10,100,100,0\n"
    "p1:c4,0,0,0\n"
    "p2:e4,0\n"
    "t1:p2,p2\n"          // ends at step 4
    "t2:p1,p2,p1,loop\n"  // back to entry 0 at step 10
    "t3:p1,p2,loop\n";    // back to entry 0 at step 6

TEST(CApi, TempoOfASong) {
    const CSong song = c_load(ENDING_SONG);
    gp2xsynth_tempo tempo{};
    ASSERT_EQ(gp2xsynth_song_tempo(song.get(), &tempo), GP2XSYNTH_OK);
    EXPECT_EQ(tempo.bpm, 140);
    EXPECT_EQ(tempo.samples_per_step, 4725);
    // The first step falls on frame 4725 and the next on 9451, so the distance between steps is
    // 4726, one more than samples_per_step.
    EXPECT_EQ(tempo.first_step_frame, step_at(0));
    EXPECT_EQ(tempo.step_frames, step_at(1) - step_at(0));
}

// Each track's facts are the C++ timeline's.
void expect_tracks_as_timeline(const char *text) {
    // Loads the same text on both sides and compares field by field, so it covers the fields that
    // the tests calling it do not spell out.
    const std::unique_ptr<CppSong> cpp = cpp_load(text);
    SongTimeline t;
    song_timeline(cpp->song, cpp->report.info, t);
    const CSong song = c_load(text);
    int32_t channels = 0;
    ASSERT_EQ(gp2xsynth_song_channels(song.get(), &channels), GP2XSYNTH_OK);
    // Has to stop on a mismatch, since the loop uses this count to index the timeline's tracks.
    ASSERT_EQ(channels, t.channels);
    for (int j = 1; j <= channels; ++j) {
        SCOPED_TRACE("track " + std::to_string(j));
        gp2xsynth_track got{};
        ASSERT_EQ(gp2xsynth_song_track(song.get(), j, &got), GP2XSYNTH_OK);
        const TrackTimeline &want = t.tracks[j];
        // The C record holds 0 or 1 where the C++ one holds a bool.
        EXPECT_EQ(got.ends, want.ends ? 1 : 0);
        EXPECT_EQ(got.loops, want.loops ? 1 : 0);
        EXPECT_EQ(got.steps, want.steps);
        EXPECT_EQ(got.end_frame, want.end_frame);
        EXPECT_EQ(got.loop_entry, want.loop_entry);
        EXPECT_EQ(got.loop_frame, want.loop_frame);
        EXPECT_EQ(got.entries, want.entries);
        // Only the number of blocks is compared here; what is in them is checked against a
        // separate walk further down.
        EXPECT_EQ(got.blocks, static_cast<int32_t>(want.blocks.size()));
    }
}

TEST(CApi, LengthOfASongThatEnds) {
    const CSong song = c_load(ENDING_SONG);
    // The loop fields are expected to be 0, so they start as junk to show that the call clears
    // them for a song that ends.
    gp2xsynth_length length = scribbled<gp2xsynth_length>();
    ASSERT_EQ(gp2xsynth_song_length(song.get(), &length), GP2XSYNTH_OK);
    EXPECT_EQ(length.ends, 1);
    // A track of 8 steps uses steps 0 to 7, so its end is found on step 8, one step after its last
    // cell.
    EXPECT_EQ(length.end_frame, step_at(8));
    EXPECT_EQ(length.loop_track, 0);
    EXPECT_EQ(length.loop_tracks, 0);
    gp2xsynth_track t2 = scribbled<gp2xsynth_track>();
    ASSERT_EQ(gp2xsynth_song_track(song.get(), 2, &t2), GP2XSYNTH_OK);
    EXPECT_EQ(t2.ends, 1);
    EXPECT_EQ(t2.loops, 0);
    EXPECT_EQ(t2.steps, 8u);
    EXPECT_EQ(t2.entries, 3);
    EXPECT_EQ(t2.end_frame, step_at(8));
    expect_tracks_as_timeline(ENDING_SONG);
}

TEST(CApi, LengthOfASongThatLoops) {
    const CSong song = c_load(LOOPING_SONG);
    gp2xsynth_length length{};
    ASSERT_EQ(gp2xsynth_song_length(song.get(), &length), GP2XSYNTH_OK);
    EXPECT_EQ(length.ends, 0);
    EXPECT_EQ(length.loop_track, 2);  // the lowest-numbered, not the first to go back
    EXPECT_EQ(length.loop_entry, 0);
    // Step 10 is at frame 4725 + 10 * 4726 = 51985, where track 2 goes back for the first time.
    EXPECT_EQ(length.loop_frame, step_at(10));
    EXPECT_EQ(length.loop_tracks, 2);
    EXPECT_EQ(length.end_frame, step_at(4));  // track 1, the only one that ends
    gp2xsynth_track t3{};
    ASSERT_EQ(gp2xsynth_song_track(song.get(), 3, &t3), GP2XSYNTH_OK);
    EXPECT_EQ(t3.ends, 0);
    EXPECT_EQ(t3.loops, 1);
    EXPECT_EQ(t3.steps, 6u);
    // The loop word is not counted: "p1,p2,loop" has two entries.
    EXPECT_EQ(t3.entries, 2);
    EXPECT_EQ(t3.loop_frame, step_at(6));
    expect_tracks_as_timeline(LOOPING_SONG);
    // The built-in song adds many tracks of different lengths, one of which runs through an
    // undefined pattern.
    expect_tracks_as_timeline(BUILTIN.c_str());
}

// ---- default length ------------------------------------------------------------

// The span is the library's default length for the same loops and fade:
// a song that ends to where its sound settles, never faded; one that
// loops to its loops and the fade after them; one whose tracks end only
// after the hour's search gives up there.
TEST(CApi, DefaultLengthIsTheLibrarysRule) {
    // bpm:3 makes a step of 264601 frames: 700 steps take over an hour.
    std::string hours = "bpm:3\ni1:sini,10,10,100,100,0\np1:c4";
    // One note and 98 rests make 99 cells, and the track below plays the pattern seven times, 693
    // steps in all.
    for (int i = 0; i < 98; ++i) hours += ",0";
    hours += "\nt1:p1,p1,p1,p1,p1,p1,p1\n";
    // The expected kinds and loop frames are written out here, while the remaining values come
    // from default_length. A mistake shared by both interfaces can thus still fail on the written
    // ones.
    const struct {
        const char *name;
        std::string text;
        int32_t loops;
        uint64_t fade;
        int32_t kind;
        // Compared for the looping cases alone.
        uint64_t fade_start;  // 0: the settled end, from the library
        int32_t capped;       // the loops and fade pass the hour's ceiling
    } cases[] = {
        {"ends", ENDING_SONG, 2, 220500, GP2XSYNTH_SPAN_ENDS, 0, 0},
        {"ends, other loops and fade", ENDING_SONG, 7, 1, GP2XSYNTH_SPAN_ENDS, 0, 0},
        // Track 2 loops every 10 steps, track 3 every 6, from step 0.
        {"loops twice", LOOPING_SONG, 2, 220500, GP2XSYNTH_SPAN_LOOPS, step_at(20), 0},
        {"loops thrice, no fade", LOOPING_SONG, 3, 0, GP2XSYNTH_SPAN_LOOPS, step_at(30), 0},
        {"loops the most times", LOOPING_SONG, GP2XSYNTH_MAX_LOOPS, GP2XSYNTH_MAX_FADE_FRAMES, GP2XSYNTH_SPAN_LOOPS,
         step_at(10 * uint64_t{GP2XSYNTH_MAX_LOOPS}), 1},
        {"tracks beyond the hour", hours, 2, 220500, GP2XSYNTH_SPAN_GAVE_UP, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<CppSong> cpp = cpp_load(c.text);
        const CSong song = c_load(c.text);
        // Every field of the span is checked below, so one that the call forgot to write shows as
        // junk.
        gp2xsynth_span span = scribbled<gp2xsynth_span>();
        ASSERT_EQ(gp2xsynth_song_default_length(song.get(), c.loops, c.fade, &span), GP2XSYNTH_OK);
        SongTimeline t;
        song_timeline(cpp->song, cpp->report.info, t);
        DefaultLength want;
        // The C call takes no search limit, so the C++ side is given the one it has to be using.
        ASSERT_EQ(default_length(cpp->song, t, {static_cast<uint64_t>(c.loops), c.fade, SOUND_SEARCH_FRAMES}, want), 0);
        EXPECT_EQ(span.kind, c.kind);
        EXPECT_EQ(span.end_frame, want.end_frame);
        EXPECT_EQ(span.full_end_frame, want.full_end_frame);
        EXPECT_EQ(span.capped, c.capped);
        // Where the loops and fade go past the ceiling, end_frame stops there and full_end_frame
        // keeps the length the song would have had.
        EXPECT_EQ(span.end_frame, c.capped ? uint64_t{GP2XSYNTH_SEARCH_FRAMES} : span.full_end_frame);
        // The fade ends where the full length ends. With no fade this makes fade_start equal to
        // full_end_frame.
        EXPECT_EQ(span.fade_start + span.fade_frames, span.full_end_frame);
        if (c.kind == GP2XSYNTH_SPAN_LOOPS) {
            // The longest loop sets the start: two rounds of track 2 are 20 steps, at frame 4725 +
            // 20 * 4726 = 99245, while track 3 would have finished its second round on step 12.
            EXPECT_EQ(span.fade_start, c.fade_start);
            EXPECT_EQ(span.fade_frames, c.fade);
        } else {
            EXPECT_EQ(span.fade_frames, 0u);
        }
        if (c.kind == GP2XSYNTH_SPAN_ENDS) {
            EXPECT_GT(span.end_frame, step_at(8));  // the tails sound on after the tracks
        }
        if (c.kind == GP2XSYNTH_SPAN_GAVE_UP) {
            EXPECT_EQ(span.end_frame, uint64_t{GP2XSYNTH_SEARCH_FRAMES});
        }
    }
}

// gp2xsynth_fade is the library's fade, in any pieces, wherever they start.
TEST(CApi, FadeIsTheLibrarysFade) {
    // The buffer holds frames 1000 to 5999 and the fade runs from 1500 for 2000 frames, so indices
    // 0 to 499 lie before it, 500 to 2499 inside it and the rest after it.
    constexpr uint64_t FIRST = 1000, START = 1500, LENGTH = 2000;
    std::vector<StereoFrame> frames(5000);
    // The two channels get different values of both signs, from -16384 to 16383, so swapped
    // channels or a wrong sign would not match.
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = {static_cast<int16_t>(i * 37 % 32768 - 16384), static_cast<int16_t>(16383 - i * 11 % 32768)};
    std::vector<StereoFrame> want = frames;
    // The reference is made in one call, so each piece size is compared with an undivided fade.
    fade_frames(Fade{START, LENGTH}, FIRST, want.data(), static_cast<int>(want.size()));
    for (const size_t piece : {size_t{1}, size_t{1023}, size_t{1025}, size_t{5000}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        std::vector<int16_t> got;
        // A fresh interleaved copy for each piece size, because the fade changes the samples in
        // place and a second pass would fade them twice.
        for (const StereoFrame &f : frames) got.insert(got.end(), {f.left, f.right});
        for (size_t at = 0; at < frames.size(); at += piece) {
            // The last piece may be shorter: with 1023 frames each, four pieces cover 4092 and the
            // fifth has 908.
            const size_t n = std::min(piece, frames.size() - at);
            // Both positions have to move on together: the frame number by at, and the sample
            // pointer by twice that, as a frame is two samples.
            ASSERT_EQ(gp2xsynth_fade(START, LENGTH, FIRST + at, got.data() + 2 * at, n), GP2XSYNTH_OK);
        }
        size_t differ = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (got[2 * i] != want[i].left || got[2 * i + 1] != want[i].right) ++differ;
        EXPECT_EQ(differ, 0u);
    }
    // A fade of length 0 must leave the samples as they are; here it would even start on the first
    // frame given.
    std::vector<int16_t> untouched(8, 77);
    EXPECT_EQ(gp2xsynth_fade(0, 0, 0, untouched.data(), 4), GP2XSYNTH_OK);
    EXPECT_EQ(untouched, std::vector<int16_t>(8, 77));
    // As with render, a null pointer is accepted when there are no frames to fade.
    EXPECT_EQ(gp2xsynth_fade(0, 10, 0, nullptr, 0), GP2XSYNTH_OK);
}

// ---- blocks --------------------------------------------------------------------

// The page's arrangement once walked each track itself, the way the
// timeline does; the blocks the C interface gives must be that walk's.
std::vector<gp2xsynth_block> old_arrangement_walk(const SynthSong &s, int j) {
    // Worked out for the whole song first: for each place in the pattern store, how many steps
    // play from there and where that run ends.
    PatternRuns runs;
    pattern_runs(s, runs);
    std::vector<gp2xsynth_block> blocks;
    int32_t pos = NOT_STARTED;
    uint64_t step = 0;
    // A bound that ends the walk whatever the track holds; the breaks inside are the normal ways
    // out.
    for (int moves = 0; moves <= 2 * TRACK_ENTRIES + 2; ++moves) {
        // next_track_entry moves pos on, so the old value is needed below to see whether it went
        // forwards.
        const int32_t before = pos;
        const int32_t first = next_track_entry(s, j, pos);
        // A negative result means that the track is over and has no further block.
        if (first < 0) break;
        // An entry at or before the last one means that the track went back, so the walk stops
        // before listing a block twice. The first move is left out, as it has no entry to compare
        // with.
        if (before != NOT_STARTED && pos <= before) break;  // round the loop
        const uint64_t steps = static_cast<uint64_t>(runs.steps[static_cast<size_t>(first)]);
        // The entry is the place in the track, not the number of the block, so passed-over
        // patterns leave gaps in it.
        blocks.push_back({step, steps, pos, s.tracks[j][pos]});
        step += steps;
        // The block is already listed at this point: a run without an end still plays its steps,
        // but nothing can follow it.
        if (runs.end[static_cast<size_t>(first)] < 0) break;  // ran off the store
    }
    return blocks;
}

// Reads every block through the C interface, indices 0 to blocks - 1, into records filled with
// junk so that an unwritten field shows up in the text.
std::vector<gp2xsynth_block> c_blocks(const gp2xsynth_song *song, int32_t j) {
    gp2xsynth_track t{};
    EXPECT_EQ(gp2xsynth_song_track(song, j, &t), GP2XSYNTH_OK);
    std::vector<gp2xsynth_block> blocks;
    for (int32_t i = 0; i < t.blocks; ++i) {
        gp2xsynth_block b = scribbled<gp2xsynth_block>();
        EXPECT_EQ(gp2xsynth_song_track_block(song, j, i, &b), GP2XSYNTH_OK);
        blocks.push_back(b);
    }
    return blocks;
}

// Blocks as "entry:pattern@first_step+steps ...", to compare and show.
std::string block_text(const std::vector<gp2xsynth_block> &blocks) {
    // Each block ends with a space, the last one too; contains_word and the texts written out by
    // hand count on it.
    std::string text;
    for (const gp2xsynth_block &b : blocks)
        text += std::to_string(b.entry) + ":p" + std::to_string(b.pattern) + "@" + std::to_string(b.first_step) + "+" +
            std::to_string(b.steps) + " ";
    return text;
}

// Whether some block of text names the pattern and the steps.
bool contains_word(const std::string &text, const std::string &pattern, const std::string &steps) {
    // The marks around the numbers make the match exact: ":p4@" does not match p14 or p40, and
    // "+616 " does not match +6160. The first plus sign after the pattern belongs to the same
    // block.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
        if (text.compare(text.find('+', at), steps.size(), steps) == 0) return true;
    return false;
}

// Patterns undefined (2, run on into 3) and empty (5, passed over).
const char UNDEFINED_AND_EMPTY_SONG[] =
    "bpm:140\n"
    "i1:sini,10,10,100,100,0\n"
    "p1:c4,0\n"
    "p3:e4,0,0\n"
    "p5:\n"
    "t1:p1,p2,p5,p1\n";

TEST(CApi, BlocksAreTheOldArrangementWalks) {
    // The loop covers the built-in song, one that ends, one that loops and one with undefined and
    // empty patterns, which together reach the different ways out of the walk.
    for (const char *text : {BUILTIN.c_str(), ENDING_SONG, LOOPING_SONG, UNDEFINED_AND_EMPTY_SONG}) {
        const std::unique_ptr<CppSong> cpp = cpp_load(text);
        const CSong song = c_load(text);
        for (int j = 1; j <= channel_count(cpp->song); ++j) {
            SCOPED_TRACE("track " + std::to_string(j) + " of " + std::string(text).substr(0, 40));
            const std::vector<gp2xsynth_block> want = old_arrangement_walk(cpp->song, j);
            // Two empty lists would be equal, so the walk must have found something to compare.
            EXPECT_FALSE(want.empty());
            // Compared as text because the C record has no equality operator, and because a
            // failure then prints both arrangements.
            EXPECT_EQ(block_text(c_blocks(song.get(), j)), block_text(want));
        }
    }
    // A few by hand: the looping song's track 2 stops before it goes
    // back; the undefined pattern 2 plays its own 100 cells of rests and
    // pattern 3's, and the empty pattern 5 is passed over.
    const CSong looping = c_load(LOOPING_SONG);
    // Each block starts where the one before it ends: 0 + 4 = 4 and 4 + 2 = 6, and the last one
    // ends on step 10, where the loop goes back.
    EXPECT_EQ(block_text(c_blocks(looping.get(), 2)), "0:p1@0+4 1:p2@4+2 2:p1@6+4 ");
    const CSong undefined = c_load(UNDEFINED_AND_EMPTY_SONG);
    // Pattern 2 plays 100 + 3 = 103 steps from step 2, so the next block starts on step 105. Its
    // entry is 3 because entry 2, the empty pattern, gives no block.
    EXPECT_EQ(block_text(c_blocks(undefined.get(), 1)), "0:p1@0+2 1:p2@2+103 3:p1@105+2 ");
    // The built-in song's track 11 runs through the undefined pattern 4.
    const CSong builtin = c_load(BUILTIN);
    const std::string t11 = block_text(c_blocks(builtin.get(), 11));
    EXPECT_TRUE(contains_word(t11, ":p4@", "+616 ")) << t11;
}

}  // namespace

namespace {

// A format 2 song's tempo changes reach the step frames, and its format
// is told; a song without the line is format 1.
TEST(CApi, StepFramesFollowTempoChanges) {
    // The tempo change sits on the second cell, step 1, so the distance from step 0 to step 1 is
    // still the old one and the shorter steps follow after it.
    const CSong f2 = c_load("format:2\nbpm:120\ni1:sini,10,0,200,10,0\np1:c4,c4.bpm240,c4,c4\nt1:p1\n");
    int32_t format = 0;
    ASSERT_EQ(gp2xsynth_song_format(f2.get(), &format), GP2XSYNTH_OK);
    EXPECT_EQ(format, 2);
    // 120 bpm: 5512 per step; from step 1 on 240 bpm: 2756.
    const uint64_t expected[] = {5512, 5512 + 5513, 5512 + 5513 + 2757, 5512 + 5513 + 2 * 2757, 5512 + 5513 + 3 * 2757};
    // The frames come to 5512, 11025, 13782, 16539 and 19296. The last, step 4, lies one step past
    // the four cells of the track and keeps the last tempo.
    for (uint64_t n = 0; n < std::size(expected); ++n) {
        uint64_t frame = 0;
        ASSERT_EQ(gp2xsynth_song_step_frame(f2.get(), n, &frame), GP2XSYNTH_OK);
        EXPECT_EQ(frame, expected[n]) << "step " << n;
    }
    const CSong f1 = c_load(BUILTIN);
    ASSERT_EQ(gp2xsynth_song_format(f1.get(), &format), GP2XSYNTH_OK);
    EXPECT_EQ(format, 1);
    gp2xsynth_tempo t{};
    ASSERT_EQ(gp2xsynth_song_tempo(f1.get(), &t), GP2XSYNTH_OK);
    uint64_t frame = 0;
    ASSERT_EQ(gp2xsynth_song_step_frame(f1.get(), 1000, &frame), GP2XSYNTH_OK);
    // With one tempo throughout, the call has to agree with the simple formula from the tempo
    // record: 4725 + 1000 * 4726 = 4730725.
    EXPECT_EQ(frame, t.first_step_frame + 1000 * t.step_frames);
    // These two calls are not in the table of refused arguments above, so their null checks are
    // made here.
    EXPECT_EQ(gp2xsynth_song_step_frame(nullptr, 0, &frame), GP2XSYNTH_ERROR_ARGUMENT);
    EXPECT_EQ(gp2xsynth_song_format(f1.get(), nullptr), GP2XSYNTH_ERROR_ARGUMENT);
}

}  // namespace
