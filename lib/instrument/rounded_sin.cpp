// SPDX-License-Identifier: MIT
// Correctly rounded sine in unsigned fixed point, 32-bit limbs.
//
// One attempt works at a fraction width of F = 32n bits, unit u = 2^-F:
//  1. Reduction. r = x - k·π/2, k the integer nearest x·2/π (guessed in
//     double, so |r| < π/4 + 2^-19), and sin x = ±sin r or ±cos r by k mod 4.
//     π/2 is a built-in table truncated to F bits (short by < u) for F up
//     to 2048, Machin's formula (within 2u) beyond. Below 2^31, x is exact
//     in fixed point (or short by < u when its bits reach below u), so r is
//     within 2k u (+u). Above, x = X0·2^E with X0 < 2^31 is taken modulo 2π
//     by E doublings, each subtracting 2π when past it; that leaves x less
//     C·2π~ for some integer C < x/6, within C·8u < 2^(E+32) u of x mod 2π.
//  2. Series. With q = r~^2 (short by < 2u), sin r = r(1 - D) with
//     D = q/3! - q^2/5! + ..., and cos r = 1 - E with E = q/2! - q^2/4! + ...,
//     summed until a term truncates to zero. Each of the J terms is short by
//     at most 2u: the first is q~ divided and truncated (short by < u); each
//     later one is the term before it (short by <= 2u) times q~ < 1, short by
//     < 2u more (the product is truncated and leaves out the limbs of q~ that
//     the term's size puts below u), then divided by f(f+1) >= 12 and
//     truncated: short by < (2 + 2)/12 + 1 < 2 units. The dropped tail is
//     below 2u, and the error in q moves D by < u/3 and E by < u. So 1 - E
//     is within (2J+3)u of cos r~ and, with r~ = R·2^-s and R in [1/2, 1),
//     R(1 - D) is within (2J+4)u of 2^s sin r~: a relative bound, however
//     small r is.
//  3. Rounding. The error of r~ adds to that (times 2^s for sine). If the
//     result minus and plus the total bound round to the same double, that
//     double is sin x correctly rounded; if not, the caller doubles F. Some
//     F always decides, since sin x is transcendental and so never halfway
//     between two doubles. At 128 bits the bound is about 2^-66 ulp for
//     arguments in [0, 2π), so 256 bits are hardly ever needed (3 of the
//     doubles nearest a multiple of π/2 below 2^20 need them).
#include "lib/instrument/rounded_sin.hpp"

