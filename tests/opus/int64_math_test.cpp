// MulDiv64 and AddSaturated64: exact products past 64 bits, truncation
// toward zero in every sign combination, and saturation at the int64 limits.
#include "opus/int64_math.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The range is lopsided: kMin has magnitude 2^63 and kMax is 2^63 - 1, so negating kMin does not
// fit. The saturation rows below turn on that difference of one.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct MulDivCase {
    // Printed only when a row fails, to identify it; it plays no part in the calculation.
    const char *what;
    int64_t a, b, c;
    int64_t expected;
};

class MulDiv64Table : public ::testing::TestWithParam<MulDivCase> {};

TEST_P(MulDiv64Table, GivesTheExactTruncatedQuotient)
{
    const MulDivCase &t = GetParam();
    EXPECT_EQ(t.expected, MulDiv64(t.a, t.b, t.c)) << t.what;
}

// Expected values are worked out by hand (or are exact by construction).
INSTANTIATE_TEST_SUITE_P(
    Cases, MulDiv64Table,
    ::testing::Values(
        MulDivCase{"zero product", 0, 123456789, 7, 0}, MulDivCase{"small exact", 480000, 10000000, 48000, 100000000},
        MulDivCase{"truncates 7/2 to 3", 7, 1, 2, 3}, MulDivCase{"truncates -7/2 toward zero", -7, 1, 2, -3},
        MulDivCase{"negative divisor", 7, 1, -2, -3}, MulDivCase{"two negatives", -7, -1, 2, 3},
        MulDivCase{"granule 48312", 48312, 10000000, 48000, 10065000},
        MulDivCase{"negative granule -1", -1, 10000000, 48000, -208},
        // 10,000,000 bytes × 5 min / 10 min.
        MulDivCase{"half of ten megabytes", 10000000, 3000000000LL, 6000000000LL, 5000000},
        // 144,000,000 × 360,000,000,000 = 5.184e19 passes 2^64 (1.8e19) too.
        MulDivCase{"144 MB at hour ten of twelve", 144000000, 360000000000LL, 432000000000LL, 120000000},
        // (2^62)(2^62)/2^61 = 2^63 - does not fit: saturates.
        MulDivCase{"quotient just past int64 saturates", 1LL << 62, 1LL << 62, 1LL << 61, kMax},
        MulDivCase{"negative quotient of exactly 2^63 is INT64_MIN", -(1LL << 62), 1LL << 62, 1LL << 61, kMin},
        MulDivCase{"negative quotient past 2^63 saturates", -(1LL << 62), 1LL << 62, 1LL << 60, kMin},
        MulDivCase{"max times max over max", kMax, kMax, kMax, kMax},
        MulDivCase{"min times one over one", kMin, 1, 1, kMin},
        MulDivCase{"min over minus one saturates", kMin, 1, -1, kMax},
        MulDivCase{"min times min over min", kMin, kMin, kMin, kMin},
        // (2^63 - 1)(2^63 - 1) / 2^63 = 2^63 - 2 remainder 1.
        MulDivCase{"max times max over min magnitude", kMax, kMax, kMin, -(kMax - 1)},
        // 3 × (2^62 + 1) = 3 × 2^62 + 3, over 3 = 2^62 + 1: high word non-zero.
        MulDivCase{"high word with an exact quotient", 3, (1LL << 62) + 1, 3, (1LL << 62) + 1},
        // 2^40 × 2^40 / (2^40 + 1) = 2^40 - 1 + 1/(2^40 + 1): truncates.
        MulDivCase{"long division keeps the remainder", 1LL << 40, 1LL << 40, (1LL << 40) + 1, (1LL << 40) - 1},
        MulDivCase{"zero divisor gives zero", 5, 5, 0, 0}));

// Uses the built-in operators as a second opinion, since C++ integer division also truncates
// toward zero. Operands must keep a * b inside int64, or the expected value itself overflows,
// which is undefined. The largest product here is 987654321 × 10,000,000, about 9.9e15 against a
// limit of about 9.2e18.
TEST(MulDiv64, AgreesWithAPlainProductWhereThatDoesNotOverflow)
{
    for (int64_t a : {0LL, 1LL, 3LL, 999999LL, 123456789LL, -42LL, -987654321LL}) {
        for (int64_t b : {1LL, 7LL, 10000000LL, -3LL}) {
            // Zero must stay out of this list because the plain a * b / c would divide by it; the
            // table covers that divisor instead. The -5 combines with negative a and b to reach
            // every sign pairing.
            for (int64_t c : {1LL, 2LL, 3LL, 48000LL, 96000LL * 6, -5LL}) {
                EXPECT_EQ(a * b / c, MulDiv64(a, b, c)) << a << " " << b << " " << c;
            }
        }
    }
}

TEST(AddSaturated64, AddsAndSaturatesAtBothEnds)
{
    EXPECT_EQ(5, AddSaturated64(2, 3));
    EXPECT_EQ(-1, AddSaturated64(2, -3));
    EXPECT_EQ(kMax, AddSaturated64(kMax, 0));
    EXPECT_EQ(kMax, AddSaturated64(kMax, 1));
    // The true sum is 2^64 - 3, which would wrap to -3, so a plain addition would show up here as
    // a small negative number.
    EXPECT_EQ(kMax, AddSaturated64(kMax - 1, kMax));
    EXPECT_EQ(kMin, AddSaturated64(kMin, -1));
    // The mirror case: the true sum is -2^64 + 1, which would wrap to 1.
    EXPECT_EQ(kMin, AddSaturated64(kMin + 1, kMin));
    // Operands of opposite sign can never overflow, so even the two extremes must give the exact
    // sum, (2^63 - 1) - 2^63 = -1, with no clamping.
    EXPECT_EQ(-1, AddSaturated64(kMax, kMin));
}

}  // namespace
