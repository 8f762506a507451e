// Echo lines of silent voices. After a note has ended its echo halves on
// every pass through the line; positive samples reach 0 and negative ones
// -1, where halving (an arithmetic shift) no longer changes them. Most of
// a song's channel-frames are such tails, so they get loops of their own.
// None of these loops depends on the previous frame: the compiler can
// vectorise them.
#include "engine/mix_kernels.hpp"
#include "engine/wrap.hpp"

namespace {

// A channel's contribution to one side for a sample x, as the per-frame
// mixer forms it: volume, then the side's pan weight.
int32_t side(int32_t x, int32_t volume, int32_t weight) {
    return wrap_mul(wrap_mul(x, volume) >> 8, weight) >> 8;
}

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
EchoContent mix_settled_tail(const int32_t *__restrict echo, int n, MixGains g,
                             int32_t *__restrict left, int32_t *__restrict right) {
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

// The echo counts know the line holds only 0 and -1: nothing to check, and
// each sample (an all-zero or all-one bit pattern) masks the pair. Pans
// and volumes in the usual ranges make both values of the pair -1, which
// the sample itself then is.
MIX_VECTOR_CLONES
void mix_settled_known(const int32_t *__restrict echo, int n, MixGains g, int32_t *__restrict left,
                       int32_t *__restrict right) {
    const int32_t on_left = side(-1, g.volume, g.left);
    const int32_t on_right = side(-1, g.volume, g.right);
    if (on_left == -1 && on_right == -1) {
        for (int i = 0; i < n; ++i) {
            left[i] = wrap_add(left[i], echo[i]);
            right[i] = wrap_add(right[i], echo[i]);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        left[i] = wrap_add(left[i], echo[i] & on_left);
        right[i] = wrap_add(right[i], echo[i] & on_right);
    }
}

namespace {

constexpr int SETTLED_GROUP = 4;  // lines per pass over the sums

// A line of zeros: fills a group's unused places, and adds nothing.
alignas(32) const int32_t NO_LINE[MIX_PIECE_FRAMES] = {};

struct SettledGroup {
    int count = 0;
    const int32_t *echo[SETTLED_GROUP];
    int32_t on_left[SETTLED_GROUP];
    int32_t on_right[SETTLED_GROUP];
};

// Four lines into the sums. When every pair is (-1, -1) the samples are
// what each side gets, so their sum is added to both without masks.
MIX_VECTOR_CLONES
void add_settled_group(const SettledGroup &group, bool minus_one_pairs, int n, int32_t *__restrict left,
                       int32_t *__restrict right) {
    const int32_t *__restrict a = group.echo[0];
    const int32_t *__restrict b = group.echo[1];
    const int32_t *__restrict c = group.echo[2];
    const int32_t *__restrict d = group.echo[3];
    if (minus_one_pairs) {
        for (int i = 0; i < n; ++i) {
            const int32_t s = wrap_add(wrap_add(a[i], b[i]), wrap_add(c[i], d[i]));
            left[i] = wrap_add(left[i], s);
            right[i] = wrap_add(right[i], s);
        }
        return;
    }
    const int32_t al = group.on_left[0], bl = group.on_left[1], cl = group.on_left[2], dl = group.on_left[3];
    const int32_t ar = group.on_right[0], br = group.on_right[1], cr = group.on_right[2],
                  dr = group.on_right[3];
    for (int i = 0; i < n; ++i) {
        const int32_t l = wrap_add(wrap_add(a[i] & al, b[i] & bl), wrap_add(c[i] & cl, d[i] & dl));
        const int32_t r = wrap_add(wrap_add(a[i] & ar, b[i] & br), wrap_add(c[i] & cr, d[i] & dr));
        left[i] = wrap_add(left[i], l);
        right[i] = wrap_add(right[i], r);
    }
}

void flush_settled_group(SettledGroup &group, bool minus_one_pairs, int n, int32_t *left, int32_t *right) {
    if (group.count == 0) return;
    for (int k = group.count; k < SETTLED_GROUP; ++k) {
        group.echo[k] = NO_LINE;
        group.on_left[k] = group.on_right[k] = 0;
    }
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
