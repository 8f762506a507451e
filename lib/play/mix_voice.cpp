// SPDX-License-Identifier: MIT
// Reading a sounding voice over one piece, and feeding its echo line.
// Every frame depends on the previous one through the phase, but once the
// whole piece is known to stay inside the buffer the phase of each frame is
// a polynomial in the frame number, so on x86-64 with AVX2 eight frames are
// read at once (a gather); elsewhere the loop is scalar without end tests,
// on 32-bit phases relative to the piece's first entry. The frames go to a
// scratch line (for the filter) or straight into the sums, and a line known
// to be 0 with echo off is not touched at all. Without vectors, a voice
// that sounds a whole piece with the filter on is also filtered and panned
// in the same loop (mix_voice_filtered).
#include <cstddef>

#include "lib/play/mix_kernels.hpp"
#include "lib/play/wrap.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MIX_GATHER 1
#endif

namespace {

// Below these sizes a whole piece of phase arithmetic stays inside 63 bits:
// a phase below 2^51 (2^31 entries of 2^20 units), n * increment below
// 2^62, slide * n * (n - 1) / 2 below 2^61 for n <= 2048. An increment of
// 2^51 or more leaves any buffer in one frame, so only the checked loop
// ever needs it.
constexpr int64_t LARGE_INCREMENT = int64_t{1} << 51;
constexpr int64_t LARGE_SLIDE = int64_t{1} << 40;

size_t sample_index(int64_t phase) { return static_cast<size_t>(phase >> PHASE_FRAC_BITS); }

// Where the frames go: into x (OUT_X), or straight into the sums with the
// channel's volume and pan as mix_pan would add them (OUT_SUMS); `last`
// gets the last frame's x either way.
enum Output { OUT_X, OUT_SUMS };

struct Panning {
    MixGains g;
    int32_t *left;
    int32_t *right;
    int32_t last;
};

template <Output OUT>
void emit(int32_t *x, int i, int32_t value, Panning &pan) {
    if (OUT == OUT_X) {
        x[i] = value;
        return;
    }
    const int32_t t = wrap_mul(value, pan.g.volume) >> 8;
    pan.left[i] = wrap_add(pan.left[i], wrap_mul(t, pan.g.left) >> 8);
    pan.right[i] = wrap_add(pan.right[i], wrap_mul(t, pan.g.right) >> 8);
}

// One sounding frame: the echo read plus the sample, and the echo feed.
// FEED_NONE leaves the line, known to be 0 there, alone.
template <EchoFeed FEED>
int32_t sound_frame(const int32_t *samples, int64_t phase, int32_t &echo) {
    if (FEED == FEED_NONE) return samples[sample_index(phase)];
    const int32_t e = echo;
    const int32_t x = wrap_add(e, samples[sample_index(phase)]);
    echo = FEED == FEED_QUARTER ? x >> 2 : e >> 1;
    return x;
}

// The voice stays inside its buffer for the whole run (see stays_inside):
// no end test, and plain adds, since nothing can wrap. Unrolled: the
// frames' loads and stores then overlap better than in a tight loop.
template <EchoFeed FEED, bool SLIDE, Output OUT>
void run_inside(MixVoice &v, int32_t *__restrict echo, int32_t *__restrict x, int n, Panning &pan) {
    const int32_t *__restrict samples = v.samples;
    int64_t phase = v.phase;
    int64_t increment = v.increment;
    const int64_t slide = v.slide;
    Panning out = pan;  // a local copy: the stores to the sums cannot then touch it
    int32_t value = out.last;
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        value = sound_frame<FEED>(samples, phase, echo[i]);
        emit<OUT>(x, i, value, out);
        phase += increment;
        if (SLIDE) increment += slide;
    }
    pan.last = value;
    v.phase = phase;
    v.increment = increment;
}

