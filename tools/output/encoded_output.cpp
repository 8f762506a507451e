// SPDX-License-Identifier: MIT
#include "tools/output/encoded_output.hpp"

#include "tools/cli/console.hpp"
#include "tools/cli/status.hpp"

#ifdef SONGTOOL_HAVE_SNDFILE

#include <cerrno>
#include <cstring>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How each format is encoded. FLAC is lossless at libsndfile's default
// compression. Vorbis and MP3 at libsndfile's compression level 0.4:
// Vorbis quality 6 (nominally 192 kbit/s; the built-in song comes out at
// 210 kbit/s) and MP3 at a constant 192 kbit/s. Opus, resampled to 48000
// Hz, at level 0.7: variable, the built-in song at 163 kbit/s, where
// Opus's own default gives 120 and 0.4 gives 314. The resampler's floats
// go to the encoder as they are: not rounded to 16 bits a second time, nor
// clipped where the resampling lifts a peak past full scale.
//
// The lossy formats are written from floats: libsndfile 1.2.0 (Debian 12)
// garbles stereo MP3 written with sf_writef_short (full-scale noise, even
// where the song is silent), while its float and int writes are clean.
// FLAC takes the 16-bit samples as they are, and stays lossless.
struct Encoding {
    int sf_format;
    double level;      // SFC_SET_COMPRESSION_LEVEL, or DEFAULT_LEVEL
    int bitrate_mode;  // SFC_SET_BITRATE_MODE, or DEFAULT_MODE
    bool lossy;        // written from floats, not from 16-bit samples
    bool resampled;    // written at RESAMPLED_RATE, not PLAYER_SAMPLE_RATE
};

constexpr double DEFAULT_LEVEL = -1;
constexpr int DEFAULT_MODE = -1;
constexpr double LOSSY_LEVEL = 0.4;
constexpr double OPUS_LEVEL = 0.7;

constexpr float SAMPLE_SCALE = 1.0f / 32768;  // a 16-bit sample as a float, -1..1

// No default: a new format is a warning here until it is given a case.
Encoding encoding_of(OutputFormat f) {
    switch (f) {
    case FORMAT_FLAC: return {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, DEFAULT_LEVEL, DEFAULT_MODE, false, false};
    case FORMAT_VORBIS: return {SF_FORMAT_OGG | SF_FORMAT_VORBIS, LOSSY_LEVEL, DEFAULT_MODE, true, false};
    case FORMAT_OPUS: return {SF_FORMAT_OGG | SF_FORMAT_OPUS, OPUS_LEVEL, DEFAULT_MODE, true, true};
    case FORMAT_MP3:
        return {SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, LOSSY_LEVEL, SF_BITRATE_MODE_CONSTANT, true, false};
    case FORMAT_AUTO:
    case FORMAT_UNKNOWN:
    case FORMAT_WAV:
    case FORMAT_RAW: break;
    }
    // Not written through libsndfile (format_is_encoded): format 0, which
    // sf_open_virtual refuses with a message.
    return {0, DEFAULT_LEVEL, DEFAULT_MODE, false, false};
}

EncodedOutput &state(void *user) { return *static_cast<EncodedOutput *>(user); }

// libsndfile's file operations, on the output's descriptor.
sf_count_t file_length(void *user) {
    struct stat st {};
    if (fstat(state(user).out->fd, &st) != 0) return -1;
    return st.st_size;
}

sf_count_t file_seek(sf_count_t offset, int whence, void *user) { return lseek(state(user).out->fd, offset, whence); }

sf_count_t file_read(void *data, sf_count_t count, void *user) {
    ssize_t done;
    do {
        done = read(state(user).out->fd, data, static_cast<size_t>(count));
    } while (done < 0 && errno == EINTR);
    return done < 0 ? 0 : done;
}

// All of count bytes, or as many as went before the first error, which is
// kept for the message.
sf_count_t file_write(const void *data, sf_count_t count, void *user) {
    EncodedOutput &e = state(user);
    const char *p = static_cast<const char *>(data);
    sf_count_t written = 0;
    while (written < count) {
        const ssize_t done = write(e.out->fd, p + written, static_cast<size_t>(count - written));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (e.write_error == 0) e.write_error = done < 0 ? errno : ENOSPC;
            break;
        }
        written += done;
    }
    return written;
}

sf_count_t file_tell(void *user) { return lseek(state(user).out->fd, 0, SEEK_CUR); }

// Read only: libsndfile takes it by a pointer that is not const.
const SF_VIRTUAL_IO FILE_IO = {file_length, file_seek, file_read, file_write, file_tell};

// Says what went wrong (the file's own error before the library's) and
// removes the unfinished file.
int fail(EncodedOutput &e, const char *library, const char *library_error) {
    if (e.write_error == EPIPE && e.out->direct)
        e.out->reader_gone = true;  // said by nobody, as with any output
    else if (e.write_error != 0)
        report_error("cannot write %s: %s", e.out->name.c_str(), std::strerror(e.write_error));
    else
        report_error("cannot write %s: %s: %s", e.out->name.c_str(), library, library_error);
    encoded_discard(e);
    return STATUS_SONG_OR_FILE;
}

