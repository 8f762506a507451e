// SPDX-License-Identifier: MIT
#include "tools/render/render.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/facts/timeline.hpp"
#include "tools/cli/console.hpp"
#include "tools/output/encoded_output.hpp"
#include "tools/render/gain.hpp"
#include "tools/cli/interrupt.hpp"
#include "tools/render/clamp_sources.hpp"
#include "tools/render/level_meter.hpp"
#include "tools/output/output.hpp"
#include "tools/cli/progress.hpp"
#include "tools/render/render_plan.hpp"
#include "tools/cli/song_source.hpp"
#include "tools/cli/status.hpp"
#include "tools/output/stems_commit.hpp"
#include "tools/output/temp_names.hpp"
#include "tools/cli/time_text.hpp"
#include "tools/output/wav.hpp"

namespace {

// Frames --start skips per seek, so that the progress line moves meanwhile.
constexpr uint64_t SEEK_STRIDE_FRAMES = PLAYER_SAMPLE_RATE;

struct Outputs {
    std::unique_ptr<OutputFile> main;
    OutputFormat main_format = FORMAT_WAV;
    EncodedOutput encoded;                             // the main output, when compressed
    std::unique_ptr<OutputFile> mix;                   // DIR/mix.wav with --stems
    std::unique_ptr<OutputFile> stems[CHANNEL_SLOTS];  // DIR/channelNN.wav
    char made_folder[PATH_MAX] = {};                   // the stems folder, when we created it
};

// Between the mixer and the outputs: the gain, and the level line's
// measuring of the main output.
struct Levels {
    Gain gain;
    LevelMeter meter;
    std::vector<uint8_t> at_clamp = std::vector<uint8_t>(BLOCK_FRAMES);  // per frame of a block
    bool peak_only = false;                                              // --normalize's first pass: nothing is written
    int peak = 0;                                                        // what that pass found
    uint64_t stems_clipped = 0;                                          // frames of the stems the gain clipped
    ClampBlocks clamp_blocks;  // the blocks whose mix met the clamp, for where it clips
};

// Everything the render loop needs, allocated before it starts.
struct Buffers {
    std::vector<StereoFrame> mix = std::vector<StereoFrame>(BLOCK_FRAMES);
    std::vector<StereoFrame> stem;
    std::vector<ChannelSums> taps;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(static_cast<size_t>(BLOCK_FRAMES) * FRAME_BYTES);
    Levels levels;
};

// --stems and a song whose sound never settles, or whose loops outlast
// the hour: an hour into every output, which is said before it is written.
void warn_disk_use(const MixPlan &m, const Console &con, const char *why) {
    const uint64_t per_file = SOUND_SEARCH_FRAMES * FRAME_BYTES;
    const uint64_t files = static_cast<uint64_t>(std::popcount(m.mixed)) + 2;  // stems, mix.wav, main output
    report_warning(con,
                   "%s writes an hour, %llu MB into each of its %llu outputs (%.1f GB in all); --seconds "
                   "sets a limit",
                   why, static_cast<unsigned long long>(per_file / 1000000), static_cast<unsigned long long>(files),
                   static_cast<double>(per_file * files) / 1e9);
}

void discard_all(Outputs &out) {
    encoded_discard(out.encoded);
    if (out.main) output_discard(*out.main);
    if (out.mix) output_discard(*out.mix);
    for (auto &stem : out.stems)
        if (stem) output_discard(*stem);
    if (out.made_folder[0] != '\0') {
        rmdir(out.made_folder);
        interrupt_forget_folder(out.made_folder);
        out.made_folder[0] = '\0';
    }
}

// After a write failed: nothing is left, and a pipe whose reader went
// away ends the program as SIGPIPE would.
int write_failed(Outputs &out) {
    bool reader_gone = out.main && out.main->reader_gone;
    if (out.mix) reader_gone = reader_gone || out.mix->reader_gone;
    for (const auto &stem : out.stems)
        if (stem) reader_gone = reader_gone || stem->reader_gone;
    discard_all(out);
    return reader_gone ? STATUS_BROKEN_PIPE : STATUS_SONG_OR_FILE;
}

int open_stems(const RenderOptions &o, const MixPlan &m, const FileId &input, Outputs &out) {
    const std::string folder = o.stems;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            report_error("cannot write the stems to %s: it is not a folder", folder.c_str());
            return STATUS_SONG_OR_FILE;
        }
    } else {
        if (folder.size() >= sizeof out.made_folder) {
            report_error("cannot create %s: %s", folder.c_str(), std::strerror(ENAMETOOLONG));
            return STATUS_SONG_OR_FILE;
        }
        std::memcpy(out.made_folder, folder.c_str(), folder.size() + 1);
        interrupt_remove_folder_on_signal(out.made_folder);
        if (mkdir(folder.c_str(), 0777) != 0) {
            report_error("cannot create the stems folder %s: %s", folder.c_str(), std::strerror(errno));
            interrupt_forget_folder(out.made_folder);
            out.made_folder[0] = '\0';
            return STATUS_SONG_OR_FILE;
        }
    }
    out.mix = std::make_unique<OutputFile>();
    if (output_open(*out.mix, (folder + "/" + MIX_FILE_NAME).c_str(), input) != STATUS_OK) return STATUS_SONG_OR_FILE;
    for (int j = 1; j < CHANNEL_SLOTS; ++j) {
        if (!(m.mixed & (uint32_t{1} << j))) continue;
        out.stems[j] = std::make_unique<OutputFile>();
        if (output_open(*out.stems[j], (folder + "/" + stem_file_name(j)).c_str(), input) != STATUS_OK)
            return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}