#include "lib/instrument/double_bits.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// First attempt: a 128-bit fraction, enough for all but rare arguments.
constexpr size_t first_fraction_limbs = 4;
// Below 2^-26, x^3/6 is under half an ulp of x, so sin x rounds to x.
constexpr double tiny_limit = 0x1p-26;
// Below 2^31, x and k·π/2 fit the 32-bit integer limb and k fits uint32_t.
constexpr double direct_limit = 0x1p31;
// A larger x is X0·2^E with X0 = mantissa·2^-22 in [2^30, 2^31).
constexpr int large_mantissa_fraction_bits = 22;
// 2/π and 2π rounded to double: they only guess quotients, which the
// fixed-point steps then correct or account for.
constexpr double two_over_pi_guess = 0.6366197723675814;
constexpr double two_pi_guess = 6.283185307179586;
// π/2 truncated to 2048 fraction bits, hex, from MPFR (mpfr_const_pi at
// 2300 bits, halved): the integer limb, then the fraction from the top.
constexpr std::array<uint32_t, 65> half_pi_table = {
    0x00000001, 0x921FB544, 0x42D18469, 0x898CC517, 0x01B839A2, 0x52049C11, 0x14CF98E8, 0x04177D4C, 0x76273644,
    0xA29410F3, 0x1C6809BB, 0xDF2A3367, 0x9A748636, 0x605614DB, 0xE4BE286E, 0x9FC26ADA, 0xDAA3848B, 0xC90B6AEC,
    0xC4BCFD8D, 0xE89885D3, 0x4C6FDAD6, 0x17FEB96D, 0xE80D6FDB, 0xDC70D7F6, 0xB5133F4B, 0x5D3E4822, 0xF8963FCC,
    0x9250CCA3, 0xD9C8B67B, 0x8400F971, 0x42C77E0B, 0x31B4906C, 0x38ABA734, 0xD22C7F51, 0xFA499EBF, 0x06CABA47,
    0xB9475B2C, 0x38C5E6AC, 0x410AA577, 0x3DAA520E, 0xE12D2CDA, 0xCE186A9C, 0x95793009, 0xE2E8D811, 0x943042F8,
    0x6520BC8C, 0x5C6D9C77, 0xC73CEE58, 0x301D0C07, 0x364F0745, 0xD80F451F, 0x6B8ABBE0, 0xDE98A593, 0xBC5797ED,
    0x2AB02E30, 0x732A92F9, 0xD52AD5CA, 0x2BA44C31, 0x31F40A20, 0x2AE51CB5, 0x1555885B, 0x5A662E1A, 0x08A0F467,
    0x50AA4357, 0xBE3974C9,
};
static_assert(static_cast<size_t>(rounded_sin_detail::half_pi_table_fraction_limbs) + 1 == half_pi_table.size());
// Wider attempts, which only retries on huge arguments reach, compute π/2 by
// Machin's formula π/4 = 4 atan(1/5) - atan(1/239), used as
// π/2 = 8 atan(1/5) - 2 atan(1/239).
constexpr uint32_t machin_five = 5;
constexpr uint32_t machin_239 = 239;
// Divisors below this go 16 bits at a time.
constexpr uint32_t half_limb = uint32_t{1} << 16;
// floor((2^32 - 1)/d) for the series' divisors d = f(f+1), f < 64 (the
// first 31 terms of either series), which divide_by_half_limbs needs.
constexpr std::array<uint32_t, 64> series_reciprocals = [] {
    std::array<uint32_t, 64> m{};
    for (uint32_t f = 1; f < m.size(); ++f) m[f] = 0xFFFFFFFFu / (f * (f + 1));
    return m;
}();
// IEEE-754 binary64 layout.
constexpr uint64_t mantissa_mask = (uint64_t{1} << 52) - 1;
constexpr uint64_t hidden_bit = uint64_t{1} << 52;
constexpr int exponent_bias = 1023;

// An unsigned fixed-point number is its limbs, least significant first: the
// top limb is the integer part, the n limbs below it the fraction (unit
// u = 2^-32n). The numbers of one attempt all have the same n and the same
// type: Inline<n> at the widths of the first two attempts below 2^31 (4 and
// 8 limbs), whose size the compiler then knows and which needs no heap,
// Dynamic at any other.
template <size_t N>
using Inline = std::array<uint32_t, N + 1>;
using Dynamic = std::vector<uint32_t>;

template <class Fixed>
constexpr bool is_dynamic = std::is_same_v<Fixed, Dynamic>;

// Zero with n fraction limbs.
template <class Fixed>
Fixed zero(size_t n) {
    if constexpr (is_dynamic<Fixed>)
        return Dynamic(n + 1, 0);
    else
        return Fixed{};
}

// An error of at most units·2^shift·u.
struct ErrorBound {
    uint64_t units;
    int shift;
};

// |x| = k·π/2 ± r, with r~ approximating |r| within error.
template <class Fixed>
struct Reduced {
    Fixed r;
    ErrorBound error;
    uint32_t quadrant;  // k mod 4
    bool r_negative;
};

// The series sum and how many nonzero terms went into it.
template <class Fixed>
struct SeriesSum {
    Fixed sum;
    uint64_t terms;
};

int first_limbs_for(double x);
template <class Fixed>
std::optional<double> sin_with(uint64_t mantissa, int exponent, bool large, bool negative, size_t n);
template <class Fixed>
Reduced<Fixed> reduce_direct(uint64_t mantissa, int exponent, const Fixed &half_pi);
template <class Fixed>
Reduced<Fixed> reduce_large(uint64_t mantissa, int exponent, const Fixed &half_pi);
template <class Fixed>
Reduced<Fixed> reduce_quadrant(const Fixed &x, ErrorBound error, const Fixed &half_pi);
template <class Fixed>
void reduce_below(Fixed &y, const Fixed &modulus);
template <class Fixed>
std::optional<double> sin_of_reduced(const Reduced<Fixed> &red);
template <class Fixed>
std::optional<double> cos_of_reduced(const Reduced<Fixed> &red);
template <class Fixed>
SeriesSum<Fixed> alternating_series(const Fixed &q, uint32_t first_factor);
template <class Fixed>
std::optional<double> round_if_decided(const Fixed &value, const Fixed &error, int scale);
template <class Fixed>
std::optional<double> nearest_double(const Fixed &v, int scale);
ErrorBound add_units(ErrorBound b, uint64_t units);
template <class Fixed>
std::optional<Fixed> bound_to_fixed(ErrorBound b, uint64_t extra_units, size_t n);
template <class Fixed>
Fixed half_pi(size_t n);
Dynamic half_pi_by_machin(size_t n);
Dynamic atan_of_inverse(uint32_t m, size_t n);
std::vector<uint32_t> limbs_from_top(const Dynamic &a);

