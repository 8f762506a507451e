// SPDX-License-Identifier: MIT
// Filter, volume and pan of one piece of a channel, and the clamp of the
// summed piece to 16-bit frames.
#include "lib/play/mix_kernels.hpp"
#include "lib/play/wrap.hpp"

MIX_VECTOR_CLONES
void mix_pan(const int32_t *__restrict x, int n, MixGains g, int32_t *__restrict left, int32_t *__restrict right) {
    for (int i = 0; i < n; ++i) {
        const int32_t t = wrap_mul(x[i], g.volume) >> 8;
        left[i] = wrap_add(left[i], wrap_mul(t, g.left) >> 8);
        right[i] = wrap_add(right[i], wrap_mul(t, g.right) >> 8);
    }
}

// One channel: the filter's chain is the loop's only dependency. For the
// handheld, and for a few filtered channels on the host, where a vector
// of lanes would be mostly empty.
#if MIX_LANES == 1

namespace {

// One loop: the handheld has registers enough for it, and a second pass
// over x would cost a load and a store per frame.
void filter_and_pan(const int32_t *__restrict x, int n, int32_t amount, int32_t &memory, MixGains g,
                    int32_t *__restrict left, int32_t *__restrict right) {
    const int32_t take = wrap_sub(255, amount);
    int32_t y = memory;
    for (int i = 0; i < n; ++i) {
        y = wrap_add(wrap_mul(y, amount) >> 8, wrap_mul(x[i], take) >> 8);
        const int32_t t = wrap_mul(y, g.volume) >> 8;
        left[i] = wrap_add(left[i], wrap_mul(t, g.left) >> 8);
        right[i] = wrap_add(right[i], wrap_mul(t, g.right) >> 8);
    }
    memory = y;
}

}  // namespace

void mix_filter_one(int32_t *x, int n, int32_t amount, int32_t &memory, MixGains g, int32_t *left, int32_t *right) {
    filter_and_pan(x, n, amount, memory, g, left, right);
}

void mix_filter_lanes(const int32_t *const *lines, int, int n, FilterLanes &f, int32_t *left, int32_t *right) {
    filter_and_pan(lines[0], n, f.amount[0], f.memory[0], f.gains[0], left, right);
}

#else