// The general case (the voice ends in this piece, or turns round, or moves
// by huge steps): the end test on every frame, with the per-frame mixer's
// wrapping adds.
template <EchoFeed FEED>
int run_checked(MixVoice &v, int32_t *echo, int32_t *x, int n) {
    int64_t phase = v.phase;
    int64_t increment = v.increment;
    const int64_t slide = v.slide;
    const int64_t limit = v.limit;
    for (int i = 0; i < n; ++i) {
        x[i] = sound_frame<FEED>(v.samples, phase, echo[i]);
        const int64_t next = wrap_add64(phase, increment);
        increment = wrap_add64(increment, slide);
        if (next < 0 || next >= limit) {
            v.phase = SILENT;
            v.increment = increment;
            return i + 1;
        }
        phase = next;
    }
    v.phase = phase;
    v.increment = increment;
    return n;
}

// Frame i of the piece reads phase p(i) = p(0) + i * inc + slide * i(i-1)/2
// and uses increment inc + i * slide. When the increments of the first and
// the last frame have the same sign, all of them do (they change linearly),
// so the phase only rises or only falls and stays inside the buffer (one
// interval) exactly when the phase after the last frame, p(n), does.
int64_t phase_after(const MixVoice &v, int64_t frames) {
    return v.phase + v.increment * frames + v.slide * (frames * (frames - 1) / 2);
}

bool stays_inside(const MixVoice &v, int n) {
    const int64_t inc = v.increment, slide = v.slide;
    if (inc >= LARGE_INCREMENT || inc <= -LARGE_INCREMENT) return false;
    if (slide >= LARGE_SLIDE || slide <= -LARGE_SLIDE) return false;
    const int64_t last_inc = inc + slide * (n - 1);
    const bool rising = inc >= 0 && last_inc >= 0;
    const bool falling = inc <= 0 && last_inc <= 0;
    if (!rising && !falling) return false;
    const int64_t end = phase_after(v, n);
    return end >= 0 && end < v.limit;
}

// Whether the phase rises over n frames (from a voice inside its buffer)
// and spans less than 2^32 from the entry it starts in, so that 32-bit
// phases relative to that entry hold it exactly; `end` gets the phase
// after the n frames.
bool rises_within_32_bits(const MixVoice &v, int n, int64_t &end) {
    const int64_t last_inc = v.increment + v.slide * (n - 1);
    if (v.increment < 0 || last_inc < 0) return false;
    const int64_t start = v.phase & ~((int64_t{1} << PHASE_FRAC_BITS) - 1);
    end = phase_after(v, n);
    return end - start < (int64_t{1} << 32);
}

#ifdef MIX_GATHER

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// Eight frames at a time, for a voice inside its buffer whose phase rises
// by less than 2^32 over the run. Phases are taken relative to the entry
// the run starts in, so they fit in 32 bits, and advanced as a vector:
// lane l of block b holds the phase of frame 8b + l, which moves on to
// the next block by D(l) = 8 inc + slide (64 b + 8 l + 28), and D by
// 64 slide. All of it is exact modulo 2^32, and the true values lie below
// 2^32, so the lanes hold them exactly.
constexpr uint32_t PREFETCH_AHEAD = 128;  // samples: 8 cache lines

// A slow voice (under two entries a frame) reads eight frames' samples from
// at most sixteen consecutive entries, which two plain loads and two
// in-register permutes fetch faster than a gather; under one entry a frame,
// from at most eight, one load and one permute.
enum Reach {
    GATHER,     // any increment: a gather
    WINDOW_8,   // under 1 entry a frame: one load of eight entries
    WINDOW_16,  // under 2 entries a frame: two loads
};
constexpr int64_t ENTRY = int64_t{1} << PHASE_FRAC_BITS;
constexpr int WINDOW = 16;  // entries the window may read past the last frame's

