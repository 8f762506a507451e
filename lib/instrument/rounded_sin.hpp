// SPDX-License-Identifier: MIT
// The engine's own sine, so that no table built from it depends on the C
// library of the build (glibc, newlib and emscripten's differ by one unit in
// the last place on some arguments).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// sin(x) correctly rounded to the nearest double, for every finite double x
// (the engine calls it on [0, 2π) only). Ties to even do not arise: sin of a
// nonzero double is transcendental, so it is never halfway between two
// doubles. Returns x itself for ±0 and for |x| < 2^-26 (where sin(x) rounds
// to x), NaN for NaN and ±infinity. Pure integer arithmetic on 32-bit limbs,
// so every target gives the same bits; under a microsecond per call for
// |x| < 2^31 on a desktop CPU (about 7,600 instructions on 32-bit ARM with
// software floating point), slower for larger |x|, whose reduction needs
// about one more bit of π per doubling of x.
double rounded_sin(double x);

namespace rounded_sin_detail {

// One attempt at 32 * fraction_limbs bits of fixed-point precision: sin(x)
// correctly rounded when that precision proves the rounding, nothing when it
// cannot tell. rounded_sin tries 128 bits first and doubles the precision
// until it can tell. Exposed so that tests can drive the rounding decision
// at low precision, where it often cannot tell.
std::optional<double> sin_at_precision(double x, int fraction_limbs);

// π/2 is built in to this many fraction limbs (2048 bits).
inline constexpr int half_pi_table_fraction_limbs = 64;

// π/2 at 32 * fraction_limbs fraction bits, as the attempts use it, limbs
// from the integer part down: the built-in table truncated (for up to
// half_pi_table_fraction_limbs), else Machin's formula. Exposed so that
// tests can hold the table to Machin's formula and to MPFR.
std::vector<uint32_t> half_pi_limbs(int fraction_limbs);

// π/2 by Machin's formula at that width, within 2 units of its last limb.
std::vector<uint32_t> half_pi_limbs_by_machin(int fraction_limbs);

}  // namespace rounded_sin_detail
