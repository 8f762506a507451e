// SPDX-License-Identifier: MIT
// "songtool render" run as a program: the player's stream, WAV headers,
// the length options, and solo, mute and stems.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "run_songtool.hpp"

namespace {

constexpr size_t HEADER = 44;

uint32_t u32(const std::string &b, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(b.data() + at);
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t u16(const std::string &b, size_t at) {
    const auto *p = reinterpret_cast<const unsigned char *>(b.data() + at);
    return static_cast<uint16_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8);
}

// Checks every field of a canonical 44-byte header for frames frames.
void expect_wav_header(const std::string &wav, uint64_t frames, const std::string &what) {
    ASSERT_GE(wav.size(), HEADER) << what;
    EXPECT_EQ(wav.substr(0, 4), "RIFF") << what;
    EXPECT_EQ(u32(wav, 4), 36 + frames * 4) << what;
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ") << what;
    EXPECT_EQ(u32(wav, 16), 16u) << what;      // format chunk size
    EXPECT_EQ(u16(wav, 20), 1u) << what;       // PCM
    EXPECT_EQ(u16(wav, 22), 2u) << what;       // stereo
    EXPECT_EQ(u32(wav, 24), 44100u) << what;   // frames per second
    EXPECT_EQ(u32(wav, 28), 176400u) << what;  // bytes per second
    EXPECT_EQ(u16(wav, 32), 4u) << what;       // bytes per frame
    EXPECT_EQ(u16(wav, 34), 16u) << what;      // bits per sample
    EXPECT_EQ(wav.substr(36, 4), "data") << what;
    EXPECT_EQ(u32(wav, 40), frames * 4) << what;
    EXPECT_EQ(wav.size(), HEADER + frames * 4) << what;
}

TEST(SongtoolRender, BuiltinRawIsThePlayersStream) {
    const std::string dir = fresh_folder("builtin_stream");
    // The player plays 1992 blocks of 4096 frames.
    ASSERT_EQ(PLAY_FRAMES, uint64_t{1992} * 4096);
    const std::string expected = library_stream("", PLAY_FRAMES);
    // The default length, raw by the file's extension...
    RunResult file = run_songtool({"render", "-q", "-o", "builtin.raw"}, in(dir));
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.err, "");
    expect_same_bytes(read_file(dir + "/builtin.raw"), expected, dir, "builtin.raw");
    // ...and on standard output, where raw is the default (its first
    // minute: the stream is the same code's).
    RunResult piped = run_songtool({"render", "-o", "-", "--seconds", "60"}, in(dir));
    ASSERT_EQ(piped.status, 0) << piped.err;
    expect_same_bytes(piped.out, expected.substr(0, 60 * 44100 * 4), dir, "render -o -");
}

TEST(SongtoolRender, WavHeaderAndData) {
    const std::string dir = fresh_folder("wav_header");
    const std::string song = fixture("mix.song");
    const std::string raw = library_stream(song, 1000);
    // A file, named .wav; standard output with --format wav (the sizes are
    // known before rendering, so they are right on a pipe too); and a name
    // without an extension, which is WAV.
    RunResult file = run_songtool({"render", song, "--frames", "1000", "-o", "a.wav"}, in(dir));
    RunResult piped = run_songtool({"render", song, "--frames", "1000", "-o", "-", "--format", "wav"}, in(dir));
    RunResult other = run_songtool({"render", song, "--frames", "1000", "-o", "b"}, in(dir));
    ASSERT_EQ(file.status, 0) << file.err;
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(other.status, 0) << other.err;
    const std::string wav = read_file(dir + "/a.wav");
    expect_wav_header(wav, 1000, "a.wav");
    expect_same_bytes(wav.substr(HEADER), raw, dir, "a.wav data");
    expect_same_bytes(piped.out, wav, dir, "WAV on standard output");
    expect_same_bytes(read_file(dir + "/b"), wav, dir, "b");
    // The default length, the song's end, and the default name: the
    // song's name in the current folder.
    RunResult whole = run_songtool({"render", "-q", song}, in(dir));
    ASSERT_EQ(whole.status, 0) << whole.err;
    RunResult to_end = run_songtool({"render", "-q", song, "--to-end", "-o", "-"}, in(dir));
    ASSERT_EQ(to_end.status, 0) << to_end.err;
    const std::string full = read_file(dir + "/mix.wav");
    expect_wav_header(full, to_end.out.size() / 4, "mix.wav");
    expect_same_bytes(full.substr(HEADER), to_end.out, dir, "mix.wav data");
}

