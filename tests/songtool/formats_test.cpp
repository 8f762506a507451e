// SPDX-License-Identifier: MIT
// "songtool render" in every format, read back through libsndfile; the
// lossy ones (Opus resampled to 48000 Hz) against the WAV; the level line
// against figures worked out here from the WAV render; --gain and
// --normalize on every output; and compressed renders that fail or are
// stopped, which leave nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ebur128.h>
#include <fcntl.h>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "run_songtool.hpp"

namespace {

constexpr size_t HEADER = 44;
const std::string OLD = "an older file that must survive\n";

struct Decoded {
    bool opened = false;
    SF_INFO info{};
    std::vector<StereoFrame> frames;
};

Decoded decode(const std::string &path) {
    Decoded d;
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &d.info);
    if (!f) return d;
    d.opened = true;
    std::vector<short> samples(static_cast<size_t>(d.info.frames) * 2);
    const sf_count_t got = sf_readf_short(f, samples.data(), d.info.frames);
    for (sf_count_t i = 0; i < got; ++i)
        d.frames.push_back({samples[static_cast<size_t>(i) * 2], samples[static_cast<size_t>(i) * 2 + 1]});
    sf_close(f);
    return d;
}

std::string args_text(const std::vector<std::string> &args) {
    std::string t;
    for (const std::string &a : args) t += a + " ";
    return t;
}