template <class Fixed>
size_t fraction_limbs(const Fixed &a);
template <class Fixed>
Fixed scaled_fixed(uint64_t value, int position, size_t n);
template <class Fixed>
double approximate(const Fixed &a);
template <class Fixed>
bool is_zero(const Fixed &a);
template <class Fixed>
int bit_length(const Fixed &a);
template <class Fixed>
bool bit_at(const Fixed &a, int index);
template <class Fixed>
uint64_t bits_from(const Fixed &a, int lowest, int count);
template <class Fixed>
bool any_bit_below(const Fixed &a, int index);
template <class Fixed>
int compare(const Fixed &a, const Fixed &b);
template <class Fixed>
void add(Fixed &a, const Fixed &b);
template <class Fixed>
void subtract(Fixed &a, const Fixed &b);
template <class Fixed>
Fixed difference(const Fixed &a, const Fixed &b);
template <class Fixed>
Fixed multiply(const Fixed &a, const Fixed &b);
template <class Fixed>
void multiply_term(Fixed &term, const Fixed &q);
template <class Fixed>
void multiply_leaving_out(const Fixed &a, const Fixed &b, size_t left_out, Fixed &product);
template <class Fixed>
void multiply_small(Fixed &a, uint32_t k);
template <class Fixed>
void divide_small(Fixed &a, uint32_t d);
template <class Fixed>
void divide_by_half_limbs(Fixed &a, uint32_t d, uint32_t m);
template <class Fixed>
void shift_left(Fixed &a, int bits);
template <class Fixed>
void shift_right(Fixed &a, int bits);

}  // namespace

double rounded_sin(double x) {
    for (int limbs = first_limbs_for(x);; limbs *= 2)
        if (const std::optional<double> s = rounded_sin_detail::sin_at_precision(x, limbs)) return *s;
}

namespace rounded_sin_detail {

std::optional<double> sin_at_precision(double x, int fraction_limbs) {
    const uint64_t bits = bits_of(x);
    const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased_exponent == 0x7FF) return x - x;  // NaN for NaN and ±infinity
    const bool negative = (bits >> 63) != 0;
    const double magnitude = negative ? -x : x;
    if (magnitude < tiny_limit) return x;

    // magnitude = mantissa·2^exponent; it is at least 2^-26, so normal.
    const uint64_t mantissa = (bits & mantissa_mask) | hidden_bit;
    const int exponent = biased_exponent - exponent_bias - 52;
    const bool large = magnitude >= direct_limit;
    const size_t n = static_cast<size_t>(fraction_limbs > 1 ? fraction_limbs : 1);
    if (n == first_fraction_limbs)
        return sin_with<Inline<first_fraction_limbs>>(mantissa, exponent, large, negative, n);
    if (n == 2 * first_fraction_limbs)
        return sin_with<Inline<2 * first_fraction_limbs>>(mantissa, exponent, large, negative, n);
    return sin_with<Dynamic>(mantissa, exponent, large, negative, n);
}

std::vector<uint32_t> half_pi_limbs(int fraction_limbs) {
    return limbs_from_top(half_pi<Dynamic>(static_cast<size_t>(fraction_limbs)));
}

std::vector<uint32_t> half_pi_limbs_by_machin(int fraction_limbs) {
    return limbs_from_top(half_pi_by_machin(static_cast<size_t>(fraction_limbs)));
}

}  // namespace rounded_sin_detail