int fail(EncodedOutput &e, const char *libsndfile_error) { return fail(e, "libsndfile", libsndfile_error); }

// The level first: libsndfile's MP3 encoder takes the bitrate mode only
// after it.
bool set_quality(SNDFILE *file, const Encoding &how) {
    int mode = how.bitrate_mode;
    double level = how.level;
    if (level != DEFAULT_LEVEL && sf_command(file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) != SF_TRUE)
        return false;
    return mode == DEFAULT_MODE || sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode) == SF_TRUE;
}

// The block in e.samples, n frames, encoded from floats (Vorbis, MP3).
sf_count_t write_floats(EncodedOutput &e, int n) {
    for (size_t i = 0; i < static_cast<size_t>(n) * 2; ++i)
        e.floats[i] = static_cast<float>(e.samples[i]) * SAMPLE_SCALE;
    return sf_writef_float(e.file, e.floats.data(), n);
}

// Everything the resampler makes of the block last fed, encoded.
int write_resampled(EncodedOutput &e) {
    for (;;) {
        const long n = resampler_step(e.resampler);
        if (n < 0) return fail(e, "libsamplerate", resampler_error(static_cast<int>(-n)));
        if (n == 0) return STATUS_OK;
        if (sf_writef_float(e.file, e.resampler.out.data(), n) != n || e.write_error != 0)
            return fail(e, sf_strerror(e.file));
    }
}

// The file's header records that the song was made at 44100 Hz.
bool start_resampling(EncodedOutput &e, int block_frames) {
    int rate = PLAYER_SAMPLE_RATE;
    if (sf_command(e.file, SFC_SET_ORIGINAL_SAMPLERATE, &rate, sizeof rate) != SF_TRUE) {
        fail(e, "the original sample rate cannot be set");
        return false;
    }
    const int error = resampler_start(e.resampler, block_frames);
    if (error != 0) {
        fail(e, "libsamplerate", resampler_error(error));
        return false;
    }
    return true;
}

}  // namespace

int encoded_open(EncodedOutput &e, OutputFile &out, OutputFormat format, int block_frames) {
    e.out = &out;
    e.write_error = 0;
    const Encoding how = encoding_of(format);
    SF_INFO info{};
    info.samplerate = how.resampled ? RESAMPLED_RATE : PLAYER_SAMPLE_RATE;
    info.channels = 2;
    info.format = how.sf_format;
    e.file = sf_open_virtual(const_cast<SF_VIRTUAL_IO *>(&FILE_IO), SFM_WRITE, &info, &e);
    if (!e.file) return fail(e, sf_strerror(nullptr));
    if (!set_quality(e.file, how)) return fail(e, "the encoder's quality cannot be set");
    if (how.resampled && !start_resampling(e, block_frames)) return STATUS_SONG_OR_FILE;
    const size_t block_samples = static_cast<size_t>(block_frames) * 2;
    e.samples.assign(block_samples, 0);
    e.floats.assign(how.lossy && !how.resampled ? block_samples : 0, 0.0f);
    return STATUS_OK;
}

int encoded_write(EncodedOutput &e, const StereoFrame *frames, int n) {
    for (int i = 0; i < n; ++i) {
        e.samples[static_cast<size_t>(i) * 2] = frames[i].left;
        e.samples[static_cast<size_t>(i) * 2 + 1] = frames[i].right;
    }
    if (e.resampler.state) {
        resampler_feed(e.resampler, e.samples.data(), n, false);
        return write_resampled(e);
    }
    const sf_count_t written = e.floats.empty() ? sf_writef_short(e.file, e.samples.data(), n) : write_floats(e, n);
    if (written != n || e.write_error != 0) return fail(e, sf_strerror(e.file));
    return STATUS_OK;
}

int encoded_finish(EncodedOutput &e) {
    // The converter's last frames, which it holds back until the input ends.
    if (e.resampler.state) {
        resampler_feed(e.resampler, e.samples.data(), 0, true);
        if (write_resampled(e) != STATUS_OK) return STATUS_SONG_OR_FILE;
        resampler_stop(e.resampler);
    }
    SNDFILE *file = e.file;
    e.file = nullptr;
    const int closed = sf_close(file);
    if (closed != 0 || e.write_error != 0) return fail(e, sf_error_number(closed));
    return STATUS_OK;
}

void encoded_discard(EncodedOutput &e) {
    resampler_stop(e.resampler);
    if (e.file) sf_close(e.file);
    e.file = nullptr;
    if (e.out) output_discard(*e.out);
}

#else  // a cross build for a target without libsndfile: WAV and raw only

int encoded_open(EncodedOutput &e, OutputFile &out, OutputFormat format, int) {
    e.out = &out;
    report_error("cannot write %s: this songtool was built without libsndfile, which writes %s", out.name.c_str(),
                 format_word(format));
    encoded_discard(e);
    return STATUS_SONG_OR_FILE;
}

int encoded_write(EncodedOutput &, const StereoFrame *, int) { return STATUS_SONG_OR_FILE; }
int encoded_finish(EncodedOutput &) { return STATUS_SONG_OR_FILE; }

void encoded_discard(EncodedOutput &e) {
    if (e.out) output_discard(*e.out);
}

#endif
