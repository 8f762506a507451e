// SPDX-License-Identifier: MIT
// Echo lines of silent voices. After a note has ended its echo halves on
// every pass through the line; positive samples reach 0 and negative ones
// -1, where halving (an arithmetic shift) no longer changes them. Most of
// a song's channel-frames are such tails, so they get loops of their own.
// None of these loops depends on the previous frame: the compiler can
// vectorise them.
#include "lib/play/mix_kernels.hpp"
#include "lib/play/wrap.hpp"

namespace {

// A channel's contribution to one side for a sample x, as the per-frame
// mixer forms it: volume, then the side's pan weight.
int32_t side(int32_t x, int32_t volume, int32_t weight) { return wrap_mul(wrap_mul(x, volume) >> 8, weight) >> 8; }

// The class of samples from two OR-ed summaries: of the samples, and of
// e ^ (e >> 31) of each (0 only for 0 and -1).
EchoContent content_of(uint32_t any, uint32_t unsettled) {
    if (any == 0) return ECHO_ZERO;
    return unsettled == 0 ? ECHO_SETTLED : ECHO_MOVING;
}

}  // namespace

MIX_VECTOR_CLONES
EchoContent mix_echo_to_scratch(int32_t *__restrict echo, int32_t *__restrict x, int n) {
    uint32_t any = 0, unsettled = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t e = echo[i];
        const int32_t h = e >> 1;
        x[i] = e;
        echo[i] = h;
        any |= static_cast<uint32_t>(h);
        unsettled |= static_cast<uint32_t>(h ^ (h >> 31));
    }
    return content_of(any, unsettled);
}

MIX_VECTOR_CLONES
EchoContent mix_classify_echo(const int32_t *__restrict echo, int n) {
    uint32_t any = 0;        // a bit set in some sample
    uint32_t unsettled = 0;  // some sample other than 0 and -1 (e ^ sign is 0 only for them)
    for (int i = 0; i < n; ++i) {
        const int32_t e = echo[i];
        any |= static_cast<uint32_t>(e);
        unsettled |= static_cast<uint32_t>(e ^ (e >> 31));
    }
    return content_of(any, unsettled);
}

MIX_VECTOR_CLONES
bool mix_echo_is_zero(const int32_t *__restrict echo, int n) {
    uint32_t any = 0;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i) any |= static_cast<uint32_t>(echo[i]);
    return any == 0;
}

EchoContent mix_guess_echo(const int32_t *echo, int n) {
    constexpr int LOOK = 16;  // enough to tell a settled tail from a moving one, nearly always
    return mix_classify_echo(echo, n < LOOK ? n : LOOK);
}

MIX_VECTOR_CLONES
EchoContent mix_echo_tail(int32_t *__restrict echo, int n, MixGains g, int32_t *__restrict left,
                          int32_t *__restrict right) {
    uint32_t any = 0, unsettled = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t e = echo[i];
        const int32_t h = e >> 1;
        echo[i] = h;
        any |= static_cast<uint32_t>(h);
        unsettled |= static_cast<uint32_t>(h ^ (h >> 31));
        left[i] = wrap_add(left[i], side(e, g.volume, g.left));
        right[i] = wrap_add(right[i], side(e, g.volume, g.right));
    }
    return content_of(any, unsettled);
}

MIX_VECTOR_CLONES
EchoContent mix_settled_tail(const int32_t *__restrict echo, int n, MixGains g, int32_t *__restrict left,
                             int32_t *__restrict right) {
    // A 0 adds nothing; a -1 adds the same pair each time. The samples are
    // all-zero or all-one bit patterns, so a mask selects the pair.
    const int32_t on_left = side(-1, g.volume, g.left);
    const int32_t on_right = side(-1, g.volume, g.right);
    uint32_t any = 0, unsettled = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t e = echo[i];
        any |= static_cast<uint32_t>(e);
        unsettled |= static_cast<uint32_t>(e ^ (e >> 31));
        left[i] = wrap_add(left[i], e & on_left);
        right[i] = wrap_add(right[i], e & on_right);
    }
    if (unsettled == 0) return content_of(any, 0);
    // Not settled after all: take the additions back (wrapping adds and
    // subtractions undo each other exactly).
    for (int i = 0; i < n; ++i) {
        left[i] = wrap_sub(left[i], echo[i] & on_left);
        right[i] = wrap_sub(right[i], echo[i] & on_right);
    }
    return ECHO_MOVING;
}