// libsndfile seeks back to finish a file, so the compressed formats go
// to files only.
int open_encoded(Outputs &out) {
    if (out.main->direct && !format_allows_pipes(out.main_format)) {
        report_error("cannot write %s: %s goes to a file only, not to a device or a FIFO", out.main->name.c_str(),
                     format_word(out.main_format));
        return STATUS_SONG_OR_FILE;
    }
    return encoded_open(out.encoded, *out.main, out.main_format, BLOCK_FRAMES);
}

std::string folder_part(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// What an earlier render that was killed left where these outputs go:
// temporary files beside each output, and beside the stems folder the
// remains of its exchange.
void remove_stale_files(const Outputs &out, const char *stems_folder) {
    std::vector<std::string> folders;
    const auto add = [&](const std::string &folder) {
        if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    if (!out.main->direct) add(folder_part(output_identity(*out.main)));
    std::string stems;
    if (stems_folder) {
        char *real = realpath(stems_folder, nullptr);
        if (real) stems = real;
        std::free(real);
        add(stems);
    }
    for (const std::string &folder : folders) remove_stale_temporaries(folder);
    if (!stems.empty() && stems != "/") remove_stale_temporaries(folder_part(stems), stems);
}

int open_outputs(const RenderOptions &o, const MixPlan &m, const LoadedSong &song, Outputs &out) {
    const std::string name = o.output ? o.output : default_output_name(o.song);
    out.main_format = output_format(name.c_str(), o.format);
    // The stems first: -o may name a file in the folder they create.
    if (o.stems && open_stems(o, m, song.id, out) != STATUS_OK) return STATUS_SONG_OR_FILE;
    out.main = std::make_unique<OutputFile>();
    const int opened = output_open(*out.main, name.c_str(), song.id);
    if (opened != STATUS_OK) return opened;
    if (format_is_encoded(out.main_format) && open_encoded(out) != STATUS_OK) return STATUS_SONG_OR_FILE;
    const std::string main_file = output_identity(*out.main);
    const OutputFile *clash = nullptr;
    if (out.mix && output_identity(*out.mix) == main_file) clash = out.mix.get();
    for (auto &stem : out.stems)
        if (stem && output_identity(*stem) == main_file) clash = stem.get();
    if (clash && !main_file.empty()) {
        report_error("%s is also one of the stems (%s); give -o another name", out.main->name.c_str(),
                     clash->name.c_str());
        return STATUS_USAGE;
    }
    remove_stale_files(out, o.stems);
    return STATUS_OK;
}

// A length worked out from the song (its loops, say) may not fit in a WAV
// file's 32-bit sizes; a length given is checked before the song is read.
int check_wav_size(const Outputs &out, const RenderOptions &o, const LoadedSong &song, const Span &span) {
    if (span.frames() <= WAV_MAX_FRAMES || (out.main_format != FORMAT_WAV && !o.stems)) return STATUS_OK;
    report_error(
        "render: %s lasts %s, %llu frames, which do not fit in a WAV file (at most %llu); use --format "
        "raw, --seconds or fewer --loops",
        song.name.c_str(), clock_text(span.frames()).c_str(), static_cast<unsigned long long>(span.frames()),
        static_cast<unsigned long long>(WAV_MAX_FRAMES));
    return STATUS_USAGE;
}

int write_headers(Outputs &out, uint64_t frames) {
    uint8_t header[WAV_HEADER_BYTES];
    wav_header(header, frames);
    if (out.main_format == FORMAT_WAV && output_write(*out.main, header, sizeof header) != STATUS_OK)
        return STATUS_SONG_OR_FILE;
    if (out.mix && output_write(*out.mix, header, sizeof header) != STATUS_OK) return STATUS_SONG_OR_FILE;
    for (auto &stem : out.stems)
        if (stem && output_write(*stem, header, sizeof header) != STATUS_OK) return STATUS_SONG_OR_FILE;
    return STATUS_OK;
}

int write_frames(OutputFile &f, const StereoFrame *frames, int n, Buffers &b) {
    encode_frames(frames, n, b.bytes.data());
    return output_write(f, b.bytes.data(), static_cast<size_t>(n) * FRAME_BYTES);
}

// One channel's contributions, clamped and scaled like the mix.
void stem_frames(const Buffers &b, int j, int n, StereoFrame *out) {
    for (int i = 0; i < n; ++i) {
        const ChannelSums &c = b.taps[static_cast<size_t>(i) * CHANNEL_SLOTS + static_cast<size_t>(j)];
        out[i] = {mix_clamp_and_scale(c.left), mix_clamp_and_scale(c.right)};
    }
}

// The mix through the gain, measured as the main output gets it.
void level_block(Levels &l, StereoFrame *mix, int n, uint64_t pos) {
    mark_clamped(mix, n, l.at_clamp.data());
    if (std::find(l.at_clamp.begin(), l.at_clamp.begin() + n, uint8_t{1}) != l.at_clamp.begin() + n)
        clamp_blocks_mark(l.clamp_blocks, pos);
    gain_apply(l.gain, mix, n, l.at_clamp.data());
    level_meter_add(l.meter, mix, n, l.at_clamp.data());
}

int write_main(Outputs &out, Buffers &b, int n) {
    if (out.encoded.file) return encoded_write(out.encoded, b.mix.data(), n);
    return write_frames(*out.main, b.mix.data(), n, b);
}

// Frames pos.. of the song, the mix in b.mix and the stems in b.taps,
// each faded and then given the gain alike.
int write_block(Outputs &out, Buffers &b, const Fade &fade, uint64_t pos, int n) {
    fade_frames(fade, pos, b.mix.data(), n);
    if (b.levels.peak_only) {
        b.levels.peak = std::max(b.levels.peak, frames_peak(b.mix.data(), n));
        return STATUS_OK;
    }
    level_block(b.levels, b.mix.data(), n, pos);
    if (write_main(out, b, n) != STATUS_OK) return STATUS_SONG_OR_FILE;
    if (out.mix && write_frames(*out.mix, b.mix.data(), n, b) != STATUS_OK) return STATUS_SONG_OR_FILE;
    for (int j = 1; j < CHANNEL_SLOTS; ++j) {
        if (!out.stems[j]) continue;
        stem_frames(b, j, n, b.stem.data());
        fade_frames(fade, pos, b.stem.data(), n);
        b.levels.stems_clipped += static_cast<uint64_t>(gain_apply(b.levels.gain, b.stem.data(), n, nullptr));
        if (write_frames(*out.stems[j], b.stem.data(), n, b) != STATUS_OK) return STATUS_SONG_OR_FILE;
    }
    return STATUS_OK;
}

// The render loop: 4096-frame blocks, nothing allocated.
int render_span(SynthPlayback &play, const Span &span, const MixPlan &m, Outputs &out, Buffers &b, Progress &p) {
    uint64_t pos = 0;
    // Frames before --start are played (the song's state depends on them)
    // but not written: the playback seeks past them.
    while (pos < span.start) {
        pos = std::min(span.start, pos + SEEK_STRIDE_FRAMES);
        synth_seek(play, pos);
        progress_update(p, pos);
    }
    ChannelSums *taps = b.taps.empty() ? nullptr : b.taps.data();
    while (pos < span.end) {
        const int n = static_cast<int>(std::min<uint64_t>(BLOCK_FRAMES, span.end - pos));
        // Stems need each channel's part of every frame, which only the
        // split mixer hands out; mute and solo alone are a mask.
        if (taps)
            synth_render_split(play, b.mix.data(), n, m.mixed, taps);
        else
            synth_render_masked(play, b.mix.data(), n, m.mixed);
        if (write_block(out, b, span.fade, pos, n) != STATUS_OK) return STATUS_SONG_OR_FILE;
        pos += static_cast<uint64_t>(n);
        progress_update(p, pos);
    }
    return STATUS_OK;
}

// Every output flushed first, then all committed with the signals held:
// the mix and stems as one set, the main output last, so that an interrupt
// never leaves a new main output beside old stems.
int finish_all(Outputs &out, const char *stems_folder) {
    if (out.encoded.file && encoded_finish(out.encoded) != STATUS_OK) return STATUS_SONG_OR_FILE;
    std::vector<OutputFile *> set;
    if (out.mix) set.push_back(out.mix.get());
    for (auto &stem : out.stems)
        if (stem) set.push_back(stem.get());
    if (output_flush(*out.main) != STATUS_OK) return STATUS_SONG_OR_FILE;
    for (OutputFile *f : set)
        if (output_flush(*f) != STATUS_OK) return STATUS_SONG_OR_FILE;
    SignalHold hold;
    signals_hold(hold);
    int status = STATUS_OK;
    if (!set.empty()) status = commit_stems(stems_folder, set.data(), static_cast<int>(set.size()));
    if (status == STATUS_OK) status = output_commit(*out.main);
    if (status == STATUS_OK) {
        interrupt_forget_folder(out.made_folder);
        out.made_folder[0] = '\0';  // kept: it holds the stems now
        interrupt_outputs_complete();
    }
    signals_release(hold);
    return status;
}

// Restores the signal handlers however the render ends.
struct GuardScope {
    GuardScope() { interrupt_guard_install(); }
    ~GuardScope() { interrupt_guard_remove(); }
    GuardScope(const GuardScope &) = delete;
    GuardScope &operator=(const GuardScope &) = delete;
};

// --normalize's first pass: the same span, played and measured but not
// written; the playback is then back at the song's start.
void find_normalize_gain(SynthPlayback &play, const Span &span, const MixPlan &m, Outputs &out, Buffers &b,
                         const RenderOptions &o, const Console &con) {
    Progress p;
    progress_begin(p, o.quiet, "finding the peak of " + out.main->name, span.end);
    b.levels.peak_only = true;
    render_span(play, span, m, out, b, p);  // writes nothing, so it cannot fail
    b.levels.peak_only = false;
    progress_clear(p);
    playback_restart(play);
    b.levels.gain = gain_for_peak(b.levels.peak);
    const std::string peak = peak_dbfs_text(b.levels.peak);
    if (!b.levels.gain.active)
        report_warning(con, "--normalize: the render is silent; it is written as it is");
    else if (b.levels.gain.db >= GAIN_LIMIT_DB)
        report_warning(con, "--normalize: the peak is %s dBFS; raised by the most allowed, %+.0f dB", peak.c_str(),
                       GAIN_LIMIT_DB);
    else
        report_note(con, "normalizing: peak %s dBFS, gain %+.2f dB", peak.c_str(), b.levels.gain.db);
}

void show_progress(void *progress, uint64_t frames) { progress_update(*static_cast<Progress *>(progress), frames); }

// The level line, and what the gain clipped in the stems.
void report_levels(Levels &l, const Console &con) {
    if (l.stems_clipped > 0)
        report_warning(con, "the gain clipped %llu frames of the stems",
                       static_cast<unsigned long long>(l.stems_clipped));
    report_note(con, "%s", level_line(l.meter).c_str());
}

int render_song(const RenderOptions &o, const LoadedSong &song, const Console &con) {
    if (!synth_can_render(*song.tables)) {
        report_cannot_play(song);
        return STATUS_SONG_OR_FILE;
    }
    SongTimeline t;
    song_timeline(*song.tables, song.report.info, t);
    const MixPlan m = plan_mix(o, t.channels, song, con);
    Buffers b;
    if (o.stems) {
        b.taps.resize(static_cast<size_t>(BLOCK_FRAMES) * CHANNEL_SLOTS);
        b.stem.resize(BLOCK_FRAMES);
    }
    // The outputs before the length: a --to-end search may take a while,
    // and an output that cannot be written should be said at once.
    Outputs out;
    const int opened = open_outputs(o, m, song, out);
    if (opened != STATUS_OK) {
        discard_all(out);
        return opened;
    }
    // --to-end asked for a search that may run an hour: said before it.
    if (o.stems && o.to_end && !o.length_given && t.ends)
        warn_disk_use(m, con, "--stems with --to-end and no --seconds: a song whose sound never dies away");
    Span span;
    if (plan_span(o, song, t, con, span) != STATUS_OK) {
        discard_all(out);
        return STATUS_SONG_OR_FILE;
    }
    if (o.stems && span.at_hour_limit && !o.to_end)
        warn_disk_use(m, con,
                      t.ends ? "--stems with a song whose sound never dies away"
                             : "--stems with a song whose loops and fade outlast the hour");
    const int fits = check_wav_size(out, o, song, span);
    if (fits != STATUS_OK) {
        discard_all(out);
        return fits;
    }
    if (write_headers(out, span.frames()) != STATUS_OK) return write_failed(out);
    // Started once a --to-end search has freed its own playback, so the
    // two echo line sets are never held at once.
    SynthPlayback play;
    if (playback_start(play, *song.tables) < 0) {
        report_cannot_play(song);
        discard_all(out);
        return STATUS_SONG_OR_FILE;
    }
    // The loudness costs about as much as the render itself; -q shows no line.
    if (!o.quiet && level_meter_start(b.levels.meter, BLOCK_FRAMES) != 0) {
        report_error("out of memory");
        discard_all(out);
        return STATUS_SONG_OR_FILE;
    }
    if (o.gain_given) b.levels.gain = gain_from_db(o.gain_db);
    const bool say_where = !o.quiet && clamp_blocks_begin(b.levels.clamp_blocks, span) == 0;
    if (o.normalize) find_normalize_gain(play, span, m, out, b, o, con);
    Progress p;
    progress_begin(p, o.quiet, "rendering " + out.main->name, span.end);
    const int status = render_span(play, span, m, out, b, p);
    progress_clear(p);
    if (status != STATUS_OK || finish_all(out, o.stems) != STATUS_OK) return write_failed(out);
    if (!out.main->direct)
        report_note(con, "wrote %s (%s, %llu frame%s)", out.main->name.c_str(), clock_text(span.frames()).c_str(),
                    static_cast<unsigned long long>(span.frames()), span.frames() == 1 ? "" : "s");
    const int stems = std::popcount(m.mixed);
    if (o.stems) report_note(con, "wrote the mix and %d stem%s to %s", stems, stems == 1 ? "" : "s", o.stems);
    if (say_where && b.levels.clamp_blocks.any) {
        Progress where;
        progress_begin(where, o.quiet, "finding where " + song.name + " clips", span.end);
        const SearchProgress shown{show_progress, &where};
        ClampSources sources;
        if (find_clamp_sources(*song.tables, b.levels.clamp_blocks, span, m.mixed, sources, &shown) == 0)
            b.levels.meter.clamp_where = clamp_sources_text(sources);
        progress_clear(where);
    }
    report_levels(b.levels, con);
    return STATUS_OK;
}

}  // namespace

int run_render(const RenderOptions &o) {
    const Console con{o.quiet};
    if (o.length_given && o.length > WAV_MAX_FRAMES &&
        (o.stems || output_format(o.output ? o.output : default_output_name(o.song).c_str(), o.format) == FORMAT_WAV)) {
        report_error("render: %llu frames do not fit in a WAV file (at most %llu); use --format raw",
                     static_cast<unsigned long long>(o.length), static_cast<unsigned long long>(WAV_MAX_FRAMES));
        return STATUS_USAGE;
    }
    const GuardScope guard;
    LoadedSong song;
    if (load_song(o.song, song) != STATUS_OK) return STATUS_SONG_OR_FILE;
    print_diagnostics(song, diagnostics_console(song, con));
    if (song.report.errors > 0) {
        report_error("%s has errors; nothing was rendered", song.name.c_str());
        return STATUS_SONG_OR_FILE;
    }
    RenderOptions resolved = o;
    if (resolve_start(resolved, song, "render") != STATUS_OK) return STATUS_USAGE;
    return render_song(resolved, song, con);
}