TEST(SongtoolFormats, EachFormatReadsBack) {
    const std::string dir = fresh_folder("formats");
    const std::string song = fixture("mix.song");
    const uint64_t frames = 30011;  // not a whole number of blocks or codec frames
    const auto expected = decode_frames(library_stream(song, frames));
    const struct {
        std::vector<std::string> args;
        const char *file;
        int format;  // libsndfile's major format and subtype
        bool lossless;
        int rate = 44100;
    } cases[] = {
        {{"-o", "a.flac"}, "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {{"-o", "a.FLAC"}, "a.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {{"-o", "a.ogg"}, "a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {{"-o", "a.oga"}, "a.oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {{"-o", "a.opus"}, "a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 48000},
        {{"-o", "a.Opus"}, "a.Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 48000},
        {{"-o", "a.mp3"}, "a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
        {{"-o", "a.wav"}, "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
        // --format over the extension, or where there is none.
        {{"-o", "b.wav", "--format", "flac"}, "b.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true},
        {{"-o", "b.aiff", "--format", "mp3"}, "b.aiff", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
        {{"-o", "b", "--format", "ogg"}, "b", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false},
        {{"-o", "b.ogg", "--format", "opus"}, "b.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 48000},
        {{"-o", "c", "--format", "opus"}, "c", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 48000},
        {{"-o", "b.flac", "--format", "wav"}, "b.flac", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song, "--frames", std::to_string(frames)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = args_text(args);
        RunResult r = run_songtool(args, in(dir));
        ASSERT_EQ(r.status, 0) << what << r.err;
        EXPECT_TRUE(contains(r.err, std::string("wrote ") + c.file)) << r.err;
        const Decoded d = decode(dir + "/" + c.file);
        ASSERT_TRUE(d.opened) << what << sf_strerror(nullptr);
        EXPECT_EQ(d.info.format, c.format) << what;
        EXPECT_EQ(d.info.channels, 2) << what;
        EXPECT_EQ(d.info.samplerate, c.rate) << what;
        // Opus: the length at 48000 Hz, rounded to the nearest frame.
        const uint64_t length = (frames * static_cast<uint64_t>(c.rate) * 2 + 44100) / (44100 * 2);
        EXPECT_EQ(d.info.frames, static_cast<sf_count_t>(length)) << what;
        if (c.lossless) {
            EXPECT_TRUE(d.frames == expected) << what << ": not the samples of the render";
        }
    }
    // Only the files asked for: no temporary file left beside them.
    EXPECT_EQ(folder_entries(dir),
              (std::vector<std::string>{"a.FLAC", "a.Opus", "a.flac", "a.mp3", "a.oga", "a.ogg", "a.opus", "a.wav", "b",
                                        "b.aiff", "b.flac", "b.ogg", "b.wav", "c"}));
}

// The RMS level of one side, in dB of full scale.
double rms_db(const std::vector<StereoFrame> &frames, bool left) {
    double sum = 0;
    for (const StereoFrame f : frames) {
        const double v = (left ? f.left : f.right) / 32768.0;
        sum += v * v;
    }
    return 10 * std::log10(sum / static_cast<double>(frames.size()));
}

TEST(SongtoolFormats, OpusSoundsLikeTheWav) {
    // Opus is resampled to 48000 Hz; the level line, --gain and --normalize
    // still work on the 44100 Hz samples, so the level line is the WAV's,
    // and the decoded Opus is as loud as the WAV, side by side.
    const std::string dir = fresh_folder("formats_opus");
    const std::string song = fixture("mix.song");
    const uint64_t frames = 4 * 44100;
    const std::vector<std::string> cases[] = {{}, {"--gain", "-6"}, {"--normalize"}};
    for (const auto &extra : cases) {
        auto render = [&](const char *name) {
            std::vector<std::string> args = {"render", song, "--seconds", "4", "-o", name};
            args.insert(args.end(), extra.begin(), extra.end());
            RunResult r = run_songtool(args, in(dir));
            EXPECT_EQ(r.status, 0) << args_text(args) << r.err;
            return r;
        };
        const std::string what = args_text(extra);
        const RunResult wav = render("x.wav"), opus = render("x.opus");
        EXPECT_EQ(level_line_in(opus.err), level_line_in(wav.err)) << what;
        const Decoded w = decode(dir + "/x.wav"), o = decode(dir + "/x.opus");
        ASSERT_TRUE(w.opened && o.opened) << what << sf_strerror(nullptr);
        ASSERT_EQ(w.frames.size(), frames) << what;
        EXPECT_EQ(o.info.samplerate, 48000) << what;
        EXPECT_EQ(o.frames.size(), 4 * 48000u) << what;
        for (bool left : {true, false}) {
            const double expected = rms_db(w.frames, left);
            ASSERT_GT(expected, -40) << what << ": the fixture should sound on both sides";
            EXPECT_NEAR(rms_db(o.frames, left), expected, 0.5) << what << (left ? " left" : " right");
        }
    }
}

// A file as libsndfile decodes it, interleaved stereo floats (full scale
// 1), so that a peak a codec lifts past full scale shows; rate 0 when it
// cannot be read.
struct Sound {
    int rate = 0;
    std::vector<float> samples;
};

Sound decode_floats(const std::string &path) {
    Sound s;
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return s;
    if (info.channels == 2) {
        s.samples.resize(static_cast<size_t>(info.frames) * 2);
        const sf_count_t got = sf_readf_float(f, s.samples.data(), info.frames);
        s.samples.resize(static_cast<size_t>(got) * 2);
        s.rate = info.samplerate;
    }
    sf_close(f);
    return s;
}

// The peak and RMS of one side (0 left, 1 right) from a time on, in dB of
// full scale.
struct SideLevel {
    double peak = -HUGE_VAL;
    double rms = -HUGE_VAL;
};

SideLevel side_level(const Sound &s, int side, double from_seconds) {
    const size_t first = static_cast<size_t>(from_seconds * s.rate) * 2 + static_cast<size_t>(side);
    double peak = 0, sum = 0;
    size_t n = 0;
    for (size_t i = first; i < s.samples.size(); i += 2, ++n) {
        peak = std::max(peak, double{std::fabs(s.samples[i])});
        sum += double{s.samples[i]} * s.samples[i];
    }
    if (n == 0) return {};
    return {20 * std::log10(peak), 10 * std::log10(sum / static_cast<double>(n))};
}

std::string figures(const SideLevel &whole, const SideLevel &tail) {
    char text[96];
    std::snprintf(text, sizeof text, "peak %.2f dBFS, RMS %.2f dBFS, tail peak %.1f dBFS", whole.peak, whole.rms,
                  tail.peak);
    return text;
}

TEST(SongtoolFormats, LossySoundsLikeTheWav) {
    // tail.song sounds for 1.5 s, then is silent; 3 s of it in each lossy
    // format, decoded, against the WAV of the same render: as loud, side by
    // side, peaks about as high, and the silence still silent. Samples
    // garbled on the way to the encoder fail all three checks.
    const std::string dir = fresh_folder("formats_lossy");
    // The sound stops at frame 66155; the tail is measured from 0.1 s
    // later, past the filters' settling, any codec's frame and delay (which
    // libsndfile trims) and the ringing of the cut.
    constexpr double TAIL_FROM = 66155.0 / 44100 + 0.1;  // seconds
    constexpr double SILENT = -60;                       // dBFS: the tail's highest peak
    auto render_to = [&](const std::string &name) {
        const RunResult r = run_songtool({"render", fixture("tail.song"), "-q", "--seconds", "3", "-o", name}, in(dir));
        EXPECT_EQ(r.status, 0) << name << r.err;
        return decode_floats(dir + "/" + name);
    };
    const Sound wav = render_to("x.wav");
    ASSERT_EQ(wav.rate, 44100) << sf_strerror(nullptr);
    SideLevel wav_whole[2], wav_tail[2];
    for (int side : {0, 1}) {
        wav_whole[side] = side_level(wav, side, 0);
        wav_tail[side] = side_level(wav, side, TAIL_FROM);
        ASSERT_GT(wav_whole[side].rms, -30) << "the fixture should sound on both sides";
        ASSERT_LT(wav_tail[side].peak, -80) << "the fixture should end in silence";
    }
    for (const char *name : {"x.mp3", "x.ogg", "x.opus"}) {
        const Sound lossy = render_to(name);
        ASSERT_NE(lossy.rate, 0) << name << ": " << sf_strerror(nullptr);
        for (int side : {0, 1}) {
            const SideLevel whole = side_level(lossy, side, 0), tail = side_level(lossy, side, TAIL_FROM);
            const std::string what = std::string(name) + (side == 0 ? " left: " : " right: ") + figures(whole, tail) +
                "; the WAV: " + figures(wav_whole[side], wav_tail[side]);
            EXPECT_NEAR(whole.rms, wav_whole[side].rms, 0.5) << what;
            EXPECT_NEAR(whole.peak, wav_whole[side].peak, 1.0) << what;
            EXPECT_LT(tail.peak, SILENT) << what;
        }
    }
}

TEST(SongtoolFormats, NamesAndPlacesThatAreRefused) {
    const std::string dir = fresh_folder("formats_refused");
    const std::string song = fixture("short.song");
    write_file(dir + "/old.opus", OLD);
    ASSERT_EQ(mkfifo((dir + "/pipe.flac").c_str(), 0644), 0);
    const struct {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;
    } cases[] = {
        // An extension that is none of ours: the formats and --format.
        {{"-o", "x.aiff"}, 2, {"\"x.aiff\"", "wav, raw (.raw, .pcm), flac, ogg (.ogg, .oga", "opus, mp3", "--format"}},
        {{"-o", "song.wvx"}, 2, {"\"song.wvx\"", "--format"}},
        {{"-o", "sub.dir/x.wav.part"}, 2, {"\"sub.dir/x.wav.part\""}},
        // The compressed formats need a file they can seek in.
        {{"-o", "-", "--format", "flac"}, 2, {"files only, not to standard output"}},
        {{"-o", "/dev/stdout", "--format", "mp3"}, 2, {"files only"}},
        {{"-o", "/dev/null", "--format", "ogg"}, 1, {"cannot write /dev/null: ogg goes to a file only"}},
        {{"-o", "-", "--format", "opus"}, 2, {"Opus and MP3 are written to files only"}},
        {{"-o", "/dev/null", "--format", "opus"}, 1, {"cannot write /dev/null: opus goes to a file only"}},
        // A refused render leaves the file it names as it was.
        {{"-o", "old.opus", "--gain", "3", "--normalize"}, 2, {"not both"}},
        // --gain and --normalize: one at a time, sensible values.
        {{"-o", "x.wav", "--gain", "3", "--normalize"}, 2, {"give --gain or --normalize, not both"}},
        {{"-o", "x.wav", "--normalize", "--gain=-1"}, 2, {"not both"}},
        {{"-o", "x.wav", "--gain", "loud"}, 2, {"--gain takes decibels from -60 to 60", "\"loud\""}},
        {{"-o", "x.wav", "--gain", "-72"}, 2, {"--gain takes decibels"}},
        {{"-o", "x.wav", "--gain"}, 2, {"--gain needs a value"}},
        {{"-o", "x.wav", "--normalize=2"}, 2, {"takes no value"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string what = args_text(args);
        RunResult r = run_songtool(args, in(dir));
        EXPECT_EQ(r.status, c.status) << what << r.err;
        for (const std::string &s : c.said) EXPECT_TRUE(contains(r.err, s)) << what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << what;
    }
    EXPECT_EQ(read_file(dir + "/old.opus"), OLD);
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"old.opus", "pipe.flac"}));
}

// The figures of the level line, worked out from frames as written.
struct Levels {
    int peak = 0;
    uint64_t at_clamp = 0;  // frames with a side at the mixer's limits, or clipped
    double lufs = -HUGE_VAL;
};

Levels levels_of(const std::vector<StereoFrame> &frames, const std::vector<bool> &clipped) {
    Levels l;
    std::vector<short> interleaved;
    for (size_t i = 0; i < frames.size(); ++i) {
        const StereoFrame f = frames[i];
        l.peak = std::max({l.peak, std::abs(int{f.left}), std::abs(int{f.right})});
        const bool clamp = f.left == 16383 || f.left == -16384 || f.right == 16383 || f.right == -16384;
        if (clamp || (!clipped.empty() && clipped[i])) ++l.at_clamp;
        interleaved.push_back(f.left);
        interleaved.push_back(f.right);
    }
    ebur128_state *st = ebur128_init(2, 44100, EBUR128_MODE_I);
    ebur128_add_frames_short(st, interleaved.data(), frames.size());
    ebur128_loudness_global(st, &l.lufs);
    ebur128_destroy(&st);
    return l;
}

std::string fixed1(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

// where: what the line says of the channels at the clamp, "" for nothing.
std::string expected_line(const Levels &l, uint64_t frames, const std::string &where = "") {
    return "songtool: level: peak " + fixed1(20 * std::log10(l.peak / 32768.0)) + " dBFS, " +
        fixed1(100.0 * static_cast<double>(l.at_clamp) / static_cast<double>(frames)) + " % of frames at the clamp" +
        (where.empty() ? "" : " (" + where + ")") + ", " + fixed1(l.lufs) + " LUFS integrated";
}

// The channels a level line names at the clamp ("channel 2 in 12 frames
// from 0:41.266, ..."), and the frames they add up to.
std::string clamp_where(const std::string &line, uint64_t &frames) {
    frames = 0;
    const size_t open = line.find(" of frames at the clamp (");
    if (open == std::string::npos) return "";
    const size_t from = open + 25, to = line.find(')', from);
    const std::string where = line.substr(from, to - from);
    for (size_t at = where.find(" in "); at != std::string::npos; at = where.find(" in ", at + 1))
        frames += std::stoull(where.substr(at + 4));
    return where;
}

TEST(SongtoolLevelLine, AgreesWithTheWrittenSamples) {
    // The built-in song hits the mixer's clamp; its first minute, as WAV,
    // then with a gain that clips (x10: every sample of 3277 or more).
    const std::string dir = fresh_folder("level_line");
    const uint64_t frames = 60 * 44100;
    const auto mix = decode_frames(library_stream("", frames));
    const Levels plain = levels_of(mix, {});
    ASSERT_GT(plain.at_clamp, 0u) << "the fixture should reach the clamp";
    RunResult r = run_songtool({"render", "--seconds", "60", "-o", "a.wav"}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each frame at the mixer's clamp is put down to one channel.
    uint64_t named = 0;
    const std::string where = clamp_where(level_line_in(r.err), named);
    EXPECT_EQ(named, plain.at_clamp) << where;
    EXPECT_EQ(level_line_in(r.err), expected_line(plain, frames, where));
    EXPECT_TRUE(contains(r.err, "wrote a.wav (1:00.000, 2646000 frames)\nsongtool: level: ")) << r.err;
    RunResult loud = run_songtool({"render", "--seconds", "60", "--gain", "20", "-o", "b.wav"}, in(dir));
    ASSERT_EQ(loud.status, 0) << loud.err;
    const auto gained = decode_frames(read_file(dir + "/b.wav"), HEADER);
    std::vector<bool> clipped;
    uint64_t clipped_count = 0;
    for (const StereoFrame f : mix) {
        clipped.push_back(std::abs(int{f.left}) >= 3277 || std::abs(int{f.right}) >= 3277);
        clipped_count += clipped.back();
    }
    ASSERT_GT(clipped_count, plain.at_clamp);
    Levels expected = levels_of(gained, {});
    expected.at_clamp = levels_of(mix, clipped).at_clamp;
    EXPECT_EQ(level_line_in(loud.err), expected_line(expected, frames, where));  // the gain clips, the mix the same
    // On standard output too, and never with -q.
    RunResult piped = run_songtool({"render", "--seconds", "60", "-o", "-"}, in(dir));
    EXPECT_EQ(piped.err, expected_line(plain, frames, where) + "\n");
    RunResult quiet = run_songtool({"render", "-q", "--seconds", "60", "-o", "-"}, in(dir));
    EXPECT_EQ(quiet.err, "");
}

TEST(SongtoolLevelLine, SilenceAndShortRenders) {
    const std::string dir = fresh_folder("level_silence");
    const std::string song = fixture("mix.song");
    const struct {
        std::vector<std::string> args;
        const char *line;
    } cases[] = {
        {{"--solo", "7", "--seconds", "2"},
         "songtool: level: peak -inf dBFS, 0.0 % of frames at the clamp, -inf LUFS integrated"},
        {{"--frames", "0"},
         "songtool: level: peak -inf dBFS, 0.0 % of frames at the clamp, no integrated loudness (under 0.4 s)"},
        {{"--solo", "7", "--seconds", "2", "--normalize"},
         "songtool: level: peak -inf dBFS, 0.0 % of frames at the clamp, -inf LUFS integrated"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", song, "-o", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_songtool(args, in(dir));
        EXPECT_EQ(r.status, 0) << args_text(args) << r.err;
        EXPECT_EQ(level_line_in(r.err), c.line) << args_text(args);
    }
    // A short render that sounds: its peak, and no loudness to give.
    RunResult brief = run_songtool({"render", song, "--start", "0.5", "--frames", "1000", "-o", "-"}, in(dir));
    EXPECT_TRUE(contains(level_line_in(brief.err), "dBFS, 0.0 % of frames at the clamp, no integrated loudness"))
        << brief.err;
    EXPECT_FALSE(contains(level_line_in(brief.err), "-inf dBFS")) << brief.err;
}

// DIR's mix.wav and stems, by channel (0 = the mix).
std::vector<std::vector<StereoFrame>> stems_in(const std::string &dir, int channels) {
    std::vector<std::vector<StereoFrame>> stems;
    for (int j = 0; j <= channels; ++j) {
        char name[32];
        if (j == 0)
            std::snprintf(name, sizeof name, "/mix.wav");
        else
            std::snprintf(name, sizeof name, "/channel%02d.wav", j);
        stems.push_back(decode_frames(read_file(dir + name), HEADER));
    }
    return stems;
}

TEST(SongtoolGainOption, ScalesTheOutputMixAndStemsAlike) {
    const std::string dir = fresh_folder("gain");
    const std::string song = fixture("mix.song");
    const std::vector<std::string> base = {"render", song, "--seconds", "3"};
    auto render = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = run_songtool(args, in(dir));
        EXPECT_EQ(r.status, 0) << args_text(args) << r.err;
        return r;
    };
    render({"-q", "-o", "plain.wav", "--stems", "plain"});
    const std::string plain = read_file(dir + "/plain.wav");
    // --gain 0 is no gain: the same bytes.
    render({"-q", "-o", "zero.wav", "--gain", "0"});
    expect_same_bytes(read_file(dir + "/zero.wav"), plain, dir, "--gain 0");
    // 6.0206 dB is twice: every sample of every output doubled.
    render({"-o", "twice.wav", "--gain", "6.0206", "--stems", "twice"});
    const auto before = stems_in(dir + "/plain", 3), after = stems_in(dir + "/twice", 3);
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::vector<StereoFrame>> outputs_before = before, outputs_after = after;
    outputs_before.push_back(decode_frames(plain, HEADER));
    outputs_after.push_back(decode_frames(read_file(dir + "/twice.wav"), HEADER));
    for (size_t k = 0; k < outputs_before.size(); ++k) {
        ASSERT_EQ(outputs_before[k].size(), outputs_after[k].size()) << k;
        size_t wrong = 0;
        for (size_t i = 0; i < outputs_before[k].size(); ++i) {
            const StereoFrame b = outputs_before[k][i], a = outputs_after[k][i];
            if (a.left != 2 * b.left || a.right != 2 * b.right) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "output " << k << ": frames not doubled";
    }
}

TEST(SongtoolGainOption, ClippedFramesAreCounted) {
    // +20 dB on the stems as well: a warning counts what was clipped there.
    const std::string dir = fresh_folder("gain_clip");
    const std::string song = fixture("mix.song");
    RunResult r =
        run_songtool({"render", song, "--seconds", "3", "--gain", "20", "-o", "loud.wav", "--stems", "s"}, in(dir));
    ASSERT_EQ(r.status, 0) << r.err;
    uint64_t clipped = 0;
    for (int j = 1; j <= 3; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "/s/channel%02d.wav", j);
        for (const StereoFrame f : decode_frames(read_file(dir + name), HEADER))
            clipped += f.left == 32767 || f.left == -32768 || f.right == 32767 || f.right == -32768;
    }
    ASSERT_GT(clipped, 0u);
    EXPECT_TRUE(contains(r.err, "warning: the gain clipped " + std::to_string(clipped) + " frames of the stems"))
        << r.err;
    EXPECT_FALSE(contains(level_line_in(r.err), " 0.0 % of frames at the clamp")) << r.err;
}

TEST(SongtoolGainOption, NormalizePutsThePeakAtMinusOneDb) {
    const std::string dir = fresh_folder("normalize");
    const struct {
        std::string song;
        std::vector<std::string> extra;
    } cases[] = {
        {fixture("mix.song"), {"--seconds", "3"}},
        {fixture("mix.song"), {"--seconds", "3", "--start", "1", "--solo", "2"}},
        {"", {"--seconds", "20"}},  // the built-in song, which reaches the clamp
        {fixture("short.song"), {"--to-end"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"render", "-o", "n.wav", "--normalize", "--stems", "stems"};
        if (!c.song.empty()) args.insert(args.begin() + 1, c.song);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const std::string what = args_text(args);
        RunResult r = run_songtool(args, in(dir));
        ASSERT_EQ(r.status, 0) << what << r.err;
        const auto frames = decode_frames(read_file(dir + "/n.wav"), HEADER);
        int peak = 0;
        for (const StereoFrame f : frames) peak = std::max({peak, std::abs(int{f.left}), std::abs(int{f.right})});
        EXPECT_NEAR(20 * std::log10(peak / 32768.0), -1.0, 0.01) << what;
        EXPECT_TRUE(contains(r.err, "level: peak -1.0 dBFS")) << what << r.err;
        EXPECT_TRUE(contains(r.err, "normalizing: peak ")) << what << r.err;
        // mix.wav is the main output, through the same gain.
        expect_same_bytes(read_file(dir + "/stems/mix.wav"), read_file(dir + "/n.wav"), dir, what);
    }
    // A silent render is left as it is, with a warning.
    RunResult silent = run_songtool(
        {"render", fixture("mix.song"), "--solo", "7", "--frames", "100", "--normalize", "-o", "-"}, in(dir));
    EXPECT_EQ(silent.status, 0);
    EXPECT_EQ(silent.out, std::string(400, '\0'));
    EXPECT_TRUE(contains(silent.err, "--normalize: the render is silent")) << silent.err;
}

TEST(SongtoolFormats, FailedCompressedRenderLeavesNothing) {
    // A file size limit stands for a full disk: the encoder's writes fail,
    // the message names the file, and neither the old file nor a new one
    // or a temporary one is left changed.
    const std::string dir = fresh_folder("formats_full");
    // The whole render is 103 kB as Opus: the limit is well below.
    for (const char *name : {"old.flac", "old.ogg", "old.opus", "old.mp3"}) write_file(dir + "/" + name, OLD);
    for (const char *name :
         {"old.flac", "old.ogg", "old.opus", "old.mp3", "new.flac", "new.ogg", "new.opus", "new.mp3"}) {
        RunSetup limited = in(dir);
        limited.file_size_limit = 50000;
        RunResult r = run_songtool({"render", fixture("mix.song"), "-o", name}, limited);
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_TRUE(contains(r.err, std::string("cannot write ") + name + ": File too large")) << name << r.err;
        EXPECT_FALSE(contains(r.err, "level:")) << name;
    }
    EXPECT_EQ(folder_entries(dir), (std::vector<std::string>{"old.flac", "old.mp3", "old.ogg", "old.opus"}));
    for (const char *name : {"old.flac", "old.ogg", "old.opus", "old.mp3"})
        EXPECT_EQ(read_file(dir + "/" + name), OLD) << name;
}

// Whether the process holds a file of dir that has no name yet, or dir
// holds one under a temporary name.
bool writing_in(pid_t pid, const std::string &dir) {
    for (const std::string &name : folder_entries(dir))
        if (name.rfind(".songtool-", 0) == 0) return true;
    return holds_unnamed_file(pid, dir);
}

TEST(SongtoolFormats, StoppedCompressedRenderLeavesNothing) {
    // An hour of a song that loops, stopped once its output is being
    // written: by SIGINT (the handler cleans up) and SIGKILL (the file has
    // no name yet, or the handler never runs where it has one).
    for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
        const std::string dir = fresh_folder("formats_stopped");
        write_file(dir + "/old.flac", OLD);
        RunSetup setup = in(dir);
        bool seen = false;
        setup.while_running = [&](pid_t pid) {
            for (int i = 0; i < 20000 && !seen; ++i) {
                seen = writing_in(pid, dir);
                if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            kill(pid, sig);
        };
        RunResult r =
            run_songtool({"render", fixture("loop.song"), "-q", "--seconds", "3600", "-o", "old.flac"}, setup);
        EXPECT_TRUE(seen) << "signal " << sig;
        EXPECT_EQ(r.status, sig == SIGKILL ? 128 + SIGKILL : 1) << "signal " << sig << r.err;
        EXPECT_EQ(read_file(dir + "/old.flac"), OLD) << "signal " << sig;
        // Without files that have no name, SIGKILL leaves the temporary one.
        if (sig != SIGKILL || makes_unnamed_files(dir)) {
            EXPECT_EQ(folder_entries(dir), std::vector<std::string>{"old.flac"}) << "signal " << sig;
        }
    }
}

}  // namespace