template <EchoFeed FEED, Reach REACH, Output OUT>
__attribute__((target("avx2"))) void run_gathered(const MixVoice &v, int32_t *echo, int32_t *x, int n, Panning &pan) {
    const int32_t *base = v.samples + sample_index(v.phase);
    const uint32_t last = static_cast<uint32_t>((v.limit >> PHASE_FRAC_BITS) - 1 -
                                                (v.phase >> PHASE_FRAC_BITS));  // the buffer's last entry
    const uint32_t start = static_cast<uint32_t>(v.phase) & ((1u << PHASE_FRAC_BITS) - 1);
    const uint32_t inc = static_cast<uint32_t>(v.increment);
    const uint32_t slide = static_cast<uint32_t>(v.slide);
    alignas(32) uint32_t first[8], step[8];
    for (uint32_t l = 0; l < 8; ++l) {
        first[l] = start + l * inc + slide * (l * (l - 1) / 2);
        step[l] = 8 * inc + slide * (8 * l + 28);
    }
    __m256i phase = _mm256_load_si256(reinterpret_cast<const __m256i *>(first));
    __m256i delta = _mm256_load_si256(reinterpret_cast<const __m256i *>(step));
    const __m256i bend = _mm256_set1_epi32(static_cast<int>(64 * slide));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i volume = _mm256_set1_epi32(pan.g.volume);
    const __m256i on_left = _mm256_set1_epi32(pan.g.left);
    const __m256i on_right = _mm256_set1_epi32(pan.g.right);
    // Local copies: stores to the sums could otherwise touch `pan`, and
    // the pointers would be read again on every block.
    int32_t *const sum_left = pan.left;
    int32_t *const sum_right = pan.right;
    __m256i value = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 8) {
        const __m256i index = _mm256_srli_epi32(phase, PHASE_FRAC_BITS);
        const uint32_t lane0 = static_cast<uint32_t>(_mm256_cvtsi256_si32(index));
        __m256i sample;
        if (REACH != GATHER) {
            // Lane 0 reads the lowest entry (the phase rises); the others
            // lie at most 7 (WINDOW_8) or 15 entries above it.
            const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + lane0));
            const __m256i offset = _mm256_sub_epi32(index, _mm256_set1_epi32(static_cast<int>(lane0)));
            sample = _mm256_permutevar8x32_epi32(low, offset);
            if (REACH == WINDOW_16) {
                const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + lane0 + 8));
                const __m256i from_high = _mm256_permutevar8x32_epi32(high, offset);
                // Select with and/andnot/or rather than _mm256_blendv_epi8: GCC 12
                // folds that byte blend into a "less than zero" test on char
                // lanes, which -funsigned-char (the ARM-like host build) makes
                // never true.
                const __m256i high_lane = _mm256_cmpgt_epi32(offset, seven);
                sample =
                    _mm256_or_si256(_mm256_and_si256(high_lane, from_high), _mm256_andnot_si256(high_lane, sample));
            }
        } else {
            // Gathers do not train the hardware prefetcher: ask for the
            // samples a few cache lines ahead of this block's first one.
            const uint32_t ahead = lane0 + PREFETCH_AHEAD;
            __builtin_prefetch(base + (ahead < last ? ahead : last));
            sample = _mm256_i32gather_epi32(base, index, 4);
        }
        if (FEED == FEED_NONE) {
            value = sample;
        } else {
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(echo + i));
            value = _mm256_add_epi32(e, sample);
            const __m256i fed = FEED == FEED_QUARTER ? _mm256_srai_epi32(value, 2) : _mm256_srai_epi32(e, 1);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(echo + i), fed);
        }
        if (OUT == OUT_SUMS) {
            // mix_pan's arithmetic, eight frames at once.
            const __m256i t = _mm256_srai_epi32(_mm256_mullo_epi32(value, volume), 8);
            __m256i *l = reinterpret_cast<__m256i *>(sum_left + i);
            __m256i *r = reinterpret_cast<__m256i *>(sum_right + i);
            _mm256_storeu_si256(
                l, _mm256_add_epi32(_mm256_loadu_si256(l), _mm256_srai_epi32(_mm256_mullo_epi32(t, on_left), 8)));
            _mm256_storeu_si256(
                r, _mm256_add_epi32(_mm256_loadu_si256(r), _mm256_srai_epi32(_mm256_mullo_epi32(t, on_right), 8)));
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + i), value);
        }
        phase = _mm256_add_epi32(phase, delta);
        delta = _mm256_add_epi32(delta, bend);
    }
    pan.last = _mm256_extract_epi32(value, 7);
}