TEST(SongtoolRender, LengthAndStartOptions) {
    const std::string dir = fresh_folder("length");
    const std::string song = fixture("mix.song");
    const uint64_t total = 3 * 44100;
    const std::string all = library_stream(song, total);
    const struct {
        std::vector<std::string> args;
        uint64_t first, frames;  // the expected slice of the song
    } cases[] = {
        {{"--frames", "1000"}, 0, 1000},
        {{"--frames", "0"}, 0, 0},
        {{"--seconds", "0.5"}, 0, 22050},
        {{"--seconds", "1"}, 0, 44100},
        {{"--start", "0.1", "--frames", "100"}, 4410, 100},
        {{"--start", "1.5", "--seconds", "1.25"}, 66150, 55125},
        {{"--frames", "5000", "--start", "0"}, 0, 5000},
        // Minutes and seconds name the same frames.
        {{"--seconds", "0:00.5"}, 0, 22050},
        {{"--start", "0:01.5", "--seconds", "0:01.250"}, 66150, 55125},
        {{"--start", "0:00.100", "--frames", "100"}, 4410, 100},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song, "-o", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_songtool(args, in(dir));
        std::string what;
        for (const std::string &a : c.args) what += a + " ";
        ASSERT_EQ(r.status, 0) << what << r.err;
        expect_same_bytes(r.out, all.substr(static_cast<size_t>(c.first * 4), static_cast<size_t>(c.frames * 4)), dir,
                          what);
    }
    // --start alone keeps the default end: the built-in song's play time,
    // a song file's end.
    RunResult tail = run_songtool({"render", "-q", "--start", "180", "-o", "tail.wav"}, in(dir));
    ASSERT_EQ(tail.status, 0) << tail.err;
    expect_wav_header(read_file(dir + "/tail.wav"), PLAY_FRAMES - 180 * 44100, "--start 180");
    RunResult end = run_songtool({"render", song, "-q", "-o", "-"}, in(dir));
    RunResult late = run_songtool({"render", song, "-q", "--start", "0:02", "-o", "-"}, in(dir));
    ASSERT_EQ(late.status, 0) << late.err;
    ASSERT_GT(end.out.size(), size_t{2 * 44100 * 4});
    expect_same_bytes(late.out, end.out.substr(2 * 44100 * 4), dir, "--start 0:02");
    // Past the end: empty, with a warning.
    RunResult past = run_songtool({"render", song, "--start", "200", "-o", "-"}, in(dir));
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.out, "");
    EXPECT_NE(past.err.find("past the end"), std::string::npos) << past.err;
}

// Frames after `from` stay within `spread` on each side.
bool settled_after(const std::vector<StereoFrame> &f, size_t from, int spread) {
    int lo[2] = {INT16_MAX, INT16_MAX}, hi[2] = {INT16_MIN, INT16_MIN};
    for (size_t i = from; i < f.size(); ++i) {
        const int v[2] = {f[i].left, f[i].right};
        for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
    }
    return hi[0] - lo[0] <= spread && hi[1] - lo[1] <= spread;
}

TEST(SongtoolRender, ToEndStopsWhenTheTailsHaveSettled) {
    const std::string dir = fresh_folder("to_end");
    const struct {
        const char *song;
        uint64_t last_track_end;  // frame of the last track's end
        uint64_t echo_length;
    } cases[] = {
        {"short.song", 33081, 14175},  // an echo tail decaying to -1s
        {"mix.song", 4410 + 22 * 4411, 13230},
        {"hold.song", 4725 + 11 * 4726, 14175},  // settles at about -49, never 0
    };
    for (const auto &c : cases) {
        const std::string song = fixture(c.song);
        RunResult r = run_songtool({"render", song, "--to-end", "-o", "-"}, in(dir));
        ASSERT_EQ(r.status, 0) << c.song << r.err;
        EXPECT_EQ(without_level_line(r.err), printed_warnings(song)) << c.song << ": only the song's own warnings";
        const size_t frames = r.out.size() / 4;
        EXPECT_GT(frames, c.last_track_end) << c.song;
        EXPECT_LT(frames, uint64_t{44100} * 20) << c.song << ": far too long";
        // The render is the song's start, and what would follow stays
        // within the settled spread for at least an echo length.
        const size_t echo = static_cast<size_t>(c.echo_length);
        const std::string longer = library_stream(song, frames + 3 * echo);
        expect_same_bytes(r.out, longer.substr(0, r.out.size()), dir, c.song);
        EXPECT_TRUE(settled_after(decode_frames(longer), frames, 4)) << c.song;
        // And not an echo length earlier: the echo length before the end,
        // with the first frame left out, is not settled.
        EXPECT_FALSE(settled_after(decode_frames(longer.substr(0, (frames + 1) * 4)), frames - echo, 4)) << c.song;
    }
}

