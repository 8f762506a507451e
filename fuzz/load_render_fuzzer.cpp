// SPDX-License-Identifier: MIT
// Loads any bytes as a song and plays a little of it.
//
// Each input is loaded into two fresh songs: through song_load_bytes (the
// path-independent core of song_load_file) and through song_load on a
// NUL-terminated copy. Both must store the same tables and find the same
// errors, and each report must be consistent. A playback of the first song
// then renders whole blocks with synth_render, one of the second the same
// frames with the plain reference mixer in calls of another size, and the
// two streams must agree to the bit; a third playback, seeked past that
// frame and back to it, must be in the same state. Work per input is
// bounded: a few blocks of frames and a few hundred more sequencer steps,
// so a slow input is the loader's doing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/text/song.hpp"
#include "lib/play/playback.hpp"

namespace {

constexpr int RENDER_BLOCKS = 3;   // 12288 frames: two steps at 140 bpm, hundreds at fast tempos
constexpr int EXTRA_STEPS = 500;   // sequencer steps without mixing, to reach later song positions
constexpr int FRAME_LOW = -16384;  // the mixer's output range: half the 16-bit scale
constexpr int FRAME_HIGH = 16383;

void require(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Sets s to the state just after synth_init, as a fresh start-up gives it,
// by copying one song started once: drawing the noise table and
// allocating the large song again for every input would cost more than
// the rest of the run. Buffers keep their capacity between inputs.
void restart(SynthSong &s) {
    static const std::unique_ptr<SynthSong> started = [] {
        auto fresh = std::make_unique<SynthSong>();
        synth_init(*fresh, PLAYER_SAMPLE_RATE);
        return fresh;
    }();
    s = *started;
}

int count_lines(const uint8_t *data, size_t size) {
    int lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    return lines;
}

void check_report(const SongReport &r, int result, int lines) {
    // -1 only when the text could not even be copied (out of memory).
    require(result == r.errors || (result == -1 && r.errors > 0), "the result is the number of errors");
    int errors = 0, warnings = 0;
    for (const Diagnostic &d : r.entries) {
        require(d.severity == SEVERITY_ERROR || d.severity == SEVERITY_WARNING, "severity is known");
        require(d.line >= 0 && d.line <= lines, "diagnostic line lies in the text");
        require(!d.message.empty(), "diagnostic has a message");
        errors += d.severity == SEVERITY_ERROR;
        warnings += d.severity == SEVERITY_WARNING;
    }
    require(errors == r.errors && warnings == r.warnings, "report counts match its entries");
}

// What playback may rely on after any load.
void check_loaded(const SynthSong &s) {
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        const ChannelSetup &c = s.channels[j];
        require(c.inst_length >= 0, "instrument length is not negative");
        require(static_cast<size_t>(c.inst_length) <= c.inst_samples.size(), "instrument length fits its buffer");
        require(c.inst_samples.size() <= static_cast<size_t>(MAX_INSTRUMENT_SAMPLES) + 1,
                "instrument buffer within the limit");
    }
}

// A started playback has an echo line of the song's echo length for every
// listed channel with an instrument, and none for any other slot.
void check_started(const SynthPlayback &p) {
    const SynthSong &s = *p.song;
    const int channels = channel_count(s);
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const std::vector<int32_t> &echo = p.channels[j].echo_buffer;
        const bool wanted = j >= 1 && j <= channels && s.channels[j].has_instrument_line;
        require(echo.size() == (wanted ? static_cast<size_t>(s.echo_length) : 0),
                "echo lines for the listed channels with an instrument, of the echo length");
    }
}

void check_same_tables(const SynthSong &a, const SynthSong &b) {
    require(a.samples_per_step == b.samples_per_step && a.echo_length == b.echo_length,
            "both loads set the same timing");
    require(std::memcmp(a.tracks, b.tracks, sizeof a.tracks) == 0, "both loads store the same tracks");
    require(std::memcmp(a.patterns, b.patterns, sizeof a.patterns) == 0, "both loads store the same patterns");
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSetup &x = a.channels[j], &y = b.channels[j];
        require(x.inst_length == y.inst_length && x.inst_samples == y.inst_samples,
                "both loads render the same instruments");
        require(x.has_instrument_line == y.has_instrument_line && x.pan == y.pan && x.filter == y.filter,
                "both loads set the same channel settings");
    }
}

