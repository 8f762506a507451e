// SPDX-License-Identifier: MIT
// rounded_sin against MPFR's correctly rounded sine, against itself at lower
// precision, and against the host C library on the engine's arguments.
// The ARM cross build has no MPFR for the target: there HAVE_MPFR is not
// defined and only the checks that need no reference library are built.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/instrument/rounded_sin.hpp"
#include "test_util.hpp"

#ifdef HAVE_MPFR
#include <mpfr.h>
#endif

namespace {

// Sample rates the engine runs at.
constexpr int sample_rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
// The engine's constants for its tables: 2π, and the ring-modulation step
// π/1024, each rounded to double.
constexpr double engine_two_pi = 6.283185307179586;
constexpr double ring_step = 0.0030679615757712823;
constexpr int ring_entries = 1024;

struct EngineArgument {
    std::string name;  // "wave 5" or "ring 27"
    double x;
};

// The wave table's arguments at one rate, each operation rounded on its own.
std::vector<EngineArgument> wave_arguments(int rate) {
    const int length = rate / 262;
    std::vector<EngineArgument> args;
    for (int i = 0; i < length; ++i)
        args.push_back({"wave " + std::to_string(i),
                        (static_cast<double>(i) * engine_two_pi) * (1.0 / static_cast<double>(length))});
    return args;
}

// The ring-modulation table's arguments (the same at every rate); 2i is
// formed as an integer first.
std::vector<EngineArgument> ring_arguments() {
    std::vector<EngineArgument> args;
    for (int i = 0; i < ring_entries; ++i)
        args.push_back({"ring " + std::to_string(i), static_cast<double>(2 * i) * ring_step});
    return args;
}

std::vector<EngineArgument> start_up_arguments(int rate) {
    std::vector<EngineArgument> args = wave_arguments(rate);
    const std::vector<EngineArgument> ring = ring_arguments();
    args.insert(args.end(), ring.begin(), ring.end());
    return args;
}

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

std::string hex(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", v);
    return text;
}

// Uniform in [0, 2π) from a fixed-seed generator: 53 random bits scaled to
// [0, 1), then times 2π, both exact or rounded the same on every IEEE target.
std::vector<double> uniform_arguments(uint64_t seed, size_t count) {
    std::mt19937_64 generator(seed);
    std::vector<double> xs(count);
    for (double &x : xs) x = static_cast<double>(generator() >> 11) * 0x1p-53 * engine_two_pi;
    return xs;
}

// Log-uniform from 2^-26 to 1, where x itself is the reduced argument.
std::vector<double> small_arguments(size_t count) {
    std::mt19937_64 generator(12);
    std::vector<double> xs(count);
    for (double &x : xs)
        x = std::ldexp(1.0 + static_cast<double>(generator() >> 12) * 0x1p-52, -static_cast<int>(generator() % 26) - 1);
    return xs;
}

// Within two ulps of k·π/2~ for k up to 700000, where the reduction cancels
// most bits.
std::vector<double> near_half_pi_multiples(size_t count) {
    std::mt19937_64 generator(13);
    std::vector<double> xs(count);
    for (double &x : xs) {
        const double near = static_cast<double>(generator() % 700000 + 1) * 1.5707963267948966;
        x = std::bit_cast<double>(bits_of(near) + generator() % 5 - 2);
    }
    return xs;
}

// Log-uniform from 2^31 to 2^131, reduced by doubling modulo 2π.
std::vector<double> large_arguments(size_t count) {
    std::mt19937_64 generator(14);
    std::vector<double> xs(count);
    for (double &x : xs)
        x = std::ldexp(1.0 + static_cast<double>(generator() >> 12) * 0x1p-52,
                       31 + static_cast<int>(generator() % 100));
    return xs;
}

// 64-bit FNV-1a over each double's bits, least significant byte first.
uint64_t hash_doubles(const std::vector<double> &values) {
    uint64_t h = 0xcbf29ce484222325u;  // FNV offset basis
    for (const double v : values)
        for (int byte = 0; byte < 8; ++byte) {
            h ^= (bits_of(v) >> (8 * byte)) & 0xFFu;
            h *= 0x100000001b3u;  // FNV prime
        }
    return h;
}

// sin of the engine's start-up arguments at 44100 Hz (168 wave table
// entries, then 1024 ring-modulation entries), identical on every target.
TEST(RoundedSin, StartUpArgumentsHashTheSameEverywhere) {
    std::vector<double> values;
    for (const EngineArgument &a : start_up_arguments(44100)) values.push_back(rounded_sin(a.x));
    ASSERT_EQ(values.size(), 1192u);
    EXPECT_EQ(hash_doubles(values), 0xd32d03909739e34eu);
}

// Exact results (from MPFR) on arguments that are hard to round, to reduce
// or to decide at 128 bits; these hold in builds without MPFR too.
TEST(RoundedSin, KnownValues) {
    struct Case {
        const char *what;
        double x;
        double sin_x;
    };
    const Case cases[] = {
        {"ring entry 27, where glibc misrounds", 0x1.534ac0f19860cp-3, 0x1.51bdf8597c5f1p-3},
        {"one", 1.0, 0x1.aed548f090ceep-1},
        {"π rounded to double", 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
        {"2π rounded to double", 0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52},
        {"π/2 rounded to double", 0x1.921fb54442d18p+0, 1.0},
        {"2^20", 0x1p20, 0x1.526ccb2fc8656p-2},
        {"near 409102·π/2, undecided at 128 bits", 0x1.39c6fd67805a7p+19, 0x1.988efe18ff83fp-54},
        {"near 312458·π/2, undecided at 128 bits", 0x1.df4df83c414eap+18, -0x1.eae63fb70759dp-46},
        {"10^22", 1e22, -0x1.b453ab76bf397p-1},
        {"very close to an odd multiple of π/2", 0x1.6ac5b262ca1ffp+849, 1.0},
        {"largest double", std::numeric_limits<double>::max(), 0x1.452fc98b34e97p-8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bits_of(rounded_sin(c.x)), bits_of(c.sin_x)) << c.what << ": got " << hex(rounded_sin(c.x));
        EXPECT_EQ(bits_of(rounded_sin(-c.x)), bits_of(-c.sin_x)) << c.what << ", negated";
    }
}

TEST(RoundedSin, SpecialAndTinyArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double x : {inf, -inf, nan}) EXPECT_TRUE(std::isnan(rounded_sin(x))) << x;
    // Signed zeros, subnormals and arguments below 2^-26 come back unchanged.
    const double unchanged[] = {0.0,
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::min(),
                                0x1p-30,
                                -0x1.fffffffffffffp-27};
    for (const double x : unchanged) EXPECT_EQ(bits_of(rounded_sin(x)), bits_of(x)) << hex(x);
}

// At low precision the rounding test often cannot decide; whenever it does,
// it must agree with the full result, or an error bound is too small. At
// two limbs (64 bits) about half the arguments are decided.
TEST(RoundedSin, LowerPrecisionsDecideOnlyCorrectly) {
    struct Case {
        const char *what;
        std::vector<double> xs;
    };
    const Case cases[] = {
        {"in one period", uniform_arguments(11, 5000)},
        {"from 2^-26 to 1", small_arguments(40000)},
        {"near multiples of π/2", near_half_pi_multiples(5000)},
        {"from 2^31 to 2^131", large_arguments(1000)},
    };
    size_t tried = 0;
    size_t decided_at_two_limbs = 0;
    for (const Case &c : cases)
        for (const double x : c.xs) {
            const double full = rounded_sin(x);
            for (const int limbs : {1, 2, 3, 8}) {
                const std::optional<double> s = rounded_sin_detail::sin_at_precision(x, limbs);
                if (limbs == 2) ++tried;
                if (!s) continue;
                if (limbs == 2) ++decided_at_two_limbs;
                ASSERT_EQ(bits_of(*s), bits_of(full))
                    << c.what << ": " << hex(x) << " at " << 32 * limbs << " bits gives " << hex(*s);
            }
        }
    RecordProperty("decided_at_64_bits", static_cast<int>(decided_at_two_limbs));
    RecordProperty("tried_at_64_bits", static_cast<int>(tried));
    // Both outcomes of the rounding test must have been exercised.
    EXPECT_GT(decided_at_two_limbs, tried / 10);
    EXPECT_LT(decided_at_two_limbs, tried * 9 / 10);
}

// The host library agrees except where it is not correctly rounded. On
// glibc x86-64 that is ring entry 27, sin(54π/1024): its exact value lies
// 0.4986 ulp from the nearest double, and glibc returns the other neighbour.
TEST(RoundedSin, AgreesWithHostLibraryWhereThatIsCorrectlyRounded) {
    std::set<std::string> disagreeing;
    for (const EngineArgument &a : start_up_arguments(44100)) {
        volatile double x = a.x;  // no folding of std::sin at build time
        if (bits_of(rounded_sin(a.x)) != bits_of(std::sin(x))) disagreeing.insert(a.name);
    }
    RecordProperty("host_library_disagreements", static_cast<int>(disagreeing.size()));
#if defined(__GLIBC__) && defined(__x86_64__)
    EXPECT_EQ(disagreeing, std::set<std::string>{"ring 27"});
#endif
}

// Limbs from the integer part down, as rounded_sin_detail gives π/2: b - a
// in units of the last limb when that is below 2^32, else nothing.
std::optional<uint64_t> units_between(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    if (a.size() != b.size()) return std::nullopt;
    std::vector<uint32_t> d(a.size());
    uint64_t borrow = 0;
    for (size_t i = a.size(); i-- > 0;) {
        const uint64_t t = uint64_t{b[i]} - a[i] - borrow;
        d[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) & 1u;
    }
    if (borrow != 0) return std::nullopt;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] != 0) return std::nullopt;
    return d.back();
}

