// Loads any bytes as a song and plays a little of it.
//
// Each input is loaded into two freshly started engines: through
// song_load_bytes (the path-independent core of song_load_file) and
// through song_load on a NUL-terminated copy. Both must store the same
// tables and find the same errors, and each report must be consistent.
// The first engine then renders whole blocks with synth_render, the second
// the same frames with the plain reference mixer in calls of another size,
// and the two streams must agree to the bit. Work per input is bounded: a
// few blocks of frames and a few hundred more sequencer steps, so a slow
// input is the loader's doing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/synth.hpp"
#include "song/song.hpp"

namespace {

constexpr int SAMPLE_RATE = 44100;
constexpr int RENDER_BLOCKS = 3;     // 12288 frames: two steps at 140 bpm, hundreds at fast tempos
constexpr int EXTRA_STEPS = 500;     // sequencer steps without mixing, to reach later song positions
constexpr int FRAME_LOW = -16384;    // the mixer's output range: half the 16-bit scale
constexpr int FRAME_HIGH = 16383;

void require(bool ok, const char *what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

// Sets e to the state just after synth_init, as a fresh start-up gives it,
// by copying one engine started once: drawing the noise table and
// allocating the large state again for every input would cost more than
// the rest of the run. Buffers keep their capacity between inputs.
void restart(SynthState &e) {
    static const std::unique_ptr<SynthState> started = [] {
        auto s = std::make_unique<SynthState>();
        synth_init(*s, SAMPLE_RATE);
        return s;
    }();
    e = *started;
}

int count_lines(const uint8_t *data, size_t size) {
    int lines = 1;
    for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
    return lines;
}

void check_report(const SongReport &r, int result, int lines) {
    // -1 only when the text could not even be copied (out of memory).
    require(result == r.errors || (result == -1 && r.errors > 0),
            "the result is the number of errors");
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
void check_loaded(const SynthState &s) {
    const int channels = channel_count(s);
    for (int j = 1; j <= channels; ++j) {
        const ChannelSlot &c = s.channels[j];
        require(c.inst_length >= 0, "instrument length is not negative");
        require(static_cast<size_t>(c.inst_length) <= c.inst_samples.size(),
                "instrument length fits its buffer");
        require(c.inst_samples.size() <= static_cast<size_t>(MAX_INSTRUMENT_SAMPLES) + 1,
                "instrument buffer within the limit");
        require(c.echo_buffer.empty() || c.echo_buffer.size() == static_cast<size_t>(s.echo_length),
                "echo buffer matches the final echo length");
    }
}

void check_same_tables(const SynthState &a, const SynthState &b) {
    require(a.samples_per_step == b.samples_per_step && a.echo_length == b.echo_length,
            "both loads set the same timing");
    require(std::memcmp(a.tracks, b.tracks, sizeof a.tracks) == 0, "both loads store the same tracks");
    require(std::memcmp(a.patterns, b.patterns, sizeof a.patterns) == 0,
            "both loads store the same patterns");
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &x = a.channels[j], &y = b.channels[j];
        require(x.inst_length == y.inst_length && x.inst_samples == y.inst_samples,
                "both loads render the same instruments");
        require(x.echo_buffer.size() == y.echo_buffer.size(), "both loads size the same echo lines");
        require(x.pan == y.pan && x.filter == y.filter && x.volume == y.volume,
                "both loads set the same channel settings");
    }
}

// After the same frames, the mixer and its reference leave the same state.
void check_same_playback(const SynthState &a, const SynthState &b) {
    require(a.sample_counter == b.sample_counter && a.step_countdown == b.step_countdown &&
                a.echo_pos == b.echo_pos,
            "both mixers count the same frames");
    for (int j = 0; j < CHANNEL_SLOTS; ++j) {
        const ChannelSlot &x = a.channels[j], &y = b.channels[j];
        require(x.phase == y.phase && x.increment == y.increment && x.slide == y.slide &&
                    x.filter_prev == y.filter_prev && x.volume == y.volume &&
                    x.echo_on == y.echo_on && x.track_pos == y.track_pos &&
                    x.pattern_pos == y.pattern_pos,
                "both mixers leave the same channel state");
        require(x.echo_buffer == y.echo_buffer, "both mixers leave the same echo lines");
    }
}

void check_frames(const std::vector<StereoFrame> &frames) {
    for (const StereoFrame &f : frames)
        require(f.left >= FRAME_LOW && f.left <= FRAME_HIGH && f.right >= FRAME_LOW &&
                    f.right <= FRAME_HIGH,
                "frame within the output range");
}

// Renders `blocks` blocks in calls of `chunk` frames; false when refused.
bool render(SynthState &s, std::vector<StereoFrame> &out, int blocks, int chunk, bool reference) {
    out.assign(static_cast<size_t>(blocks * BLOCK_FRAMES), StereoFrame{0, 0});
    int done = 0;
    const int total = static_cast<int>(out.size());
    while (done < total) {
        const int n = total - done < chunk ? total - done : chunk;
        StereoFrame *at = out.data() + done;
        const int r = reference ? synth_render_reference(s, at, n) : synth_render(s, at, n);
        if (r < 0) return false;
        done += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SynthState bytes_engine, text_engine;  // large: kept between inputs
    static std::vector<StereoFrame> fast, plain;
    const int lines = count_lines(data, size);
    const bool has_nul = std::memchr(data, 0, size) != nullptr;

    restart(bytes_engine);
    SongReport bytes_report;
    const int bytes_result = song_load_bytes(bytes_engine, reinterpret_cast<const char *>(data),
                                             size, &bytes_report);
    check_report(bytes_report, bytes_result, lines);
    if (has_nul) require(bytes_report.warnings > 0, "a NUL byte in the text is warned about");
    check_loaded(bytes_engine);

    std::vector<char> text(data, data + size);
    text.push_back('\0');
    restart(text_engine);
    SongReport text_report;
    const int text_result = song_load(text_engine, text.data(), &text_report);
    check_report(text_report, text_result, lines);
    check_loaded(text_engine);

    check_same_tables(bytes_engine, text_engine);
    require(bytes_result == text_result, "both loads find the same errors");

    // The reference mixer in calls of an odd size, so that state carried
    // from one call to the next is compared too; then both engines take
    // more steps without mixing, to reach later song positions, and play
    // one more block.
    const int chunk = 1 + static_cast<int>(size % 1531);
    const bool rendered = render(bytes_engine, fast, RENDER_BLOCKS, BLOCK_FRAMES, false);
    const bool rendered_plain = render(text_engine, plain, RENDER_BLOCKS, chunk, true);
    require(rendered == rendered_plain, "both mixers refuse the same songs");
    if (!rendered) return 0;
    for (int pass = 0; pass < 2; ++pass) {
        check_frames(fast);
        require(fast.size() == plain.size() &&
                    std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(StereoFrame)) == 0,
                "synth_render matches the reference mixer");
        check_same_playback(bytes_engine, text_engine);
        if (pass == 1) break;
        for (int i = 0; i < EXTRA_STEPS; ++i) {
            sequencer_step(bytes_engine);
            sequencer_step(text_engine);
        }
        require(render(bytes_engine, fast, 1, BLOCK_FRAMES, false) &&
                    render(text_engine, plain, 1, chunk, true),
                "render after the steps");
    }
    return 0;
}