// Runs the eight-frame loop over the whole eights of the piece when the
// phase rises and its span fits; returns the frames done (0 when it does
// not apply).
template <EchoFeed FEED, Output OUT>
int gathered_part(MixVoice &v, int32_t *echo, int32_t *x, int n, Panning &pan) {
    const int eights = n & ~7;
    int64_t end = 0;
    if (eights == 0 || !has_avx2() || !rises_within_32_bits(v, eights, end)) return 0;
    // The window's entries must lie inside the buffer too. (The voice stays
    // inside for all n frames and rises, so its increments there lie
    // between the first frame's and the last's, both at least 0.)
    const int64_t last_inc = v.increment + v.slide * (n - 1);
    const int64_t fastest = v.increment > last_inc ? v.increment : last_inc;
    const bool room = (end >> PHASE_FRAC_BITS) + WINDOW <= (v.limit >> PHASE_FRAC_BITS);
    if (room && fastest < ENTRY) {
        run_gathered<FEED, WINDOW_8, OUT>(v, echo, x, eights, pan);
    } else if (room && fastest < 2 * ENTRY) {
        run_gathered<FEED, WINDOW_16, OUT>(v, echo, x, eights, pan);
    } else {
        run_gathered<FEED, GATHER, OUT>(v, echo, x, eights, pan);
    }
    v.phase = end;
    v.increment += v.slide * eights;
    return eights;
}

#else

// Without vectors (the handheld, wasm): the rising voice with its phase
// relative to the entry the piece starts in, as in the eight-frame loop,
// but one frame at a time in 32-bit scalars. On a 32-bit processor a
// 64-bit phase, increment and slide cost two instructions per add and
// six registers, which the loop cannot spare. Exact as argued there: the
// true relative phases lie in 0 .. 2^32 - 1 and the sums are exact modulo
// 2^32.
template <EchoFeed FEED, bool SLIDE, Output OUT>
void run_relative(const MixVoice &v, int32_t *__restrict echo, int32_t *__restrict x, int n, Panning &pan) {
    const int32_t *__restrict base = v.samples + sample_index(v.phase);
    uint32_t phase = static_cast<uint32_t>(v.phase) & ((1u << PHASE_FRAC_BITS) - 1);
    uint32_t inc = static_cast<uint32_t>(v.increment);
    const uint32_t slide = static_cast<uint32_t>(v.slide);
    Panning out = pan;  // a local copy: the stores to the sums cannot then touch it
    int32_t value = out.last;
    for (int i = 0; i < n; ++i) {
        const int32_t sample = base[phase >> PHASE_FRAC_BITS];
        if (FEED == FEED_NONE) {
            value = sample;
        } else {
            const int32_t e = echo[i];
            value = wrap_add(e, sample);
            echo[i] = FEED == FEED_QUARTER ? value >> 2 : e >> 1;
        }
        emit<OUT>(x, i, value, out);
        phase += inc;
        if (SLIDE) inc += slide;
    }
    pan.last = value;
}

// Runs the loop above over the whole piece when the phase rises and its
// span fits in 32 bits; returns the frames done (0 when it does not apply).
template <EchoFeed FEED, Output OUT>
int gathered_part(MixVoice &v, int32_t *echo, int32_t *x, int n, Panning &pan) {
    int64_t end = 0;
    if (!rises_within_32_bits(v, n, end)) return 0;
    if (v.slide != 0) {
        run_relative<FEED, true, OUT>(v, echo, x, n, pan);
    } else {
        run_relative<FEED, false, OUT>(v, echo, x, n, pan);
    }
    v.phase = end;
    v.increment += v.slide * n;
    return n;
}

#endif

#if MIX_LANES == 1

// The filter's constants over a piece, for run_filtered.
struct FilterRun {
    int32_t amount;
    int32_t take;  // 255 - amount (wrapping): the input's weight
    int32_t volume;
    int32_t right;  // pan; the left gain is 255 - pan
};