namespace {

// Lines per pass over the sums: eight on the host, whose vectors have
// registers for them; four on the handheld, which has few.
constexpr int SETTLED_GROUP = MIX_LANES == 1 ? 4 : 8;

struct SettledGroup {
    int count = 0;
    const int32_t *echo[SETTLED_GROUP];
    int32_t on_left[SETTLED_GROUP];
    int32_t on_right[SETTLED_GROUP];
};

// K lines (1..SETTLED_GROUP) into the sums. PLAIN: every pair is (-1, -1),
// so the samples are what each side gets, and their sum is added to both
// without masks. Built for each K, since a padded group costs a line's
// loads and adds for nothing (on the handheld as much as the line itself).
template <int K, bool PLAIN>
__attribute__((always_inline)) inline void add_lines(const SettledGroup &group, int n, int32_t *__restrict left,
                                                     int32_t *__restrict right) {
    // Line k of the group, or line 0 where the group has no line k (never read).
    constexpr auto at = [](int k) { return k < K ? k : 0; };
    const int32_t *__restrict a = group.echo[at(0)];
    const int32_t *__restrict b = group.echo[at(1)];
    const int32_t *__restrict c = group.echo[at(2)];
    const int32_t *__restrict d = group.echo[at(3)];
    const int32_t *__restrict e = group.echo[at(4 % SETTLED_GROUP)];
    const int32_t *__restrict f = group.echo[at(5 % SETTLED_GROUP)];
    const int32_t *__restrict g = group.echo[at(6 % SETTLED_GROUP)];
    const int32_t *__restrict h = group.echo[at(7 % SETTLED_GROUP)];
    int32_t on_l[8], on_r[8];
    for (int k = 0; k < 8; ++k) {
        on_l[k] = group.on_left[at(k % SETTLED_GROUP)];
        on_r[k] = group.on_right[at(k % SETTLED_GROUP)];
    }
    for (int i = 0; i < n; ++i) {
        int32_t l = 0, r = 0;
        const auto add = [&](int32_t sample, int k) {
            l = wrap_add(l, PLAIN ? sample : sample & on_l[k]);
            r = wrap_add(r, PLAIN ? sample : sample & on_r[k]);
        };
        add(a[i], 0);
        if constexpr (K > 1) add(b[i], 1);
        if constexpr (K > 2) add(c[i], 2);
        if constexpr (K > 3) add(d[i], 3);
        if constexpr (K > 4) add(e[i], 4);
        if constexpr (K > 5) add(f[i], 5);
        if constexpr (K > 6) add(g[i], 6);
        if constexpr (K > 7) add(h[i], 7);
        left[i] = wrap_add(left[i], l);
        right[i] = wrap_add(right[i], r);
    }
}

template <bool PLAIN>
__attribute__((always_inline)) inline void add_group(const SettledGroup &group, int n, int32_t *left, int32_t *right) {
    switch (group.count) {
    case 1: add_lines<1, PLAIN>(group, n, left, right); break;
    case 2: add_lines<2, PLAIN>(group, n, left, right); break;
    case 3: add_lines<3, PLAIN>(group, n, left, right); break;
    case 4: add_lines<4, PLAIN>(group, n, left, right); break;
    default:
        if constexpr (SETTLED_GROUP > 4) {
            switch (group.count) {
            case 5: add_lines<5, PLAIN>(group, n, left, right); break;
            case 6: add_lines<6, PLAIN>(group, n, left, right); break;
            case 7: add_lines<7, PLAIN>(group, n, left, right); break;
            case 8: add_lines<8, PLAIN>(group, n, left, right); break;
            default: break;
            }
        }
        break;
    }
}

MIX_VECTOR_CLONES
void add_settled_group(const SettledGroup &group, bool minus_one_pairs, int n, int32_t *left, int32_t *right) {
    if (minus_one_pairs) {
        add_group<true>(group, n, left, right);
    } else {
        add_group<false>(group, n, left, right);
    }
}

void flush_settled_group(SettledGroup &group, bool minus_one_pairs, int n, int32_t *left, int32_t *right) {
    if (group.count == 0) return;
    add_settled_group(group, minus_one_pairs, n, left, right);
    group.count = 0;
}

}  // namespace

// Lines whose pairs are both -1 (the usual volumes and pans) and the
// others go in separate groups, so that most groups need no masks.
void mix_settled_lines(const SettledLine *lines, int count, int n, int32_t *left, int32_t *right) {
    SettledGroup plain, masked;
    for (int k = 0; k < count; ++k) {
        const MixGains &g = lines[k].g;
        const int32_t on_left = side(-1, g.volume, g.left);
        const int32_t on_right = side(-1, g.volume, g.right);
        if (on_left == 0 && on_right == 0) continue;
        const bool minus_one_pair = on_left == -1 && on_right == -1;
        SettledGroup &group = minus_one_pair ? plain : masked;
        group.echo[group.count] = lines[k].echo;
        group.on_left[group.count] = on_left;
        group.on_right[group.count] = on_right;
        if (++group.count == SETTLED_GROUP) flush_settled_group(group, minus_one_pair, n, left, right);
    }
    flush_settled_group(plain, true, n, left, right);
    flush_settled_group(masked, false, n, left, right);
}
