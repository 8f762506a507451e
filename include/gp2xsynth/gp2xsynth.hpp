// SPDX-License-Identifier: MIT
// gp2xsynth's C++ interface: a thin face over the C interface
// (gp2xsynth.h), header-only, so the library itself exports C alone.
//
//   gp2xsynth::Song song = gp2xsynth::Song::from_file("tune.txt");
//   for (const gp2xsynth::Diagnostic &d : song.diagnostics()) ...
//   gp2xsynth::Playback play(song);
//   std::vector<int16_t> samples = play.render(4096);  // left, right, left, ...
//
// Songs and playbacks own their handles and free them when they go; they
// move but do not copy. A playback borrows its song, which must outlive it.
// A failed call throws gp2xsynth::Error with the C status. C++17.
#ifndef GP2XSYNTH_HPP
#define GP2XSYNTH_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gp2xsynth/gp2xsynth.h"

namespace gp2xsynth {

// A status other than GP2XSYNTH_OK, as an exception.
class Error : public std::runtime_error {
public:
    Error(gp2xsynth_status status, const std::string &what) : std::runtime_error(what), status_(status) {}
    gp2xsynth_status status() const noexcept { return status_; }

private:
    gp2xsynth_status status_;
};

namespace detail {

inline const char *status_text(gp2xsynth_status status) {
    switch (status) {
    case GP2XSYNTH_ERROR_ARGUMENT: return "an argument is out of range";
    case GP2XSYNTH_ERROR_MEMORY: return "out of memory";
    case GP2XSYNTH_ERROR_FILE: return "the song file cannot be read";
    case GP2XSYNTH_ERROR_UNPLAYABLE: return "the song has no tempo, so it cannot be played";
    case GP2XSYNTH_ERROR_INTERNAL: return "an internal failure";
    case GP2XSYNTH_ERROR_RANGE: return "the frame is beyond the 24-hour ceiling";
    default: return "an unknown failure";
    }
}

inline void check(gp2xsynth_status status, const char *call) {
    if (status != GP2XSYNTH_OK) throw Error(status, std::string(call) + ": " + status_text(status));
}

struct SongFree {
    void operator()(gp2xsynth_song *s) const noexcept { gp2xsynth_song_free(s); }
};
struct PlaybackFree {
    void operator()(gp2xsynth_playback *p) const noexcept { gp2xsynth_playback_free(p); }
};

}  // namespace detail

// One problem the loader found.
struct Diagnostic {
    int line = 0;         // 1-based line of the song text; 0 = the whole file
    bool error = false;   // true: an error; false: a warning
    std::string message;  // English text
};

using Tempo = gp2xsynth_tempo;
using Length = gp2xsynth_length;
using Track = gp2xsynth_track;
using Block = gp2xsynth_block;
using Span = gp2xsynth_span;

inline std::string version() { return gp2xsynth_version(); }

// A loaded song, read-only.
class Song {
public:
    // A song text; its errors are in diagnostics(), it loads all the same.
    static Song from_text(std::string_view text) {
        gp2xsynth_song *s = nullptr;
        detail::check(gp2xsynth_song_load_text(text.data(), text.size(), &s), "gp2xsynth_song_load_text");
        return Song(s);
    }

    // A song file; one that cannot be read throws, with the reason.
    static Song from_file(const std::string &path) {
        gp2xsynth_song *s = nullptr;
        const gp2xsynth_status status = gp2xsynth_song_load_file(path.c_str(), &s);
        Song song(s);
        if (status == GP2XSYNTH_ERROR_FILE && s != nullptr) {
            const std::vector<Diagnostic> why = song.diagnostics();
            throw Error(status, why.empty() ? path + ": cannot be read" : why.front().message);
        }
        detail::check(status, "gp2xsynth_song_load_file");
        return song;
    }

    static Song builtin() { return from_text({gp2xsynth_builtin_song(), gp2xsynth_builtin_song_length()}); }

    int errors() const { return get<int32_t>(gp2xsynth_song_errors, "gp2xsynth_song_errors"); }
    int channels() const { return get<int32_t>(gp2xsynth_song_channels, "gp2xsynth_song_channels"); }
    Tempo tempo() const { return get<Tempo>(gp2xsynth_song_tempo, "gp2xsynth_song_tempo"); }
    int format() const { return get<int32_t>(gp2xsynth_song_format, "gp2xsynth_song_format"); }
    // The frame of step `step`, tempo changes included.
    uint64_t step_frame(uint64_t step) const {
        uint64_t frame = 0;
        detail::check(gp2xsynth_song_step_frame(song_.get(), step, &frame), "gp2xsynth_song_step_frame");
        return frame;
    }
    Length length() const { return get<Length>(gp2xsynth_song_length, "gp2xsynth_song_length"); }

    // Track number track, 1..channels().
    Track track(int track) const {
        Track t{};
        detail::check(gp2xsynth_song_track(song_.get(), track, &t), "gp2xsynth_song_track");
        return t;
    }

