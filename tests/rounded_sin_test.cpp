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

#include "engine/rounded_sin.hpp"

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
        x = std::ldexp(1.0 + static_cast<double>(generator() >> 12) * 0x1p-52,
                       -static_cast<int>(generator() % 26) - 1);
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

// A million uniform arguments in [0, 2π), about 5 s in a Release build.
// Unoptimized or under AddressSanitizer, where each call is several times
// slower, a tenth of them.
#if !defined(__OPTIMIZE__) || defined(__SANITIZE_ADDRESS__)
constexpr size_t random_argument_count = 100'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr size_t random_argument_count = 100'000;
#else
constexpr size_t random_argument_count = 1'000'000;
#endif
#else
constexpr size_t random_argument_count = 1'000'000;
#endif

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
        for (int ulps = -2; ulps <= 2; ++ulps) xs.push_back(std::bit_cast<double>(bits_of(x) + static_cast<uint64_t>(ulps)));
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

#endif  // HAVE_MPFR

}  // namespace