// The built-in π/2 table, at its full length, is Machin's formula computed
// two limbs wider and cut to the same length: a mistyped limb anywhere
// cannot pass. (The 64 bits of π/2 below the table's last limb are neither
// all zeros nor all ones, so Machin's 2-unit error at the wider width cannot
// carry into it.)
TEST(RoundedSin, HalfPiTableIsMachinsFormulaToItsFullLength) {
    const int n = rounded_sin_detail::half_pi_table_fraction_limbs;
    const std::vector<uint32_t> table = rounded_sin_detail::half_pi_limbs(n);
    ASSERT_EQ(table.size(), static_cast<size_t>(n) + 1);
    EXPECT_EQ(table[0], 1u);
    EXPECT_EQ(table[1], 0x921FB544u);
    const std::vector<uint32_t> wider = rounded_sin_detail::half_pi_limbs_by_machin(n + 2);
    ASSERT_EQ(wider.size(), static_cast<size_t>(n) + 3);
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i], wider[i]) << "limb " << i;
}

// Each width the attempts use is the table cut short (π/2 truncated), and
// Machin's formula at that width is within its 2-unit bound of it.
TEST(RoundedSin, HalfPiAtEveryWidthOfTheTable) {
    const int full = rounded_sin_detail::half_pi_table_fraction_limbs;
    const std::vector<uint32_t> table = rounded_sin_detail::half_pi_limbs(full);
    for (int n = 1; n <= full; ++n) {
        const std::vector<uint32_t> cut = rounded_sin_detail::half_pi_limbs(n);
        ASSERT_EQ(cut.size(), static_cast<size_t>(n) + 1);
        for (size_t i = 0; i < cut.size(); ++i) ASSERT_EQ(cut[i], table[i]) << n << " limbs, limb " << i;
        // Machin within 2 units of π/2 and the cut below it by less than
        // one: Machin - cut lies in (-2, 3) units.
        const std::vector<uint32_t> machin = rounded_sin_detail::half_pi_limbs_by_machin(n);
        const std::optional<uint64_t> above = units_between(cut, machin);
        const std::optional<uint64_t> below = units_between(machin, cut);
        EXPECT_TRUE((above && *above <= 2) || (below && *below <= 1)) << n << " limbs";
    }
}