    // The default length; a song that ends is played to find it. It stops
    // at GP2XSYNTH_SEARCH_FRAMES, with capped 1 and full_end_frame when a
    // song that loops would play longer.
    Span default_length(int loops = GP2XSYNTH_DEFAULT_LOOPS,
                        uint64_t fade_frames = GP2XSYNTH_DEFAULT_FADE_FRAMES) const {
        Span span{};
        detail::check(gp2xsynth_song_default_length(song_.get(), loops, fade_frames, &span),
                      "gp2xsynth_song_default_length");
        return span;
    }

    // The facts as JSON text (gp2xsynth_song_facts_json); with the default
    // span, a song that ends is played to find it.
    std::string facts_json(bool with_default_span = true) const {
        std::string text(std::size_t{1} << 16, '\0');
        std::size_t length = 0;
        for (int pass = 0; pass < 2; ++pass) {
            detail::check(
                gp2xsynth_song_facts_json(song_.get(), with_default_span ? 1 : 0, &text[0], text.size(), &length),
                "gp2xsynth_song_facts_json");
            if (length < text.size()) break;
            text.assign(length + 1, '\0');
        }
        text.resize(length);
        return text;
    }

    // The pattern entries track number track plays in its first pass.
    std::vector<Block> blocks(int track) const {
        const Track t = this->track(track);
        std::vector<Block> all(static_cast<std::size_t>(t.blocks));
        for (int32_t i = 0; i < t.blocks; ++i)
            detail::check(gp2xsynth_song_track_block(song_.get(), track, i, &all[static_cast<std::size_t>(i)]),
                          "gp2xsynth_song_track_block");
        return all;
    }

    std::vector<Diagnostic> diagnostics() const {
        std::size_t count = 0;
        detail::check(gp2xsynth_song_diagnostic_count(song_.get(), &count), "gp2xsynth_song_diagnostic_count");
        std::vector<Diagnostic> all;
        all.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            gp2xsynth_diagnostic d{};
            detail::check(gp2xsynth_song_diagnostic(song_.get(), i, &d), "gp2xsynth_song_diagnostic");
            all.push_back({d.line, d.severity == GP2XSYNTH_SEVERITY_ERROR, d.message});
        }
        return all;
    }

    const gp2xsynth_song *handle() const noexcept { return song_.get(); }

private:
    explicit Song(gp2xsynth_song *s) : song_(s) {}

    template <typename T, typename Call>
    T get(Call call, const char *name) const {
        T value{};
        detail::check(call(song_.get(), &value), name);
        return value;
    }

    std::unique_ptr<gp2xsynth_song, detail::SongFree> song_;
};

// The span's fade on frames rendered frames, the song's frames first_frame, ...
inline void fade(const Span &span, uint64_t first_frame, int16_t *samples, std::size_t frames) {
    detail::check(gp2xsynth_fade(span.fade_start, span.fade_frames, first_frame, samples, frames), "gp2xsynth_fade");
}

// One play of a song, from its start, every channel mixed.
class Playback {
public:
    explicit Playback(const Song &song) {
        gp2xsynth_playback *p = nullptr;
        detail::check(gp2xsynth_playback_new(song.handle(), &p), "gp2xsynth_playback_new");
        playback_.reset(p);
    }

    // The next frames frames into samples, 2 * frames values.
    void render(int16_t *samples, std::size_t frames) {
        detail::check(gp2xsynth_playback_render(playback_.get(), samples, frames), "gp2xsynth_playback_render");
    }

    std::vector<int16_t> render(std::size_t frames) {
        std::vector<int16_t> samples(2 * frames);
        render(samples.data(), frames);
        return samples;
    }

    // To frame 0..GP2XSYNTH_MAX_FRAMES; beyond it throws Error with
    // GP2XSYNTH_ERROR_RANGE and leaves the playback where it was.
    void seek(uint64_t frame) {
        detail::check(gp2xsynth_playback_seek(playback_.get(), frame), "gp2xsynth_playback_seek");
    }

    uint64_t position() const {
        uint64_t frame = 0;
        detail::check(gp2xsynth_playback_position(playback_.get(), &frame), "gp2xsynth_playback_position");
        return frame;
    }

    // Bit j for channel j in the mix (GP2XSYNTH_ALL_CHANNELS: all).
    void set_mix_mask(uint32_t mask) {
        detail::check(gp2xsynth_playback_set_mix_mask(playback_.get(), mask), "gp2xsynth_playback_set_mix_mask");
    }

    uint32_t mix_mask() const {
        uint32_t mask = 0;
        detail::check(gp2xsynth_playback_mix_mask(playback_.get(), &mask), "gp2xsynth_playback_mix_mask");
        return mask;
    }

    gp2xsynth_playback *handle() noexcept { return playback_.get(); }

private:
    std::unique_ptr<gp2xsynth_playback, detail::PlaybackFree> playback_;
};

}  // namespace gp2xsynth

#endif  // GP2XSYNTH_HPP
