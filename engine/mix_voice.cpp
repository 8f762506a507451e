// Reading a sounding voice over one piece, and feeding its echo line.
// Every frame depends on the previous one through the phase, but once the
// whole piece is known to stay inside the buffer the phase of each frame is
// a polynomial in the frame number, so on x86-64 with AVX2 eight frames are
// read at once (a gather); elsewhere the loop is scalar without end tests.
#include "engine/mix_kernels.hpp"
#include "engine/wrap.hpp"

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

// One sounding frame: the echo read plus the sample, and the echo feed.
template <bool ECHO_ON>
int32_t sound_frame(const int32_t *samples, int64_t phase, int32_t &echo) {
    const int32_t e = echo;
    const int32_t x = wrap_add(e, samples[sample_index(phase)]);
    echo = ECHO_ON ? x >> 2 : e >> 1;
    return x;
}

// The voice stays inside its buffer for the whole run (see stays_inside):
// no end test, and plain adds, since nothing can wrap. Unrolled: the
// frames' loads and stores then overlap better than in a tight loop.
template <bool ECHO_ON, bool SLIDE>
void run_inside(MixVoice &v, int32_t *__restrict echo, int32_t *__restrict x, int n) {
    const int32_t *__restrict samples = v.samples;
    int64_t phase = v.phase;
    int64_t increment = v.increment;
    const int64_t slide = v.slide;
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
        x[i] = sound_frame<ECHO_ON>(samples, phase, echo[i]);
        phase += increment;
        if (SLIDE) increment += slide;
    }
    v.phase = phase;
    v.increment = increment;
}

// The general case (the voice ends in this piece, or turns round, or moves
// by huge steps): the end test on every frame, with the per-frame mixer's
// wrapping adds.
template <bool ECHO_ON>
int run_checked(MixVoice &v, int32_t *echo, int32_t *x, int n) {
    int64_t phase = v.phase;
    int64_t increment = v.increment;
    const int64_t slide = v.slide;
    const int64_t limit = v.limit;
    for (int i = 0; i < n; ++i) {
        x[i] = sound_frame<ECHO_ON>(v.samples, phase, echo[i]);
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
// in-register permutes fetch faster than a gather.
constexpr int64_t WINDOW_INCREMENT = int64_t{2} << PHASE_FRAC_BITS;
constexpr int WINDOW = 16;

template <bool ECHO_ON, bool WINDOWED>
__attribute__((target("avx2"))) void run_gathered(const MixVoice &v, int32_t *echo, int32_t *x,
                                                   int n) {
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
    for (int i = 0; i < n; i += 8) {
        const __m256i index = _mm256_srli_epi32(phase, PHASE_FRAC_BITS);
        const uint32_t lane0 = static_cast<uint32_t>(_mm256_cvtsi256_si32(index));
        __m256i sample;
        if (WINDOWED) {
            // Lane 0 reads the lowest entry (the phase rises); the others
            // lie at most 15 entries above it.
            const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + lane0));
            const __m256i high =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + lane0 + 8));
            const __m256i offset = _mm256_sub_epi32(index, _mm256_set1_epi32(static_cast<int>(lane0)));
            const __m256i from_low = _mm256_permutevar8x32_epi32(low, offset);
            const __m256i from_high = _mm256_permutevar8x32_epi32(high, offset);
            // Select with and/andnot/or rather than _mm256_blendv_epi8: GCC 12
            // folds that byte blend into a "less than zero" test on char
            // lanes, which -funsigned-char (the ARM-like host build) makes
            // never true.
            const __m256i high_lane = _mm256_cmpgt_epi32(offset, seven);
            sample = _mm256_or_si256(_mm256_and_si256(high_lane, from_high),
                                     _mm256_andnot_si256(high_lane, from_low));
        } else {
            // Gathers do not train the hardware prefetcher: ask for the
            // samples a few cache lines ahead of this block's first one.
            const uint32_t ahead = lane0 + PREFETCH_AHEAD;
            __builtin_prefetch(base + (ahead < last ? ahead : last));
            sample = _mm256_i32gather_epi32(base, index, 4);
        }
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(echo + i));
        const __m256i sum = _mm256_add_epi32(e, sample);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + i), sum);
        const __m256i fed = ECHO_ON ? _mm256_srai_epi32(sum, 2) : _mm256_srai_epi32(e, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(echo + i), fed);
        phase = _mm256_add_epi32(phase, delta);
        delta = _mm256_add_epi32(delta, bend);
    }
}

// Runs the eight-frame loop over the whole eights of the piece when the
// phase rises and its span fits; returns the frames done (0 when it does
// not apply).
template <bool ECHO_ON>
int gathered_part(MixVoice &v, int32_t *echo, int32_t *x, int n) {
    const int eights = n & ~7;
    const int64_t last_inc = v.increment + v.slide * (n - 1);
    if (eights == 0 || v.increment < 0 || last_inc < 0 || !has_avx2()) return 0;
    const int64_t start = v.phase & ~((int64_t{1} << PHASE_FRAC_BITS) - 1);
    const int64_t end = phase_after(v, eights);
    if (end - start >= (int64_t{1} << 32)) return 0;
    // The window's entries must lie inside the buffer too.
    const bool slow = v.increment < WINDOW_INCREMENT && last_inc < WINDOW_INCREMENT &&
                      (end >> PHASE_FRAC_BITS) + WINDOW <= (v.limit >> PHASE_FRAC_BITS);
    if (slow) {
        run_gathered<ECHO_ON, true>(v, echo, x, eights);
    } else {
        run_gathered<ECHO_ON, false>(v, echo, x, eights);
    }
    v.phase = end;
    v.increment += v.slide * eights;
    return eights;
}

#else

template <bool ECHO_ON>
int gathered_part(MixVoice &, int32_t *, int32_t *, int) {
    return 0;
}

#endif

template <bool ECHO_ON>
int voice(MixVoice &v, int32_t *echo, int32_t *x, int n) {
    if (!stays_inside(v, n)) return run_checked<ECHO_ON>(v, echo, x, n);
    const int done = gathered_part<ECHO_ON>(v, echo, x, n);
    if (v.slide != 0) {
        run_inside<ECHO_ON, true>(v, echo + done, x + done, n - done);
    } else {
        run_inside<ECHO_ON, false>(v, echo + done, x + done, n - done);
    }
    return n;
}

}  // namespace

int mix_voice(MixVoice &v, bool echo_on, int32_t *echo, int32_t *x, int n) {
    return echo_on ? voice<true>(v, echo, x, n) : voice<false>(v, echo, x, n);
}