// Attempts at widths held inline (4 and 8 limbs) and on the heap (5, 7, 16)
// decide only correctly too, and 4 limbs decide every engine argument.
TEST(RoundedSin, InlineAndHeapWidthsDecideOnlyCorrectly) {
    std::vector<double> xs = uniform_arguments(21, 3000);
    const std::vector<double> near = near_half_pi_multiples(1000);
    xs.insert(xs.end(), near.begin(), near.end());
    const std::vector<double> large = large_arguments(300);
    xs.insert(xs.end(), large.begin(), large.end());
    for (const double x : xs) {
        const double full = rounded_sin(x);
        for (const int limbs : {4, 5, 7, 8, 16}) {
            const std::optional<double> s = rounded_sin_detail::sin_at_precision(x, limbs);
            if (!s) continue;
            ASSERT_EQ(bits_of(*s), bits_of(full)) << hex(x) << " at " << 32 * limbs << " bits gives " << hex(*s);
        }
    }
    for (const EngineArgument &a : start_up_arguments(44100)) {
        const std::optional<double> s = rounded_sin_detail::sin_at_precision(a.x, 4);
        ASSERT_TRUE(s.has_value()) << a.name;
        EXPECT_EQ(bits_of(*s), bits_of(rounded_sin(a.x))) << a.name;
    }
}