namespace {

// Eight lanes of 32 bits. Multiplies and adds are done unsigned (they wrap),
// shifts signed (arithmetic), as in wrap.hpp. Vectors are passed by
// reference only: by value, their calling convention would differ between
// the instruction-set clones.
typedef uint32_t Lanes __attribute__((vector_size(32)));
typedef int32_t SignedLanes __attribute__((vector_size(32)));
static_assert(MIX_FILTER_LANES == 16, "written for two vectors of eight lanes");

#define MIX_ALWAYS_INLINE __attribute__((always_inline)) inline

// Eight consecutive values in and out of memory at any int32_t address.
// As one vector access, not a memcpy into a vector variable: GCC splits
// that into two 16-byte stores which the vector's next 32-byte load
// cannot take from the store buffer, and waits for them.
typedef uint32_t UnalignedLanes __attribute__((vector_size(32), aligned(4), may_alias));
MIX_ALWAYS_INLINE void load_lanes(const int32_t *p, Lanes &v) { v = *reinterpret_cast<const UnalignedLanes *>(p); }
MIX_ALWAYS_INLINE void store_lanes(int32_t *p, const Lanes &v) { *reinterpret_cast<UnalignedLanes *>(p) = v; }

// out[f][k] = in[k][f]: rows of eight become columns, in three rounds of
// shuffles (pairs of 32 bits, pairs of 64 bits, halves of 128 bits).
MIX_ALWAYS_INLINE void transpose(const Lanes (&in)[8], Lanes (&out)[8]) {
    Lanes t[8], u[8];
#pragma GCC unroll 4
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(in[k], in[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(in[k], in[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
#pragma GCC unroll 2
    for (int k = 0; k < 8; k += 4) {
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            u[k + 2 * h] = __builtin_shufflevector(t[k + h], t[k + h + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[k + 2 * h + 1] = __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
#pragma GCC unroll 4
    for (int f = 0; f < 4; ++f) {
        out[f] = __builtin_shufflevector(u[f], u[f + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[f + 4] = __builtin_shufflevector(u[f], u[f + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// sums[f] = the sum of the lanes of v[f], as a tree: each round adds
// pairs of interleaved vectors, halving what is left to add, which takes
// 13 shuffles and a blend where a transpose and then the adds take 24
// shuffles (the shuffle units are what the filter loop waits for).
MIX_ALWAYS_INLINE void lane_sums(const Lanes (&v)[8], Lanes &sums) {
    // Round 1: w[p] holds v[2p] and v[2p+1] in alternate lanes, each lane
    // two of its vector's values added.
    Lanes w[4];
#pragma GCC unroll 4
    for (int p = 0; p < 4; ++p) {
        w[p] = __builtin_shufflevector(v[2 * p], v[2 * p + 1], 0, 8, 1, 9, 4, 12, 5, 13) +
            __builtin_shufflevector(v[2 * p], v[2 * p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    // Round 2: z[q] lane f holds the sum of the low (f < 4) or high half of
    // v[4q + f % 4].
    Lanes z[2];
#pragma GCC unroll 2
    for (int q = 0; q < 2; ++q) {
        z[q] = __builtin_shufflevector(w[2 * q], w[2 * q + 1], 0, 1, 8, 9, 4, 5, 12, 13) +
            __builtin_shufflevector(w[2 * q], w[2 * q + 1], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    // Round 3: the halves added across, z[0]'s in the low lanes, z[1]'s in
    // the high ones.
    sums = __builtin_shufflevector(z[0], z[1], 4, 5, 6, 7, 8, 9, 10, 11) +
        __builtin_shufflevector(z[0], z[1], 0, 1, 2, 3, 12, 13, 14, 15);
}

// One frame of every lane: filter, volume, pan. (a * b) >> 8 is written
// out in each lane.
struct LaneGains {
    Lanes keep, take, volume, on_left, on_right;
};

MIX_ALWAYS_INLINE void filter_frame(const LaneGains &g, const Lanes &in, Lanes &y, Lanes &l, Lanes &r) {
    y = (Lanes)((SignedLanes)(y * g.keep) >> 8) + (Lanes)((SignedLanes)(in * g.take) >> 8);
    const Lanes t = (Lanes)((SignedLanes)(y * g.volume) >> 8);
    l = (Lanes)((SignedLanes)(t * g.on_left) >> 8);
    r = (Lanes)((SignedLanes)(t * g.on_right) >> 8);
}

// V vectors of eight lanes (V * 8 channels) at once.
template <int V>
MIX_ALWAYS_INLINE void filter_vectors(const int32_t *const *lines, int n, FilterLanes &f, int32_t *left,
                                      int32_t *right) {
    constexpr auto vectors = static_cast<size_t>(V);
    LaneGains g[vectors];
    Lanes y[vectors];
    for (int v = 0; v < V; ++v) {
        for (int k = 0; k < 8; ++k) {
            const int lane = 8 * v + k;
            g[v].keep[k] = static_cast<uint32_t>(f.amount[lane]);
            g[v].take[k] = static_cast<uint32_t>(wrap_sub(255, f.amount[lane]));
            g[v].volume[k] = static_cast<uint32_t>(f.gains[lane].volume);
            g[v].on_left[k] = static_cast<uint32_t>(f.gains[lane].left);
            g[v].on_right[k] = static_cast<uint32_t>(f.gains[lane].right);
            y[v][k] = static_cast<uint32_t>(f.memory[lane]);
        }
    }
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes frames[vectors][8], l[8], r[8];
#pragma GCC unroll 2
        for (int v = 0; v < V; ++v) {
            Lanes rows[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) load_lanes(lines[8 * v + k] + i, rows[k]);
            transpose(rows, frames[v]);
        }
        // The vectors' chains alternate, so one's multiply runs while the
        // other's waits for its result.
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) {
            filter_frame(g[0], frames[0][t], y[0], l[t], r[t]);
#pragma GCC unroll 1
            for (int v = 1; v < V; ++v) {
                Lanes lv, rv;
                filter_frame(g[v], frames[v][t], y[v], lv, rv);
                l[t] += lv;
                r[t] += rv;
            }
        }
        Lanes sum_l, sum_r, had_l, had_r;
        lane_sums(l, sum_l);
        lane_sums(r, sum_r);
        load_lanes(left + i, had_l);
        load_lanes(right + i, had_r);
        had_l += sum_l;
        had_r += sum_r;
        store_lanes(left + i, had_l);
        store_lanes(right + i, had_r);
    }
    for (; i < n; ++i) {  // the last frames of a piece that is no multiple of eight
        uint32_t sum_l = 0, sum_r = 0;
        for (int v = 0; v < V; ++v) {
            Lanes in, l, r;
            for (int k = 0; k < 8; ++k) in[k] = static_cast<uint32_t>(lines[8 * v + k][i]);
            filter_frame(g[v], in, y[v], l, r);
            for (int k = 0; k < 8; ++k) {
                sum_l += l[k];
                sum_r += r[k];
            }
        }
        left[i] = wrap_add(left[i], static_cast<int32_t>(sum_l));
        right[i] = wrap_add(right[i], static_cast<int32_t>(sum_r));
    }
    for (int v = 0; v < V; ++v)
        for (int k = 0; k < 8; ++k) f.memory[8 * v + k] = static_cast<int32_t>(y[v][k]);
}

}  // namespace

// Each lane's filter depends on its previous frame, but the lanes do not
// depend on each other, so one vector carries eight chains at once, and two
// vectors keep the multiplier busy. Eight frames at a time, the lanes'
// input lines are turned into one vector per frame, and the frames'
// contributions back into one vector of eight frames' sums per side.
MIX_VECTOR_CLONES
void mix_filter_lanes(const int32_t *const *lines, int used, int n, FilterLanes &f, int32_t *left, int32_t *right) {
    if (used <= 8) {
        filter_vectors<1>(lines, n, f, left, right);
    } else {
        filter_vectors<2>(lines, n, f, left, right);
    }
}

namespace {

// One step of a channel's filter chain: c is the input's share,
// (x * (255 - amount)) >> 8.
int32_t filter_step(int32_t y, int32_t amount, int32_t c) { return wrap_add(wrap_mul(y, amount) >> 8, c); }

// Frames after which two filter memories that differ by up to 2^17 (far
// more than a channel's usual range) have almost surely met: the
// difference shrinks by amount / 256 a frame, plus some frames for the
// rounding. 0 when that takes too long (amounts near 256) or the amount
// lies outside 1..255.
constexpr int frames_to_meet_worked_out(int32_t amount) {
    constexpr int MOST = 40;
    if (amount <= 0 || amount >= 256) return 0;
    int frames = 8;
    for (int32_t d = 1 << 17; d > 0; d = (d * amount) >> 8)
        if (++frames > MOST) return 0;
    return frames;
}

// The same for every amount, worked out while compiling: the loop above
// is a chain of multiplies that would otherwise run once a piece.
struct MeetTable {
    uint8_t frames[256];
    constexpr MeetTable() : frames{} {
        for (int32_t a = 0; a < 256; ++a) frames[a] = static_cast<uint8_t>(frames_to_meet_worked_out(a));
    }
};
constexpr MeetTable MEET_TABLE;

int frames_to_meet(int32_t amount) { return amount > 0 && amount < 256 ? MEET_TABLE.frames[amount] : 0; }

// The chain of one channel split over eight stretches of m frames, one per
// lane: a chain's frames depend on each other, but not the stretches,
// once each knows the memory it starts from. Lane 0 starts from the true
// memory; every other lane from 0, `warm` frames before its stretch, and
// the filter (which forgets its memory geometrically) has then almost
// always reached the true value by the time the stretch begins. Each
// stretch is checked afterwards, in order: if the lane's value on the
// frame before it is the true one (the last of the stretch before), all
// of the stretch is right; if not, the stretch is worked out again one
// frame at a time from the true value, until it meets the lane's values.
// So the result is always exactly the serial chain's.
//
// m and warm are multiples of 8, so that the lanes' inputs and outputs
// move eight frames at a time, through the transpose, rather than one
// 32-bit value at a time (which cost more than the chain itself). The
// input's share, (x * take) >> 8, is taken on the way in.
MIX_ALWAYS_INLINE void split_chain(const int32_t *__restrict x, int n, int m, int32_t amount, int32_t take,
                                   int32_t memory, int warm, int32_t *__restrict y) {
    Lanes keep, share, v = {}, entry;
    for (int k = 0; k < 8; ++k) {
        keep[k] = static_cast<uint32_t>(amount);
        share[k] = static_cast<uint32_t>(take);
    }
    const auto inputs = [&](int from, bool first_lane, Lanes(&frames)[8]) {
        Lanes rows[8];
        for (int k = 0; k < 8; ++k) {
            if (k == 0 && !first_lane) {
                rows[0] = Lanes{};
                continue;
            }
            load_lanes(x + k * m + from, rows[k]);
            rows[k] = (Lanes)((SignedLanes)(rows[k] * share) >> 8);
        }
        transpose(rows, frames);
    };
    v[0] = static_cast<uint32_t>(memory);
    for (int t = -warm; t < 0; t += 8) {
        Lanes frames[8];
        inputs(t, false, frames);
        const uint32_t held = v[0];  // lane 0 waits for its stretch
#pragma GCC unroll 8
        for (int f = 0; f < 8; ++f) v = (Lanes)((SignedLanes)(v * keep) >> 8) + frames[f];
        v[0] = held;
    }
    entry = v;
    for (int t = 0; t < m; t += 8) {
        Lanes frames[8], outs[8], rows[8];
        inputs(t, true, frames);
#pragma GCC unroll 8
        for (int f = 0; f < 8; ++f) outs[f] = v = (Lanes)((SignedLanes)(v * keep) >> 8) + frames[f];
        transpose(outs, rows);
        for (int k = 0; k < 8; ++k) store_lanes(y + k * m + t, rows[k]);
    }
    const auto input = [&](int f) { return wrap_mul(x[f], take) >> 8; };
    for (int k = 1; k < 8; ++k) {
        int32_t prev = y[k * m - 1];
        if (static_cast<int32_t>(entry[k]) == prev) continue;
        for (int f = k * m; f < (k + 1) * m; ++f) {
            prev = filter_step(prev, amount, input(f));
            if (prev == y[f]) break;  // met the lane: the rest of the stretch is right
            y[f] = prev;
        }
    }
    int32_t prev = y[8 * m - 1];
    for (int f = 8 * m; f < n; ++f) y[f] = prev = filter_step(prev, amount, input(f));
}

}  // namespace

// One channel, two passes: the chain, then volume and pan in vectors. The
// chain alone is bound by its multiply, shift and add, one frame after the
// other; over a piece of some length it is split into eight stretches that
// run side by side (split_chain).
MIX_VECTOR_CLONES
void mix_filter_one(int32_t *__restrict x, int n, int32_t amount, int32_t &memory, MixGains g, int32_t *__restrict left,
                    int32_t *__restrict right) {
    constexpr int SPLIT_FROM = 256;  // frames
    const int32_t take = wrap_sub(255, amount);
    const int warm = n >= SPLIT_FROM && n <= MIX_PIECE_FRAMES ? (frames_to_meet(amount) + 7) & ~7 : 0;
    const int m = n / 64 * 8;  // frames per stretch, a multiple of 8
    if (warm > 0 && warm <= m) {
        int32_t y[MIX_PIECE_FRAMES];
        split_chain(x, n, m, amount, take, memory, warm, y);
        memory = y[n - 1];
        mix_pan(y, n, g, left, right);
        return;
    }
    int32_t y = memory;
    for (int i = 0; i < n; ++i) x[i] = y = filter_step(y, amount, wrap_mul(x[i], take) >> 8);
    memory = y;
    mix_pan(x, n, g, left, right);
}

#endif

MIX_VECTOR_CLONES
void mix_output(int32_t *__restrict left, int32_t *__restrict right, int n, int32_t bias_left, int32_t bias_right,
                StereoFrame *__restrict out) {
    for (int i = 0; i < n; ++i) {
        out[i] = {mix_clamp_and_scale(wrap_add(left[i], bias_left)),
                  mix_clamp_and_scale(wrap_add(right[i], bias_right))};
        left[i] = right[i] = 0;
    }
}