TEST(SongtoolRender, ToEndOfALoopingSongStopsAtTheLimit) {
    const std::string dir = fresh_folder("to_end_loop");
    const std::string song = fixture("loop.song");
    RunResult r = run_songtool({"render", song, "--to-end", "--seconds", "2", "-o", "-"}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 88200u * 4);
    EXPECT_NE(r.err.find("never ends (track 1 loops)"), std::string::npos) << r.err;
    RunResult quiet = run_songtool({"render", song, "-q", "--to-end", "--frames", "1000", "-o", "-"}, in(dir));
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out.size(), 4000u);
    EXPECT_EQ(quiet.err, "") << "-q silences the warning";
}

TEST(SongtoolRender, ToEndWithStemsSaysWhatItMayWrite) {
    // Unbounded, a song that never settles would write an hour into each
    // output: said before the render, with the sizes (short.song mixes 2
    // channels: 2 stems, mix.wav and the main output).
    const std::string dir = fresh_folder("to_end_stems");
    const std::string song = fixture("short.song");
    const char *warning = "an hour, 635 MB into each of its 4 outputs (2.5 GB in all)";
    const struct {
        std::vector<std::string> extra;
        bool warns;
    } cases[] = {
        {{}, true},
        {{"--seconds", "1"}, false},
        {{"-q"}, false},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song, "--to-end", "-o", "-", "--stems", dir + "/stems"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = run_songtool(args, in(dir));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(warning) != std::string::npos, c.warns) << r.err;
    }
}

TEST(SongtoolRender, DefaultLengthIsTheSongsEnd) {
    // A song file, or standard input, renders to the end --to-end finds;
    // the built-in song keeps the player's play time (BuiltinRawIsThe-
    // PlayersStream checks its bytes).
    const std::string dir = fresh_folder("default_length");
    for (const char *name : {"short.song", "mix.song", "hold.song"}) {
        const std::string song = fixture(name);
        RunResult to_end = run_songtool({"render", song, "--to-end", "-o", "-"}, in(dir));
        RunResult plain = run_songtool({"render", song, "-o", "-"}, in(dir));
        RunSetup from_stdin = in(dir);
        from_stdin.stdin_path = song;
        RunResult piped = run_songtool({"render", "-", "-o", "-"}, from_stdin);
        ASSERT_EQ(to_end.status, 0) << name << to_end.err;
        ASSERT_EQ(plain.status, 0) << name << plain.err;
        ASSERT_EQ(piped.status, 0) << name << piped.err;
        EXPECT_LT(to_end.out.size(), size_t{20 * 44100 * 4}) << name;
        expect_same_bytes(plain.out, to_end.out, dir, std::string(name) + " default");
        expect_same_bytes(piped.out, to_end.out, dir, std::string(name) + " from standard input");
    }
    RunResult builtin = run_songtool({"render", "-q", "-o", "builtin.wav"}, in(dir));
    ASSERT_EQ(builtin.status, 0) << builtin.err;
    expect_wav_header(read_file(dir + "/builtin.wav"), PLAY_FRAMES, "builtin.wav");
}

// frames, with frames [fade_start, fade_start + fade_frames) scaled by
// what is left of the fade, rounded toward zero.
std::vector<StereoFrame> faded(std::vector<StereoFrame> frames, uint64_t fade_start, uint64_t fade_frames) {
    for (uint64_t f = fade_start; fade_frames > 0 && f < frames.size(); ++f) {
        const int64_t left = static_cast<int64_t>(fade_start + fade_frames - f);
        const int64_t n = static_cast<int64_t>(fade_frames);
        StereoFrame &x = frames[static_cast<size_t>(f)];
        x = {static_cast<int16_t>(x.left * left / n), static_cast<int16_t>(x.right * left / n)};
    }
    return frames;
}