#ifdef HAVE_MPFR

// MPFR's sin at 53 bits, rounded to nearest: correctly rounded for results
// in the normal range, which every argument here has.
class MpfrSin {
public:
    MpfrSin() { mpfr_init2(value_, 53); }
    ~MpfrSin() { mpfr_clear(value_); }
    MpfrSin(const MpfrSin &) = delete;
    MpfrSin &operator=(const MpfrSin &) = delete;

    double operator()(double x) {
        mpfr_set_d(value_, x, MPFR_RNDN);
        mpfr_sin(value_, value_, MPFR_RNDN);
        return mpfr_get_d(value_, MPFR_RNDN);
    }

private:
    mpfr_t value_;
};

// Compares rounded_sin with MPFR on every x; reports the first few misses.
void expect_matches_mpfr(const std::vector<double> &xs) {
    MpfrSin reference;
    size_t misses = 0;
    for (const double x : xs) {
        const double want = reference(x);
        const double got = rounded_sin(x);
        if (bits_of(got) == bits_of(want)) continue;
        if (++misses <= 10) ADD_FAILURE() << "sin(" << hex(x) << "): " << hex(got) << ", want " << hex(want);
    }
    EXPECT_EQ(misses, 0u) << "of " << xs.size() << " arguments";
}

// The double nearest k·π/2.
double nearest_to_half_pi_multiple(long k) {
    mpfr_t v;
    mpfr_init2(v, 256);
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_mul_si(v, v, k, MPFR_RNDN);
    mpfr_div_2ui(v, v, 1, MPFR_RNDN);
    const double x = mpfr_get_d(v, MPFR_RNDN);
    mpfr_clear(v);
    return x;
}

TEST(RoundedSinMpfr, EveryEngineArgumentAtEveryRate) {
    std::vector<double> xs;
    for (const int rate : sample_rates) {
        const std::vector<EngineArgument> wave = wave_arguments(rate);
        for (const EngineArgument &a : wave) xs.push_back(a.x);
        RecordProperty("wave_table_arguments_at_" + std::to_string(rate), static_cast<int>(wave.size()));
    }
    for (const EngineArgument &a : ring_arguments()) xs.push_back(a.x);
    expect_matches_mpfr(xs);
    RecordProperty("ring_modulation_arguments", ring_entries);
    RecordProperty("arguments_checked", static_cast<int>(xs.size()));
}

// A million uniform arguments in [0, 2π), a few seconds in a Release
// build; a tenth of them where each call is several times slower.
constexpr size_t random_argument_count = SHORT_RUNS ? 100'000 : 1'000'000;

TEST(RoundedSinMpfr, RandomArgumentsInOnePeriod) {
    expect_matches_mpfr(uniform_arguments(1, random_argument_count));
    RecordProperty("random_arguments_checked", static_cast<int>(random_argument_count));
}