// A voice that sounds the whole piece with its filter on, on processors
// without vectors: voice, echo feed, filter, volume and pan in one loop,
// with no scratch line between them (which costs a store and a load per
// frame). The phase is relative and 32-bit, as in run_relative, from the
// entry `base`. ARM has fourteen registers for the loop, so it keeps no
// more values than that live: the right-hand sums are reached at a
// constant offset from the left ones (one pointer), the loop ends on a
// pointer compare, and the left gain is not held but worked out as
// 255 t - t * pan (exact modulo 2^32, as t * (255 - pan) is). Not inlined:
// inlined, the compiler splits `base` back into the buffer and an index,
// one more register.
template <EchoFeed FEED, bool SLIDE>
__attribute__((noinline)) int32_t run_filtered(const int32_t *__restrict base, uint32_t phase, uint32_t inc,
                                               uint32_t slide, int32_t *__restrict echo, int n, FilterRun f, int32_t y,
                                               int32_t *__restrict sums) {
    const int32_t amount = f.amount, take = f.take, volume = f.volume, on_right = f.right;
    int32_t *const end = sums + n;
    for (; sums != end; ++sums, ++echo) {
        const int32_t sample = base[phase >> PHASE_FRAC_BITS];
        int32_t x = sample;
        if (FEED != FEED_NONE) {
            const int32_t e = *echo;
            x = wrap_add(e, sample);
            *echo = FEED == FEED_QUARTER ? x >> 2 : e >> 1;
        }
        phase += inc;
        if (SLIDE) inc += slide;
        y = wrap_add(wrap_mul(y, amount) >> 8, wrap_mul(x, take) >> 8);
        const int32_t t = wrap_mul(y, volume) >> 8;
        const int32_t r = wrap_mul(t, on_right);
        sums[MIX_PIECE_FRAMES] = wrap_add(sums[MIX_PIECE_FRAMES], r >> 8);
        sums[0] = wrap_add(sums[0], wrap_sub(wrap_mul(t, 255), r) >> 8);
    }
    return y;
}

#if defined(__arm__) && !defined(__thumb__) && defined(__GNUC__)
#define MIX_ARM_FILTER_LOOP 1

// run_filtered<FEED_QUARTER, ...> in ARM assembly, sixteen frames a turn: the
// stress song's case (echo on, filter on, every channel). The compiler's
// loop needs fifteen registers with a slide, one more than ARM has, and
// spills two instructions a frame; unrolled, it spills more. Here the end
// waits on the stack, read once a turn, which leaves a register for the
// left gain where there is no slide: 21 and 23 instructions a frame, and
// the loop test once for sixteen frames, against 24 and 27 in C++. The C++
// loop stays the reference on every other processor. The first fields are
// in the order of the registers they are loaded into (r3 .. r12).
struct ArmFilterLoop {
    uint32_t phase;       // r3: relative to base, 20 fractional bits
    uint32_t inc;         // r4
    const int32_t *base;  // r5
    int32_t *echo;        // r6
    int32_t *sums;        // r7: left; right at +MIX_PIECE_FRAMES
    int32_t y;            // r8: filter memory
    int32_t amount;       // r9
    int32_t take;         // r10
    int32_t volume;       // r11
    int32_t right;        // r12: pan
    uint32_t slide;       // lr with a slide
    int32_t *end;         // sums + n, n >= 1: on the stack
    int32_t left;         // lr without a slide: 255 - pan
};
static_assert(sizeof(void *) == 4 && offsetof(ArmFilterLoop, slide) == 40 && offsetof(ArmFilterLoop, end) == 44 &&
              offsetof(ArmFilterLoop, left) == 48);
// The right sums' offset in bytes, written out in the assembly below.
static_assert(MIX_PIECE_FRAMES * 4 == 2048);

// One frame: sample and echo, echo feed, filter, volume, right then left
// sum; r0..r2 are scratch. LEFT leaves t times the left gain in r1. (mul's
// destination differs from its first source, as ARMv4 and ARMv5 need.)
#define MIX_ARM_FRAME(SLIDE_ADD, LEFT)                   \
    "mov r0, r3, lsr #20\n\t"      /* entry */           \
    "ldr r0, [r5, r0, lsl #2]\n\t" /* sample */          \
    "ldr r1, [r6]\n\t"             /* echo */            \
    "add r3, r3, r4\n\t"           /* phase += inc */    \
        SLIDE_ADD                                        \
    "add r0, r0, r1\n\t" /* x = echo + sample */         \
    "mov r1, r0, asr #2\n\t"                             \
    "str r1, [r6], #4\n\t" /* echo = x >> 2 */           \
    "mul r1, r0, r10\n\t"  /* x * take */                \
    "mul r0, r8, r9\n\t"   /* y * amount */              \
    "mov r0, r0, asr #8\n\t"                             \
    "add r8, r0, r1, asr #8\n\t" /* y */                 \
    "mul r0, r8, r11\n\t"                                \
    "mov r0, r0, asr #8\n\t" /* t = (y * volume) >> 8 */ \
    "mul r1, r0, r12\n\t"    /* t * pan */               \
    "ldr r2, [r7, #2048]\n\t"                            \
    "add r2, r2, r1, asr #8\n\t"                         \
    "str r2, [r7, #2048]\n\t" /* right */                \
        LEFT                                             \
    "ldr r2, [r7]\n\t"                                   \
    "add r2, r2, r1, asr #8\n\t"                         \
    "str r2, [r7], #4\n\t" /* left */