namespace {

// Large arguments start with room for their reduction error, 2^(E+33) u.
int first_limbs_for(double x) {
    const int biased_exponent = static_cast<int>((bits_of(x) >> 52) & 0x7FF);
    const int doublings = biased_exponent - exponent_bias - 52 + large_mantissa_fraction_bits;
    const int first = static_cast<int>(first_fraction_limbs);
    return doublings > 0 ? first + (doublings + 33) / 32 : first;
}

// One attempt with n fraction limbs on magnitude = mantissa·2^exponent.
template <class Fixed>
std::optional<double> sin_with(uint64_t mantissa, int exponent, bool large, bool negative, size_t n) {
    const Fixed p = half_pi<Fixed>(n);
    const Reduced<Fixed> red = large ? reduce_large(mantissa, exponent, p) : reduce_direct(mantissa, exponent, p);
    const bool odd = red.quadrant % 2 == 1;
    const std::optional<double> s = odd ? cos_of_reduced(red) : sin_of_reduced(red);
    if (!s) return std::nullopt;
    const bool flip = ((red.quadrant >= 2) != (!odd && red.r_negative)) != negative;
    return flip ? -*s : *s;
}

// |x| < 2^31: x itself in fixed point, short by < u if its bits reach below u.
template <class Fixed>
Reduced<Fixed> reduce_direct(uint64_t mantissa, int exponent, const Fixed &half_pi) {
    const size_t n = fraction_limbs(half_pi);
    const int position = exponent + 32 * static_cast<int>(n);
    return reduce_quadrant(scaled_fixed<Fixed>(mantissa, position, n), ErrorBound{position < 0 ? 1u : 0u, 0}, half_pi);
}

// |x| >= 2^31: X0 mod 2π~, then E doublings modulo 2π~.
template <class Fixed>
Reduced<Fixed> reduce_large(uint64_t mantissa, int exponent, const Fixed &half_pi) {
    const size_t n = fraction_limbs(half_pi);
    const int doublings = exponent + large_mantissa_fraction_bits;
    Fixed y = scaled_fixed<Fixed>(mantissa, 32 * static_cast<int>(n) - large_mantissa_fraction_bits, n);
    Fixed two_pi = half_pi;
    multiply_small(two_pi, 4);
    reduce_below(y, two_pi);
    for (int i = 0; i < doublings; ++i) {
        shift_left(y, 1);
        if (compare(y, two_pi) >= 0) subtract(y, two_pi);
    }
    return reduce_quadrant(y, ErrorBound{1, doublings + 32}, half_pi);
}

// r~ = |x - k·π/2~|; each of the k copies of π/2~ adds up to 2u of error.
template <class Fixed>
Reduced<Fixed> reduce_quadrant(const Fixed &x, ErrorBound error, const Fixed &half_pi) {
    const uint32_t k = static_cast<uint32_t>(approximate(x) * two_over_pi_guess + 0.5);
    Fixed kp = half_pi;
    multiply_small(kp, k);
    const bool r_negative = compare(x, kp) < 0;
    return Reduced<Fixed>{r_negative ? difference(kp, x) : difference(x, kp), add_units(error, 2 * uint64_t{k}), k % 4,
                          r_negative};
}

// y mod modulus, for y < 2^31 and a modulus near 2π: the double guess of
// the quotient, less one, never overshoots; the rest goes by subtraction.
template <class Fixed>
void reduce_below(Fixed &y, const Fixed &modulus) {
    uint32_t c = static_cast<uint32_t>(approximate(y) / two_pi_guess);
    if (c > 0) --c;
    Fixed multiple = modulus;
    multiply_small(multiple, c);
    subtract(y, multiple);
    while (compare(y, modulus) >= 0) subtract(y, modulus);
}

// sin r~, scaled to R in [1/2, 1) so that the bound is relative. The sign of
// r is known only when r~ exceeds its error.
template <class Fixed>
std::optional<double> sin_of_reduced(const Reduced<Fixed> &red) {
    const size_t n = fraction_limbs(red.r);
    const std::optional<Fixed> r_error = bound_to_fixed<Fixed>(red.error, 0, n);
    if (!r_error || red.r[n] != 0 || compare(red.r, *r_error) <= 0) return std::nullopt;

    const int scale = 32 * static_cast<int>(n) - bit_length(red.r);  // r~ = R·2^-scale
    Fixed big_r = red.r;
    shift_left(big_r, scale);
    Fixed q = multiply(big_r, big_r);
    shift_right(q, 2 * scale);                            // r~^2, short by < 2u
    const SeriesSum<Fixed> d = alternating_series(q, 2);  // 1 - sin(r~)/r~
    Fixed result = big_r;
    subtract(result, multiply(big_r, d.sum));  // 2^scale·sin r~

    const ErrorBound scaled_error{red.error.units, red.error.shift + scale};
    const std::optional<Fixed> error = bound_to_fixed<Fixed>(scaled_error, 2 * d.terms + 4, n);
    if (!error) return std::nullopt;
    return round_if_decided(result, *error, scale);
}

// cos r~; the sign of r does not matter, and cos moves by at most |r - r~|.
template <class Fixed>
std::optional<double> cos_of_reduced(const Reduced<Fixed> &red) {
    const size_t n = fraction_limbs(red.r);
    if (red.r[n] != 0) return std::nullopt;
    const SeriesSum<Fixed> e = alternating_series(multiply(red.r, red.r), 1);  // 1 - cos r~
    Fixed result = scaled_fixed<Fixed>(1, 32 * static_cast<int>(n), n);
    subtract(result, e.sum);

    const std::optional<Fixed> error = bound_to_fixed<Fixed>(red.error, 2 * e.terms + 3, n);
    if (!error) return std::nullopt;
    return round_if_decided(result, *error, 0);
}

// Σ_{j>=1} (-1)^(j+1) t_j with t_j = t_(j-1)·q / (f(f+1)), t_0 = 1, and
// f = first_factor, first_factor + 2, ...: 1 - sin(r)/r for 2, 1 - cos r
// for 1. f(f+1) fits 32 bits for any reachable number of terms (< 32767).
// The computed terms decrease (each is at most the one before times q/12),
// so every partial sum lies in [0, t_1] and one unsigned sum takes them.
template <class Fixed>
SeriesSum<Fixed> alternating_series(const Fixed &q, uint32_t first_factor) {
    Fixed term = q;
    Fixed sum = zero<Fixed>(fraction_limbs(q));
    uint64_t terms = 0;
    for (uint32_t f = first_factor;; f += 2) {
        if (terms > 0) multiply_term(term, q);
        if (f < series_reciprocals.size())
            divide_by_half_limbs(term, f * (f + 1), series_reciprocals[f]);
        else
            divide_small(term, f * (f + 1));
        if (is_zero(term)) break;
        if (terms % 2 == 0)
            add(sum, term);
        else
            subtract(sum, term);
        ++terms;
    }
    return SeriesSum<Fixed>{sum, terms};
}

// The double that value·u·2^-scale rounds to, if every number within error
// of it rounds there (rounding is monotonic, so the two ends decide).
template <class Fixed>
std::optional<double> round_if_decided(const Fixed &value, const Fixed &error, int scale) {
    if (compare(error, value) >= 0) return std::nullopt;
    Fixed low = value;
    subtract(low, error);
    Fixed high = value;
    add(high, error);
    const std::optional<double> a = nearest_double(low, scale);
    const std::optional<double> b = nearest_double(high, scale);
    if (!a || !b || bits_of(*a) != bits_of(*b)) return std::nullopt;
    return a;
}

// v·u·2^-scale rounded to nearest, for v > 0; nothing when exactly halfway
// or below the normal range. sin x itself never is: no double comes much
// closer to a nonzero multiple of π/2 than 2^-61 (4.7e-19, near 2^849).
template <class Fixed>
std::optional<double> nearest_double(const Fixed &v, int scale) {
    const int length = bit_length(v);
    const int lowest = length - 53;  // lowest bit of the 53-bit mantissa
    uint64_t mantissa = bits_from(v, lowest, 53);
    const bool round_bit = bit_at(v, lowest - 1);
    if (round_bit && !any_bit_below(v, lowest - 1)) return std::nullopt;
    int exponent = length - 1 - 32 * static_cast<int>(fraction_limbs(v)) - scale;
    if (round_bit && (++mantissa >> 53) != 0) {
        mantissa >>= 1;
        ++exponent;
    }
    const int biased = exponent + exponent_bias;
    if (biased < 1 || biased > 2046) return std::nullopt;
    return double_of((static_cast<uint64_t>(biased) << 52) | (mantissa & mantissa_mask));
}

// Adds a plain count of u, rounded up to the bound's step of 2^shift·u.
ErrorBound add_units(ErrorBound b, uint64_t units) {
    if (b.shift == 0) return ErrorBound{b.units + units, 0};
    if (b.shift >= 64) return ErrorBound{b.units + 1, b.shift};
    const uint64_t below_step = units & ((uint64_t{1} << b.shift) - 1);
    return ErrorBound{b.units + (units >> b.shift) + (below_step != 0 ? 1 : 0), b.shift};
}

// The bound plus extra_units, in fixed point; nothing when it reaches 1/2,
// which no rounding survives.
template <class Fixed>
std::optional<Fixed> bound_to_fixed(ErrorBound b, uint64_t extra_units, size_t n) {
    const int half = 32 * static_cast<int>(n);  // bit length of 1/2 in units u
    if (static_cast<int>(std::bit_width(b.units)) + b.shift >= half) return std::nullopt;
    Fixed f = scaled_fixed<Fixed>(b.units, b.shift, n);
    add(f, scaled_fixed<Fixed>(extra_units, 0, n));
    if (bit_length(f) >= half) return std::nullopt;
    return f;
}

// π/2 within 2u: the table truncated to n fraction limbs (short by < u),
// or Machin's formula beyond it.
template <class Fixed>
Fixed half_pi(size_t n) {
    if constexpr (is_dynamic<Fixed>) {
        if (n >= half_pi_table.size()) return half_pi_by_machin(n);
    } else {
        static_assert(std::tuple_size_v<Fixed> <= half_pi_table.size());
    }
    Fixed p = zero<Fixed>(n);
    for (size_t i = 0; i <= n; ++i) p[n - i] = half_pi_table[i];
    return p;
}

// Summed with one guard limb (unit w = 2^-32 u): each arctangent of J terms
// is within (2.05 J + 1.05) w, so the sum is within (21 J + 11) w, far below
// u = 2^32 w for any reachable J; dropping the guard limb adds less than u.
Dynamic half_pi_by_machin(size_t n) {
    Dynamic sum = atan_of_inverse(machin_five, n + 1);
    multiply_small(sum, 8);
    Dynamic minus = atan_of_inverse(machin_239, n + 1);
    multiply_small(minus, 2);
    subtract(sum, minus);
    return Dynamic(sum.begin() + 1, sum.end());
}

// atan(1/m) = Σ (-1)^j / ((2j+1) m^(2j+1)). Each power is short by at most
// 1.05 units (one truncation per step, shrinking by m^2 >= 25), each term
// by 2.05, and the tail once the power truncates to zero is below 1.05.
Dynamic atan_of_inverse(uint32_t m, size_t n) {
    Dynamic power = scaled_fixed<Dynamic>(1, 32 * static_cast<int>(n), n);
    divide_small(power, m);
    Dynamic positive = zero<Dynamic>(n);
    Dynamic negative = zero<Dynamic>(n);
    for (uint32_t j = 0; !is_zero(power); ++j) {
        Dynamic term = power;
        divide_small(term, 2 * j + 1);
        add(j % 2 == 0 ? positive : negative, term);
        divide_small(power, m * m);
    }
    subtract(positive, negative);
    return positive;
}

// The limbs from the integer part down.
std::vector<uint32_t> limbs_from_top(const Dynamic &a) { return std::vector<uint32_t>(a.rbegin(), a.rend()); }

// Fixed-point arithmetic. Callers keep every value below 2^32, so nothing
// overflows the integer limb.

template <class Fixed>
size_t fraction_limbs(const Fixed &a) {
    return a.size() - 1;
}

// value·2^position·u, truncated to whole units.
template <class Fixed>
Fixed scaled_fixed(uint64_t value, int position, size_t n) {
    Fixed f = zero<Fixed>(n);
    f[0] = static_cast<uint32_t>(value);
    f[1] = static_cast<uint32_t>(value >> 32);
    if (position >= 0)
        shift_left(f, position);
    else
        shift_right(f, -position);
    return f;
}

// The value to about 2^-64, enough to guess quotients.
template <class Fixed>
double approximate(const Fixed &a) {
    const size_t n = fraction_limbs(a);
    double v = static_cast<double>(a[n]) + static_cast<double>(a[n - 1]) * 0x1p-32;
    if (n >= 2) v += static_cast<double>(a[n - 2]) * 0x1p-64;
    return v;
}

template <class Fixed>
bool is_zero(const Fixed &a) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != 0) return false;
    return true;
}