// Two playbacks at the same frame are in the same state.
void check_same_playback(const SynthPlayback &a, const SynthPlayback &b) {
    require(a.sample_counter == b.sample_counter && a.step_countdown == b.step_countdown && a.echo_pos == b.echo_pos,
            "both playbacks count the same frames");
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &x = a.channels[j], &y = b.channels[j];
        require(x.phase == y.phase && x.increment == y.increment && x.slide == y.slide &&
                    x.filter_prev == y.filter_prev && x.volume == y.volume && x.echo_on == y.echo_on &&
                    x.track_pos == y.track_pos && x.pattern_pos == y.pattern_pos,
                "both playbacks leave the same channel state");
        require(x.echo_buffer == y.echo_buffer, "both playbacks leave the same echo lines");
    }
}

void check_frames(const std::vector<StereoFrame> &frames) {
    for (const StereoFrame &f : frames)
        require(f.left >= FRAME_LOW && f.left <= FRAME_HIGH && f.right >= FRAME_LOW && f.right <= FRAME_HIGH,
                "frame within the output range");
}

// Renders `blocks` blocks in calls of `chunk` frames; false when refused.
bool render(SynthPlayback &p, std::vector<StereoFrame> &out, int blocks, int chunk, bool reference) {
    out.assign(static_cast<size_t>(blocks * BLOCK_FRAMES), StereoFrame{0, 0});
    int done = 0;
    const int total = static_cast<int>(out.size());
    while (done < total) {
        const int n = total - done < chunk ? total - done : chunk;
        StereoFrame *at = out.data() + done;
        const int r = reference ? synth_render_reference(p, at, n) : synth_render(p, at, n);
        if (r < 0) return false;
        done += n;
    }
    return true;
}

// A fresh playback of the song seeked past p's frame and back to it must
// be where p is.
void check_seek(const SynthPlayback &p, int chunk) {
    SynthPlayback seeked;
    require(playback_start(seeked, *p.song) == 0, "a second playback of the song starts");
    require(synth_seek(seeked, p.sample_counter + static_cast<uint64_t>(chunk)) == 0 &&
                synth_seek(seeked, p.sample_counter) == 0,
            "the playback seeks");
    check_same_playback(p, seeked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SynthSong bytes_song, text_song;  // large: kept between inputs
    static std::vector<StereoFrame> fast, plain;
    const int lines = count_lines(data, size);
    const bool has_nul = std::memchr(data, 0, size) != nullptr;

    restart(bytes_song);
    SongReport bytes_report;
    const int bytes_result = song_load_bytes(bytes_song, reinterpret_cast<const char *>(data), size, &bytes_report);
    check_report(bytes_report, bytes_result, lines);
    if (has_nul) require(bytes_report.warnings > 0, "a NUL byte in the text is warned about");
    check_loaded(bytes_song);

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    restart(text_song);
    SongReport text_report;
    const int text_result = song_load(text_song, text.data(), &text_report);
    check_report(text_report, text_result, lines);
    check_loaded(text_song);

    check_same_tables(bytes_song, text_song);
    require(bytes_result == text_result, "both loads find the same errors");

    SynthPlayback fast_play, plain_play;
    const bool started = playback_start(fast_play, bytes_song) == 0;
    require(started == synth_can_render(bytes_song), "a playback starts when the song can be played");
    require((playback_start(plain_play, text_song) == 0) == started, "both songs start the same");
    if (started) {
        check_started(fast_play);
        check_started(plain_play);
        check_same_playback(fast_play, plain_play);
    }

    // The reference mixer in calls of an odd size, so that state carried
    // from one call to the next is compared too; then both playbacks take
    // more steps without mixing, to reach later song positions, and play
    // one more block. A playback that did not start refuses to render.
    const int chunk = 1 + static_cast<int>(size % 1531);
    const bool rendered = render(fast_play, fast, RENDER_BLOCKS, BLOCK_FRAMES, false);
    const bool rendered_plain = render(plain_play, plain, RENDER_BLOCKS, chunk, true);
    require(rendered == started && rendered_plain == started, "only a started playback renders");
    if (!started) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        check_frames(fast);
        require(fast.size() == plain.size() &&
                    std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(StereoFrame)) == 0,
                "synth_render matches the reference mixer");
        check_same_playback(fast_play, plain_play);
        if (pass == 1) break;
        check_seek(fast_play, chunk);
        for (int i = 0; i < EXTRA_STEPS; ++i) {
            sequencer_step(fast_play);
            sequencer_step(plain_play);
        }
        require(render(fast_play, fast, 1, BLOCK_FRAMES, false) && render(plain_play, plain, 1, chunk, true),
                "render after the steps");
    }
    return 0;
}