// The whole loop; returns the filter memory after the last frame. A count
// that is no multiple of sixteen starts inside the first turn, through the
// table of branches that `add pc` indexes (pc reads 8 bytes ahead, so the
// table follows one unused word).
#define MIX_ARM_LOOP(LOAD_LR, SLIDE_ADD, LEFT) \
    "push {r4-r11, lr}\n\t"                                                      \
    "ldr r1, [r0, #44]\n\t"                                                      \
    "push {r1}\n\t"                 /* end, at [sp] */                           \
    "ldm r0, {r3-r12}\n\t"                                                       \
    LOAD_LR                                                                      \
    "sub r0, r1, r7\n\t"                                                         \
    "and r0, r0, #60\n\t"           /* 4 (n % 16) */                             \
    "add pc, pc, r0\n\t"                                                         \
    "nop\n\t"                                                                    \
    "b 1f\n\t"                                                                   \
    "b 16f\n\t"                                                                  \
    "b 15f\n\t"                                                                  \
    "b 14f\n\t"                                                                  \
    "b 13f\n\t"                                                                  \
    "b 12f\n\t"                                                                  \
    "b 11f\n\t"                                                                  \
    "b 10f\n\t"                                                                  \
    "b 9f\n\t"                                                                   \
    "b 8f\n\t"                                                                   \
    "b 7f\n\t"                                                                   \
    "b 6f\n\t"                                                                   \
    "b 5f\n\t"                                                                   \
    "b 4f\n\t"                                                                   \
    "b 3f\n\t"                                                                   \
    "b 2f\n\t"                                                                   \
    "1:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "2:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "3:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "4:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "5:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "6:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "7:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "8:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "9:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                      \
    "10:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "11:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "12:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "13:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "14:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "15:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "16:\n\t" MIX_ARM_FRAME(SLIDE_ADD, LEFT)                                     \
    "ldr r0, [sp]\n\t"                                                           \
    "cmp r7, r0\n\t"                                                             \
    "bne 1b\n\t"                                                                 \
    "mov r0, r8\n\t"                                                             \
    "add sp, sp, #4\n\t"                                                         \
    "pop {r4-r11, pc}\n\t"

// With a slide, lr holds it and the left gain is worked out as
// 255 t - t * pan (exact modulo 2^32, as t * (255 - pan) is).
__attribute__((naked, noinline)) int32_t arm_filter_quarter_slide(const ArmFilterLoop *) {
    asm(MIX_ARM_LOOP("ldr lr, [r0, #40]\n\t", "add r4, r4, lr\n\t",
                     "rsb r0, r0, r0, lsl #8\n\t"
                     "sub r1, r0, r1\n\t"));
}

__attribute__((naked, noinline)) int32_t arm_filter_quarter(const ArmFilterLoop *) {
    asm(MIX_ARM_LOOP("ldr lr, [r0, #48]\n\t", "", "mul r1, r0, lr\n\t"));
}

#undef MIX_ARM_LOOP
#undef MIX_ARM_FRAME

#endif