// Index of the highest set bit plus one; 0 for zero.
template <class Fixed>
int bit_length(const Fixed &a) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != 0) return 32 * static_cast<int>(i) + static_cast<int>(std::bit_width(a[i]));
    return 0;
}

// Bit `index`, counted from the lowest bit of the lowest limb; 0 below it.
template <class Fixed>
bool bit_at(const Fixed &a, int index) {
    if (index < 0) return false;
    const size_t i = static_cast<size_t>(index);
    return i / 32 < a.size() && ((a[i / 32] >> (i % 32)) & 1u) != 0;
}

// count <= 64 bits from bit `lowest` up, as an integer; 0 below bit 0.
template <class Fixed>
uint64_t bits_from(const Fixed &a, int lowest, int count) {
    uint64_t v = 0;
    for (size_t l = 0; l < a.size(); ++l) {
        const int offset = 32 * static_cast<int>(l) - lowest;  // where the limb's bit 0 lands
        if (offset <= -32 || offset >= count) continue;
        v |= offset >= 0 ? uint64_t{a[l]} << offset : uint64_t{a[l]} >> -offset;
    }
    return count == 64 ? v : v & ((uint64_t{1} << count) - 1);
}

template <class Fixed>
bool any_bit_below(const Fixed &a, int index) {
    if (index <= 0) return false;
    const size_t i = static_cast<size_t>(index);
    for (size_t l = 0; l < i / 32; ++l)
        if (a[l] != 0) return true;
    return i % 32 != 0 && (a[i / 32] & ((uint32_t{1} << (i % 32)) - 1)) != 0;
}