std::string encoded(const std::vector<StereoFrame> &frames) {
    std::string bytes;
    for (const StereoFrame &f : frames)
        for (int16_t v : {f.left, f.right}) {
            bytes += static_cast<char>(static_cast<uint16_t>(v) & 0xFF);
            bytes += static_cast<char>(static_cast<uint16_t>(v) >> 8);
        }
    return bytes;
}

TEST(SongtoolRender, ALoopingSongPlaysItsLoopsThenFades) {
    // loop.song: the first step at frame 4725 plays the loop's first
    // entry, one pass is 3 steps of 4726 frames. loops.song: passes of 3
    // and 5 steps and a track that ends at step 12 (its comment).
    const std::string dir = fresh_folder("loops");
    const uint64_t F = 5 * 44100;
    const struct {
        const char *song;
        std::vector<std::string> args;
        uint64_t start, end;               // the frames written
        uint64_t fade_start, fade_frames;  // the fade, in song frames
        bool warns;
    } cases[] = {
        {"loop.song", {}, 0, 4725 + 2 * 14178 + F, 4725 + 2 * 14178, F, false},
        {"loop.song", {"--loops", "3"}, 0, 4725 + 3 * 14178 + F, 4725 + 3 * 14178, F, false},
        {"loop.song", {"--loops", "1", "--fade", "0:01.5"}, 0, 18903 + 66150, 18903, 66150, false},
        {"loop.song", {"--fade", "0"}, 0, 33081, 33081, 0, false},
        {"loop.song", {"--to-end", "--start", "1"}, 44100, 33081 + F, 33081, F, false},
        // A length wins: unfaded, or faded over its last part with --fade.
        {"loop.song", {"--seconds", "2"}, 0, 88200, 0, 0, false},
        {"loop.song", {"--seconds", "2", "--fade", "0.5"}, 0, 88200, 66150, 22050, false},
        // --to-end with a limit: the same frames, cut, with a warning.
        {"loop.song", {"--to-end", "--seconds", "2"}, 0, 88200, 33081, F, true},
        {"loops.song", {}, 0, 61437 + F, 61437, F, false},
        {"loops.song", {"--loops", "1", "--fade", "1"}, 0, 61437 + 44100, 61437, 44100, false},
        {"loops.song", {"--loops", "3", "--fade", "1"}, 0, 4725 + 15 * 4726 + 44100, 4725 + 15 * 4726, 44100, false},
    };
    for (const auto &c : cases) {
        const std::string song = fixture(c.song);
        std::vector<std::string> args = {"render", song, "-o", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = std::string(c.song) + " " + testing::PrintToString(c.args);
        RunResult r = run_songtool(args, in(dir));
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.err.find("never ends") != std::string::npos, c.warns) << what << r.err;
        ASSERT_EQ(r.out.size(), (c.end - c.start) * 4) << what;
        // Before the fade the frames are the song's own, exactly.
        const std::vector<StereoFrame> plain = decode_frames(library_stream(song, c.end));
        const std::vector<StereoFrame> expected = faded(plain, c.fade_start, c.fade_frames);
        expect_same_bytes(r.out, encoded(expected).substr(static_cast<size_t>(c.start * 4)), dir, what);
        // The fade reaches silence: in its last tenth no frame is above a
        // tenth of full scale, the last is zero; loops.song itself still
        // sounds there.
        if (c.fade_frames == F && c.end == c.fade_start + F) {
            const std::vector<StereoFrame> got = decode_frames(r.out);
            int loud = 0, left = 0;
            for (size_t i = got.size() - static_cast<size_t>(F / 10); i < got.size(); ++i) {
                left = std::max({left, std::abs(got[i].left), std::abs(got[i].right)});
                loud = std::max(loud, std::abs(plain[i + static_cast<size_t>(c.start)].left));
            }
            EXPECT_LE(left, 16384 / 10) << what;
            EXPECT_TRUE(same_frame(got.back(), StereoFrame{0, 0})) << what;
            if (std::string(c.song) == "loops.song") {
                EXPECT_GT(loud, 1000) << what;
            }
        }
    }
}

