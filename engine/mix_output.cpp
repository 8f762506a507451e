// Filter, volume and pan of one piece of a channel, and the clamp of the
// summed piece to 16-bit frames.
#include <cstring>

#include "engine/mix_kernels.hpp"
#include "engine/wrap.hpp"

MIX_VECTOR_CLONES
void mix_pan(const int32_t *__restrict x, int n, MixGains g, int32_t *__restrict left,
             int32_t *__restrict right) {
    for (int i = 0; i < n; ++i) {
        const int32_t t = wrap_mul(x[i], g.volume) >> 8;
        left[i] = wrap_add(left[i], wrap_mul(t, g.left) >> 8);
        right[i] = wrap_add(right[i], wrap_mul(t, g.right) >> 8);
    }
}

#if MIX_LANES == 1

namespace {

// One channel's filter output y for input x, as the per-frame mixer forms it.
int32_t low_pass(int32_t prev, int32_t x, int32_t amount) {
    return wrap_add(wrap_mul(prev, amount) >> 8, wrap_mul(x, wrap_sub(255, amount)) >> 8);
}

}  // namespace

// One channel: the filter's chain is the loop's only dependency.
void mix_filter_lanes(const int32_t *const *lines, int, int n, FilterLanes &f, int32_t *left,
                      int32_t *right) {
    const int32_t *x = lines[0];
    const MixGains g = f.gains[0];
    const int32_t amount = f.amount[0];
    int32_t y = f.memory[0];
    for (int i = 0; i < n; ++i) {
        y = low_pass(y, x[i], amount);
        const int32_t t = wrap_mul(y, g.volume) >> 8;
        left[i] = wrap_add(left[i], wrap_mul(t, g.left) >> 8);
        right[i] = wrap_add(right[i], wrap_mul(t, g.right) >> 8);
    }
    f.memory[0] = y;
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
            u[k + 2 * h + 1] =
                __builtin_shufflevector(t[k + h], t[k + h + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    }
#pragma GCC unroll 4
    for (int f = 0; f < 4; ++f) {
        out[f] = __builtin_shufflevector(u[f], u[f + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        out[f + 4] = __builtin_shufflevector(u[f], u[f + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// sums[f] = the sum of the lanes of v[f].
MIX_ALWAYS_INLINE void lane_sums(const Lanes (&v)[8], Lanes &sums) {
    Lanes columns[8];
    transpose(v, columns);
    sums = columns[0];
#pragma GCC unroll 7
    for (int k = 1; k < 8; ++k) sums += columns[k];
}

// One frame of every lane: filter, volume, pan. (a * b) >> 8 is written
// out in each lane.
struct LaneGains {
    Lanes keep, take, volume, on_left, on_right;
};

MIX_ALWAYS_INLINE void filter_frame(const LaneGains &g, const Lanes &in, Lanes &y, Lanes &l,
                                    Lanes &r) {
    y = (Lanes)((SignedLanes)(y * g.keep) >> 8) + (Lanes)((SignedLanes)(in * g.take) >> 8);
    const Lanes t = (Lanes)((SignedLanes)(y * g.volume) >> 8);
    l = (Lanes)((SignedLanes)(t * g.on_left) >> 8);
    r = (Lanes)((SignedLanes)(t * g.on_right) >> 8);
}

// V vectors of eight lanes (V * 8 channels) at once.
template <int V>
MIX_ALWAYS_INLINE void filter_vectors(const int32_t *const *lines, int n, FilterLanes &f,
                                      int32_t *left, int32_t *right) {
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
            for (int k = 0; k < 8; ++k) std::memcpy(&rows[k], lines[8 * v + k] + i, sizeof rows[k]);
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
        std::memcpy(&had_l, left + i, sizeof had_l);
        std::memcpy(&had_r, right + i, sizeof had_r);
        had_l += sum_l;
        had_r += sum_r;
        std::memcpy(left + i, &had_l, sizeof had_l);
        std::memcpy(right + i, &had_r, sizeof had_r);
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
void mix_filter_lanes(const int32_t *const *lines, int used, int n, FilterLanes &f,
                      int32_t *left, int32_t *right) {
    if (used <= 8) {
        filter_vectors<1>(lines, n, f, left, right);
    } else {
        filter_vectors<2>(lines, n, f, left, right);
    }
}

#endif

MIX_VECTOR_CLONES
void mix_output(const int32_t *__restrict left, const int32_t *__restrict right, int n,
                StereoFrame *__restrict out) {
    for (int i = 0; i < n; ++i) out[i] = {mix_clamp_and_scale(left[i]), mix_clamp_and_scale(right[i])};
}