template <class Fixed>
int compare(const Fixed &a, const Fixed &b) {
    for (size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

template <class Fixed>
void add(Fixed &a, const Fixed &b) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t t = uint64_t{a[i]} + b[i] + carry;
        a[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

// a -= b, for a >= b.
template <class Fixed>
void subtract(Fixed &a, const Fixed &b) {
    uint64_t borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t t = uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) & 1u;
    }
}

template <class Fixed>
Fixed difference(const Fixed &a, const Fixed &b) {
    Fixed d = a;
    subtract(d, b);
    return d;
}

// a·b truncated to whole units (short by less than u).
template <class Fixed>
Fixed multiply(const Fixed &a, const Fixed &b) {
    Fixed product = zero<Fixed>(fraction_limbs(a));
    multiply_leaving_out(a, b, 0, product);
    return product;
}

// term·q into term, for a term whose top z limbs are zero, so below
// 2^(32(n+1-z))·u: q's lowest z - 1 limbs, below 2^(32(z-1))·u, add less
// than u to the product and are left out. Short by less than 2u.
template <class Fixed>
void multiply_term(Fixed &term, const Fixed &q) {
    size_t zero_limbs = 0;
    for (size_t i = term.size(); i-- > 0 && term[i] == 0;) ++zero_limbs;
    multiply_leaving_out(term, q, zero_limbs > 0 ? zero_limbs - 1 : 0, term);
}

// Room for a double-width product.
template <class Fixed>
struct Wide {
    using type = std::array<uint32_t, 2 * std::tuple_size_v<Fixed>>;
};
template <>
struct Wide<Dynamic> {
    using type = Dynamic;
};

// a·b truncated to whole units, leaving out the products of b's lowest
// left_out limbs, into product (which may be a). Limbs above the highest
// nonzero one are skipped. The first row of the double-width product sets
// its limbs and each later row adds onto the one before, so only the limbs
// from left_out up to `top` are ever set, and no others are read.
template <class Fixed>
void multiply_leaving_out(const Fixed &a, const Fixed &b, size_t left_out, Fixed &product) {
    const size_t size = a.size();
    typename Wide<Fixed>::type full;
    if constexpr (is_dynamic<Fixed>) full.resize(2 * size);
    size_t a_size = size;
    while (a_size > 0 && a[a_size - 1] == 0) --a_size;
    size_t b_size = size;
    while (b_size > left_out && b[b_size - 1] == 0) --b_size;
    size_t top = left_out;  // full[left_out, top) is set
    if (a_size > 0) {
        uint64_t carry = 0;
        for (size_t j = left_out; j < b_size; ++j) {
            const uint64_t t = uint64_t{a[0]} * b[j] + carry;
            full[j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        full[b_size] = static_cast<uint32_t>(carry);
        top = b_size + 1;
    }
    for (size_t i = 1; i < a_size; ++i) {
        uint64_t carry = 0;
        for (size_t j = left_out; j < b_size; ++j) {
            const uint64_t t = uint64_t{a[i]} * b[j] + full[i + j] + carry;
            full[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        full[i + b_size] = static_cast<uint32_t>(carry);
        top = i + b_size + 1;
    }
    // The product is full·u^2: its limbs from n up are the result.
    const size_t n = size - 1;
    for (size_t i = 0; i <= n; ++i) product[i] = n + i < top ? full[n + i] : 0;
}

template <class Fixed>
void multiply_small(Fixed &a, uint32_t k) {
    uint64_t carry = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const uint64_t t = uint64_t{a[i]} * k + carry;
        a[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
}

// a /= d, truncated. Leading limbs below d skip the division.
template <class Fixed>
void divide_small(Fixed &a, uint32_t d) {
    if (d < half_limb) {
        divide_by_half_limbs(a, d, 0xFFFFFFFFu / d);
        return;
    }
    uint64_t remainder = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const uint64_t t = (remainder << 32) | a[i];
        if (t < d) {
            a[i] = 0;
            remainder = t;
            continue;
        }
        a[i] = static_cast<uint32_t>(t / d);
        remainder = t % d;
    }
}

// a /= d for 1 <= d < 2^16 (the series' divisors for its first 127 terms),
// 16 bits at a time, without the 64-bit division that is a slow library
// call on 32-bit ARM. Each step divides t = remainder·2^16 + digit < 2^32
// by d with m = floor((2^32 - 1)/d): since m·d > 2^32 - 1 - d,
// t/d - 1 < t·m/2^32 <= t/d, so floor(t·m/2^32) is the quotient or one
// less, and one comparison corrects it.
template <class Fixed>
void divide_by_half_limbs(Fixed &a, uint32_t d, uint32_t m) {
    uint32_t remainder = 0;
    const auto step = [&](uint32_t digit) {
        const uint32_t t = remainder << 16 | digit;
        const uint32_t quotient = static_cast<uint32_t>((uint64_t{t} * m) >> 32);
        const uint32_t rest = t - quotient * d;
        const bool short_by_one = rest >= d;  // a select, not a branch to mispredict
        remainder = short_by_one ? rest - d : rest;
        return short_by_one ? quotient + 1 : quotient;
    };
    for (size_t i = a.size(); i-- > 0;) {
        if (remainder == 0 && a[i] < d) {  // a leading limb: quotient 0
            remainder = a[i];
            a[i] = 0;
            continue;
        }
        const uint32_t high = step(a[i] >> 16);
        a[i] = high << 16 | step(a[i] & 0xFFFFu);
    }
}

template <class Fixed>
void shift_left(Fixed &a, int bits) {
    const size_t words = static_cast<size_t>(bits) / 32;
    const unsigned rest = static_cast<unsigned>(bits) % 32;
    for (size_t i = a.size(); i-- > 0;) {
        const uint64_t high = i >= words ? a[i - words] : 0;
        const uint64_t low = i >= words + 1 ? a[i - words - 1] : 0;
        a[i] = static_cast<uint32_t>(((high << 32 | low) << rest) >> 32);
    }
}

// Truncating: bits shifted below u are lost.
template <class Fixed>
void shift_right(Fixed &a, int bits) {
    const size_t words = static_cast<size_t>(bits) / 32;
    const unsigned rest = static_cast<unsigned>(bits) % 32;
    const size_t size = a.size();
    for (size_t i = 0; i < size; ++i) {
        const uint64_t low = i + words < size ? a[i + words] : 0;
        const uint64_t high = i + words + 1 < size ? a[i + words + 1] : 0;
        a[i] = static_cast<uint32_t>((high << 32 | low) >> rest);
    }
}

}  // namespace