// Reads DIR's stems as frames, by channel (0 = the mix).
std::vector<std::vector<StereoFrame>> read_stems(const std::string &dir, int channels, uint64_t frames) {
    std::vector<std::vector<StereoFrame>> stems;
    for (int j = 0; j <= channels; ++j) {
        char name[32];
        if (j == 0)
            std::snprintf(name, sizeof name, "/mix.wav");
        else
            std::snprintf(name, sizeof name, "/channel%02d.wav", j);
        const std::string wav = read_file(dir + name);
        expect_wav_header(wav, frames, name);
        stems.push_back(decode_frames(wav, HEADER));
    }
    return stems;
}

TEST(SongtoolRender, SoloMuteAndStems) {
    const std::string dir = fresh_folder("stems");
    const std::string song = fixture("mix.song");
    const uint64_t frames = 3 * 44100;
    const std::string n = std::to_string(frames);
    const std::string full = library_stream(song, frames);
    auto render = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {"render", song, "-q", "--frames", n, "-o", "-"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = run_songtool(args, in(dir));
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // One pass: the main output, the mix and one stem per channel.
    const std::string with_stems = render({"--stems", dir + "/all"});
    expect_same_bytes(with_stems, full, dir, "the mix with stems");
    EXPECT_EQ(folder_entries(dir + "/all"),
              (std::vector<std::string>{"channel01.wav", "channel02.wav", "channel03.wav", "mix.wav"}));
    const auto stems = read_stems(dir + "/all", 3, frames);
    const auto mix = decode_frames(full);
    ASSERT_EQ(stems[0].size(), mix.size());
    // Each stem is floor(sum / 8) of its channel, the mix floor of the
    // whole sum (no frame of this song reaches the clamp): the mix lies
    // between the stems' sum and that sum plus 2.
    bool some_sound[4] = {};
    for (size_t i = 0; i < mix.size(); ++i) {
        ASSERT_TRUE(same_frame(stems[0][i], mix[i])) << "mix.wav frame " << i;
        int left = 0, right = 0;
        for (int j = 1; j <= 3; ++j) {
            left += stems[static_cast<size_t>(j)][i].left;
            right += stems[static_cast<size_t>(j)][i].right;
            if (stems[static_cast<size_t>(j)][i].left != 0) some_sound[j] = true;
        }
        ASSERT_TRUE(mix[i].left - left >= 0 && mix[i].left - left <= 2) << "frame " << i;
        ASSERT_TRUE(mix[i].right - right >= 0 && mix[i].right - right <= 2) << "frame " << i;
    }
    for (int j = 1; j <= 3; ++j) EXPECT_TRUE(some_sound[j]) << "channel " << j << " is heard";
    // A single channel is its stem exactly; the same mix by solo or mute
    // is the same bytes.
    const std::string solo2 = render({"--solo", "2"});
    expect_same_bytes(solo2, read_file(dir + "/all/channel02.wav").substr(HEADER), dir, "solo 2");
    expect_same_bytes(render({"--solo", "1,3"}), render({"--mute", "2"}), dir, "solo 1,3");
    expect_same_bytes(render({"--solo", "1-3", "--mute", "1,3"}), solo2, dir, "solo 1-3 mute 1,3");
    expect_same_bytes(render({"--solo", "1,2,3"}), full, dir, "solo 1,2,3");
    // Stems follow the mix: with channel 2 muted there is no stem for it.
    render({"--mute", "2", "--stems", dir + "/some"});
    EXPECT_EQ(folder_entries(dir + "/some"), (std::vector<std::string>{"channel01.wav", "channel03.wav", "mix.wav"}));
    // -o may name a file in the stems folder, which is made first.
    render({"-o", dir + "/new/main.raw", "--stems", dir + "/new"});
    expect_same_bytes(read_file(dir + "/new/main.raw"), full, dir, "main.raw");
    // The note counts the stems in words that fit the number.
    const struct {
        const char *solo;
        const char *said;
    } counts[] = {{"2", "wrote the mix and 1 stem to "}, {"1-3", "wrote the mix and 3 stems to "}};
    for (const auto &c : counts) {
        RunResult r = run_songtool(
            {"render", song, "--frames", "10", "--solo", c.solo, "-o", dir + "/count.raw", "--stems", dir + "/count"},
            in(dir));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // A channel the song does not play: silence, and a warning.
    RunResult none = run_songtool({"render", song, "--solo", "7", "--frames", "100", "-o", "-"}, in(dir));
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, std::string(400, '\0'));
    EXPECT_NE(none.err.find("channel 7"), std::string::npos) << none.err;
}

// Channels named that the song does not play: one warning that names them
// all, however many.
TEST(SongtoolRender, ChannelsNotPlayedAreOneWarning) {
    const std::string song = fixture("mix.song");  // channels 1-3
    const struct {
        std::vector<std::string> options;
        std::string warning;
    } cases[] = {
        {{"--solo", "1-29"}, "plays channels 1-3; channels 4-29 are not among them"},
        {{"--solo", "7"}, "plays channels 1-3; channel 7 is not among them"},
        {{"--solo", "1,5", "--mute", "7-9,12"}, "plays channels 1-3; channels 5, 7-9 and 12 are not among them"},
        {{"--mute", "2"}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song, "--frames", "10", "-o", "-"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run_songtool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string ours = c.warning.empty() ? "" : "songtool: warning: " + song + " " + c.warning + "\n";
        EXPECT_EQ(without_level_line(r.err), printed_warnings(song) + ours) << testing::PrintToString(c.options);
    }
}

// The --stems fade: every stem and mix.wav faded like the main output.
TEST(SongtoolRender, StemsFadeAlike) {
    const std::string dir = fresh_folder("loops_stems");
    const std::string song = fixture("loops.song");
    const uint64_t frames = 61437 + 44100;
    RunResult r = run_songtool(
        {"render", song, "-q", "--fade", "1", "-o", dir + "/main.wav", "--stems", dir + "/faded"}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    RunResult unfaded = run_songtool(
        {"render", song, "-q", "--frames", std::to_string(frames), "-o", dir + "/plain.wav", "--stems", dir + "/plain"},
        in(dir));
    ASSERT_EQ(unfaded.status, 0) << unfaded.err;
    const auto got = read_stems(dir + "/faded", 3, frames);
    const auto plain = read_stems(dir + "/plain", 3, frames);
    for (int j = 0; j <= 3; ++j) {
        const std::string what = "stem " + std::to_string(j);
        const auto &stem = got[static_cast<size_t>(j)];
        EXPECT_TRUE(stem == faded(plain[static_cast<size_t>(j)], 61437, 44100)) << what;
        EXPECT_FALSE(stem == plain[static_cast<size_t>(j)]) << what << " is faded";
    }
    expect_same_bytes(read_file(dir + "/main.wav"), read_file(dir + "/faded/mix.wav"), dir, "main.wav");
}

}  // namespace

namespace {

// --start also takes the bar.beat.step the play screen shows: 2.3.2 is
// step 16 + 8 + 1, which plays from frame samples_per_step + 25 steps.
TEST(SongtoolRender, StartAtABarBeatAndStep) {
    const std::string dir = fresh_folder("render_start_bars");
    const std::string song = fixture("mix.song");
    const RunResult bars =
        run_songtool({"render", "-q", song, "--start", "2.3.2", "--frames", "5000", "-o", "-"}, in(dir));
    ASSERT_EQ(bars.status, 0) << bars.err;
    RunResult info = run_songtool({"info", "--json", song}, in(dir));
    const size_t at = info.out.find("\"samples_per_step\": ");
    ASSERT_NE(at, std::string::npos);
    const uint64_t sps = std::stoull(info.out.substr(at + 20));
    const uint64_t frame = sps + (16 + 8 + 1) * (sps + 1);
    const RunResult direct =
        run_songtool({"render", "-q", song, "--frames", std::to_string(frame + 5000), "-o", "-"}, in(dir));
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_EQ(bars.out.size(), size_t{5000} * 4);
    EXPECT_EQ(bars.out, direct.out.substr(static_cast<size_t>(frame) * 4)) << "step 25 is frame " << frame;
    for (const char *bad : {"0.1.1", "2.5.1", "2.1.5", "2.1.1.1"}) {
        const RunResult r = run_songtool({"render", "-q", song, "--start", bad, "-o", "-"}, in(dir));
        EXPECT_EQ(r.status, 2) << bad;
    }
}

}  // namespace
