// SPDX-License-Identifier: MIT
// The fast mixer's inner loops. synth_render cuts each block into pieces
// that contain no sequencer step and no wrap of the echo index, and mixes
// one channel at a time over a piece: within a piece a channel's volume,
// pan, filter, echo switch and slide are constant, its echo samples lie at
// consecutive addresses, and its frames depend on no other channel, so
// each loop below can specialise on what is constant and keep the state in
// locals. The channels meet only in the piece's left and right sums, where
// wrapping 32-bit additions give the same result in any order.
//
// Every loop computes exactly what the per-frame mixer computes for the
// same frames (wrapping multiplies, arithmetic shifts); the tests compare
// the two bit for bit.
#pragma once

#include <cstdint>

#include "lib/play/playback.hpp"

// Frames per piece: large enough that the per-piece set-up of each
// channel costs little, small enough that a piece's sums and scratch stay
// close to the processor: 6 kB in the handheld's 16 kB first-level data
// cache, and on the host the sixteen filter lanes' 32 kB (512 measured
// clearly faster there than 1024 with the filter on, and the same without).
// At most 2048 keeps the phase arithmetic of a whole piece inside 63 bits
// (see mix_voice.cpp).
inline constexpr int MIX_PIECE_FRAMES = 512;
static_assert(MIX_PIECE_FRAMES >= 1 && MIX_PIECE_FRAMES <= 2048);

// On x86-64 the loops without a frame-to-frame dependency are built twice,
// for the baseline instruction set and for AVX2 (x86-64-v3), and the
// program picks one when it starts; the filter runs up to sixteen
// channels side by side in two vectors (up to four left over go alone),
// and the voice loop reads eight frames at once where the processor can
// gather (mix_voice.cpp). The handheld has no vector unit: one channel at
// a time.
// ThreadSanitizer cannot run the clones' resolvers, which run while the
// program is linked, before its runtime starts: no clones there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define MIX_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define MIX_VECTOR_CLONES
#endif
#if defined(__x86_64__)
#define MIX_LANES 16
#else
#define MIX_LANES 1
#endif
inline constexpr int MIX_FILTER_LANES = MIX_LANES;

// Channel gains, constant over a piece.
struct MixGains {
    int32_t volume;
    int32_t left;   // 255 - pan (wrapping)
    int32_t right;  // pan
};

// The sounding voice of one channel over one piece, copied in and out.
struct MixVoice {
    const int32_t *samples;  // inst_samples
    int64_t limit;           // inst_length << 20: the first phase past the end
    int64_t phase;           // 20 fractional bits; SILENT (< 0) = not sounding
    int64_t increment;       // 20 fractional bits
    int64_t slide;           // 20 fractional bits
};

// What a voice does with its echo line while it sounds.
enum EchoFeed {
    FEED_HALVE,    // echo off: x = echo + sample, the line's sample halved
    FEED_QUARTER,  // echo on: x = echo + sample, a quarter of x stored
    FEED_NONE,     // echo off and the line known to be all 0: x = sample, line untouched
};

// Reads the voice into x[i] = echo[i] + sample for the frames in which it
// sounds, from frame 0 of the piece, and feeds the echo line as `feed`
// says. Stops at the frame after which the voice falls silent; returns the
// number of frames it sounded (1..n) and leaves v.phase SILENT if it
// ended. Requires v.phase >= 0.
int mix_voice(MixVoice &v, EchoFeed feed, int32_t *echo, int32_t *x, int n);

// The same, but the frames go straight into the sums with volume and pan
// (as mix_pan adds them) instead of into x, which is only scratch here;
// `last` gets the x of the last frame it sounded.
int mix_voice_pan(MixVoice &v, EchoFeed feed, int32_t *echo, int32_t *x, int n, MixGains g, int32_t *left,
                  int32_t *right, int32_t &last);

#if MIX_LANES == 1
// A voice that sounds all n frames of the piece with the filter on, read,
// fed to its echo line as `feed` says, filtered with `amount` from and back
// into `memory`, and added with volume and pan to the sums: the left ones
// at sums[0..n-1], the right ones at sums[MIX_PIECE_FRAMES..] (Piece keeps
// them back to back). What mix_voice and then mix_filter_one do, in one
// loop, for gains whose left is 255 - right. Returns false, changing
// nothing, unless the voice stays inside its buffer on a rising phase
// whose span fits in 32 bits.
bool mix_voice_filtered(MixVoice &v, EchoFeed feed, int32_t *echo, int n, int32_t amount, int32_t &memory, MixGains g,
                        int32_t *sums);
#endif

// What some echo samples hold, for the silent-voice shortcuts and the
// channels' echo counts.
enum EchoContent {
    ECHO_ZERO,     // every sample is 0
    ECHO_SETTLED,  // every sample is 0 or -1: halving leaves them unchanged
    ECHO_MOVING,   // anything else
};

