// SPDX-License-Identifier: MIT
// The compressed main outputs (FLAC, Ogg Vorbis, Opus, MP3), encoded by
// libsndfile straight into an OutputFile's descriptor, so that they too
// appear only when complete and a failed render leaves nothing. Opus is
// resampled to 48000 Hz on the way.
#pragma once

#include <vector>

#include "tools/output/output.hpp"
#include "tools/output/output_format.hpp"
#include "tools/output/resampler.hpp"

typedef struct sf_private_tag SNDFILE;  // libsndfile's open file

struct EncodedOutput {
    SNDFILE *file = nullptr;
    OutputFile *out = nullptr;
    int write_error = 0;         // errno of the first write that failed
    std::vector<short> samples;  // one block, interleaved, for libsndfile
    std::vector<float> floats;   // Vorbis and MP3: the block as floats; empty otherwise
    Resampler resampler;         // Opus only: its state is null otherwise
};

// Starts encoding format (format_is_encoded) into out, a file that can
// seek (not a direct output), for blocks of up to block_frames. Returns 0,
// or 1 after a message, out discarded (also in a build without
// libsndfile, which is refused).
int encoded_open(EncodedOutput &e, OutputFile &out, OutputFormat format, int block_frames);
// Encodes n frames. Returns 0, or 1 after a message, out discarded.
int encoded_write(EncodedOutput &e, const StereoFrame *frames, int n);
// Ends the stream (libsndfile writes its last pages and headers); out can
// then be flushed and committed. Returns 0, or 1 after a message, out
// discarded.
int encoded_finish(EncodedOutput &e);
// After a failure elsewhere: drops the encoder. Safe to call more than once.
void encoded_discard(EncodedOutput &e);