// Within two ulps of k·π/2 for k up to 2^20·2/π, where the reduced argument
// is smallest and needs the most bits of π; the k include the three
// multiples whose nearest doubles 128 bits cannot decide.
TEST(RoundedSinMpfr, NearMultiplesOfHalfPi) {
    std::vector<long> ks;
    for (long k = 1; k <= 100; ++k) ks.push_back(k);
    for (long k = 101; k < 667544; k += 6661) ks.push_back(k);
    for (const long k : {312458L, 409102L, 624916L, 667544L}) ks.push_back(k);
    std::vector<double> xs;
    for (const long k : ks) {
        const double x = nearest_to_half_pi_multiple(k);
        for (int ulps = -2; ulps <= 2; ++ulps)
            xs.push_back(std::bit_cast<double>(bits_of(x) + static_cast<uint64_t>(ulps)));
    }
    expect_matches_mpfr(xs);
}

// Around 2^-26, where sin x stops rounding to x, and other small powers.
TEST(RoundedSinMpfr, SmallArguments) {
    std::vector<double> xs;
    for (int e = -40; e <= -1; ++e)
        for (const double m : {1.0, 1.0000000000000002, 1.5, 1.9999999999999998}) {
            xs.push_back(std::ldexp(m, e));
            xs.push_back(std::ldexp(-m, e));
        }
    xs.push_back(std::numeric_limits<double>::min());
    expect_matches_mpfr(xs);
}

// Beyond the engine's range: reduction by doubling modulo 2π, up to the
// largest double.
TEST(RoundedSinMpfr, LargeArguments) {
    std::mt19937_64 generator(5);
    std::vector<double> xs;
    for (int i = 0; i < 300; ++i) {
        const double m = 0.5 + static_cast<double>(generator() >> 11) * 0x1p-54;
        xs.push_back(std::ldexp(m, 20 + static_cast<int>(generator() % 1005)));
    }
    expect_matches_mpfr(xs);
}

// π/2 from MPFR truncated to `fraction_limbs` 32-bit limbs below the
// integer limb, from the integer limb down.
std::vector<uint32_t> mpfr_half_pi_limbs(int fraction_limbs) {
    mpfr_t v;
    mpfr_init2(v, 32 * fraction_limbs + 256);
    mpfr_const_pi(v, MPFR_RNDN);
    mpfr_div_2ui(v, v, 1, MPFR_RNDN);
    std::vector<uint32_t> limbs;
    for (int i = 0; i <= fraction_limbs; ++i) {
        const unsigned long limb = mpfr_get_ui(v, MPFR_RNDZ);
        limbs.push_back(static_cast<uint32_t>(limb));
        mpfr_sub_ui(v, v, limb, MPFR_RNDN);  // exact: the fraction that is left
        mpfr_mul_2ui(v, v, 32, MPFR_RNDN);
    }
    mpfr_clear(v);
    return limbs;
}

TEST(RoundedSinMpfr, HalfPiTableIsMpfrsToItsFullLength) {
    const int n = rounded_sin_detail::half_pi_table_fraction_limbs;
    const std::vector<uint32_t> table = rounded_sin_detail::half_pi_limbs(n);
    const std::vector<uint32_t> reference = mpfr_half_pi_limbs(n);
    ASSERT_EQ(table.size(), reference.size());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i], reference[i]) << "limb " << i;
}

// Beyond the table, the attempts' π/2 is Machin's formula, within 2 units.
TEST(RoundedSinMpfr, HalfPiBeyondTheTableIsWithinTwoUnits) {
    for (const int n : {rounded_sin_detail::half_pi_table_fraction_limbs + 1, 72, 100, 144}) {
        const std::vector<uint32_t> got = rounded_sin_detail::half_pi_limbs(n);
        const std::vector<uint32_t> truncated = mpfr_half_pi_limbs(n);
        const std::optional<uint64_t> above = units_between(truncated, got);
        const std::optional<uint64_t> below = units_between(got, truncated);
        EXPECT_TRUE((above && *above <= 2) || (below && *below <= 1)) << n << " limbs";
    }
}

#endif  // HAVE_MPFR

}  // namespace