// The echo line of a silent voice: x[i] = echo[i], echo[i] halved.
// Returns what it stored.
EchoContent mix_echo_to_scratch(int32_t *echo, int32_t *x, int n);
EchoContent mix_classify_echo(const int32_t *echo, int n);

// The same for the first few samples only: a cheap guess at which tail
// loop to try first.
EchoContent mix_guess_echo(const int32_t *echo, int n);

// Whether every echo sample of the piece is 0 (the cheapest full check:
// a channel that never had its echo on keeps a line of zeros for ever).
bool mix_echo_is_zero(const int32_t *echo, int n);

// Silent voice, filter off, echo line moving: the echo tail is halved in
// place and mixed. Returns what it stored.
EchoContent mix_echo_tail(int32_t *echo, int n, MixGains g, int32_t *left, int32_t *right);

// Silent voice, filter off, echo line settled (0 or -1 everywhere in the
// piece): nothing changes in the line, and each -1 adds the same pair of
// values to the sums. Checks the samples as it goes; if one is neither 0
// nor -1 it takes its additions back and returns ECHO_MOVING; otherwise
// it returns ECHO_ZERO or ECHO_SETTLED for what the samples hold.
EchoContent mix_settled_tail(const int32_t *echo, int n, MixGains g, int32_t *left, int32_t *right);

// A silent voice's line that the echo counts know to be settled, for
// mix_settled_lines.
struct SettledLine {
    const int32_t *echo;  // the piece's samples: 0 or -1 each
    MixGains g;
};

// Several such lines at once, without checking them: each -1 adds its
// channel's pair to the sums, and up to eight lines (four on the handheld)
// share one pass over the sums (an idle channel then costs about one load
// per frame). Lines whose pair is (0, 0) are skipped.
void mix_settled_lines(const SettledLine *lines, int count, int n, int32_t *left, int32_t *right);

// Volume and pan of x, added to the sums.
void mix_pan(const int32_t *x, int n, MixGains g, int32_t *left, int32_t *right);

// Up to MIX_FILTER_LANES channels with the filter on, side by side: lane
// k's input is the line x[k][0..n-1]. Lanes from `used` on may be left
// out; an unused lane that is not has volume 0 and a line of zeros, so it
// adds nothing.
struct FilterLanes {
    int32_t amount[MIX_FILTER_LANES];  // filter, 1..255 nominally: weight of the last output
    int32_t memory[MIX_FILTER_LANES];  // filter_prev, in and out
    MixGains gains[MIX_FILTER_LANES];
};
// The one-pole low-pass of each lane, then its volume and pan into the sums.
void mix_filter_lanes(const int32_t *const *x, int used, int n, FilterLanes &f, int32_t *left, int32_t *right);

// The same for one channel on its own: x[0..n-1] filtered with `amount`,
// from and back into `memory`, then its volume and pan into the sums. x is
// scratch: the call leaves other values in it.
void mix_filter_one(int32_t *x, int n, int32_t amount, int32_t &memory, MixGains g, int32_t *left, int32_t *right);

// synth_render_masked for format 2 songs (mixer_moving.cpp), and for those
// with smooth instruments (mixer_smooth.cpp).
int synth_render_moving(SynthPlayback &pb, StereoFrame *out, int count, uint32_t mix_mask);
int synth_render_smooth(SynthPlayback &pb, StereoFrame *out, int count, uint32_t mix_mask);

// A channel whose gains move within the piece (format 2), in stages over
// its frames, each exactly what mix_channel_frame does in that stage:
// - a voice fading after "off" or moved in pitch by vibrato or arpeggio,
//   read into x[i] = echo[i] + its sample (times the falling gain), its
//   echo line fed or halved; returns the frames it sounded, 1..n, and
//   leaves the voice SILENT if it ended. Requires c.phase >= 0.
int mix_voice_moving(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n);
//   The same for a smooth voice, also with its gains still: read between
//   the entries of the level its advance picks.
int mix_voice_smooth(const ChannelSetup &setup, ChannelSlot &c, GainMotion &m, int32_t *echo, int32_t *x, int n);
// - then the one-pole low-pass of x (amount 0: none), from and back into
//   memory (filter_prev), and volume and pan into the sums while the
//   volume slides a little every frame (a channel not mixed adds 0: its
//   pan weights are taken as 0, and the slide moves on), in one loop; a
//   sweeping filter (m.filter_delta) moves its own amount, m.filter, too.
void mix_filter_pan_sliding(const int32_t *x, int n, int32_t amount, int32_t &memory, ChannelSlot &c, GainMotion &m,
                            int32_t pan, bool mixed, int32_t *left, int32_t *right);

// Adds the bias to the sums (wrapping), clamps them to +-131068 and scales
// them to 16-bit frames; leaves the sums at 0 for the next piece (cheaper
// here, while they are in the cache, than in a pass of their own).
void mix_output(int32_t *left, int32_t *right, int n, int32_t bias_left, int32_t bias_right, StereoFrame *out);