template <EchoFeed FEED>
int32_t filtered_slid(const MixVoice &v, int32_t *echo, int n, FilterRun f, int32_t y, int32_t *sums) {
    const int32_t *base = v.samples + sample_index(v.phase);
    const uint32_t phase = static_cast<uint32_t>(v.phase) & ((1u << PHASE_FRAC_BITS) - 1);
    const auto inc = static_cast<uint32_t>(v.increment);
    const auto slide = static_cast<uint32_t>(v.slide);
#ifdef MIX_ARM_FILTER_LOOP
    if (FEED == FEED_QUARTER) {
        const ArmFilterLoop l{phase,
                              inc,
                              base,
                              echo,
                              sums,
                              y,
                              f.amount,
                              f.take,
                              f.volume,
                              f.right,
                              slide,
                              sums + n,
                              wrap_sub(255, f.right)};
        return slide != 0 ? arm_filter_quarter_slide(&l) : arm_filter_quarter(&l);
    }
#endif
    if (slide != 0) return run_filtered<FEED, true>(base, phase, inc, slide, echo, n, f, y, sums);
    return run_filtered<FEED, false>(base, phase, inc, 0, echo, n, f, y, sums);
}

#endif

template <EchoFeed FEED, Output OUT>
int voice(MixVoice &v, int32_t *echo, int32_t *x, int n, Panning &pan) {
    if (!stays_inside(v, n)) {
        const int sounded = run_checked<FEED>(v, echo, x, n);
        pan.last = x[sounded - 1];
        if (OUT == OUT_SUMS) mix_pan(x, sounded, pan.g, pan.left, pan.right);
        return sounded;
    }
    const int done = gathered_part<FEED, OUT>(v, echo, x, n, pan);
    int32_t *const rest_x = OUT == OUT_X ? x + done : x;
    Panning rest = pan;
    if (OUT != OUT_X) {
        rest.left += done;
        rest.right += done;
    }
    if (v.slide != 0) {
        run_inside<FEED, true, OUT>(v, echo + done, rest_x, n - done, rest);
    } else {
        run_inside<FEED, false, OUT>(v, echo + done, rest_x, n - done, rest);
    }
    pan.last = rest.last;
    return n;
}

template <Output OUT>
int voice_fed(MixVoice &v, EchoFeed feed, int32_t *echo, int32_t *x, int n, Panning &pan) {
    switch (feed) {
    case FEED_QUARTER: return voice<FEED_QUARTER, OUT>(v, echo, x, n, pan);
    case FEED_NONE: return voice<FEED_NONE, OUT>(v, echo, x, n, pan);
    case FEED_HALVE: break;
    }
    return voice<FEED_HALVE, OUT>(v, echo, x, n, pan);
}

}  // namespace

int mix_voice(MixVoice &v, EchoFeed feed, int32_t *echo, int32_t *x, int n) {
    Panning none{{0, 0, 0}, nullptr, nullptr, 0};
    return voice_fed<OUT_X>(v, feed, echo, x, n, none);
}

int mix_voice_pan(MixVoice &v, EchoFeed feed, int32_t *echo, int32_t *x, int n, MixGains g, int32_t *left,
                  int32_t *right, int32_t &last) {
    Panning pan{g, left, right, 0};
    const int sounded = voice_fed<OUT_SUMS>(v, feed, echo, x, n, pan);
    last = pan.last;
    return sounded;
}

#if MIX_LANES == 1

bool mix_voice_filtered(MixVoice &v, EchoFeed feed, int32_t *echo, int n, int32_t amount, int32_t &memory, MixGains g,
                        int32_t *sums) {
    // The conditions of stays_inside and of the relative loop at once:
    // with the phase rising it cannot fall below 0, so only the end needs a
    // look.
    const int64_t inc = v.increment, slide = v.slide;
    if (g.left != wrap_sub(255, g.right) || inc >= LARGE_INCREMENT) return false;
    if (slide >= LARGE_SLIDE || slide <= -LARGE_SLIDE) return false;
    int64_t end = 0;
    if (!rises_within_32_bits(v, n, end) || end >= v.limit) return false;
    const FilterRun f{amount, wrap_sub(255, amount), g.volume, g.right};
    switch (feed) {
    case FEED_QUARTER: memory = filtered_slid<FEED_QUARTER>(v, echo, n, f, memory, sums); break;
    case FEED_HALVE: memory = filtered_slid<FEED_HALVE>(v, echo, n, f, memory, sums); break;
    case FEED_NONE: memory = filtered_slid<FEED_NONE>(v, echo, n, f, memory, sums); break;
    }
    v.phase = end;
    v.increment += slide * n;
    return true;
}

#endif
