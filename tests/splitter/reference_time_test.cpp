// The reference-time arithmetic at the edges the framework meets: sums and
// products that leave the 64-bit range wrap instead of overflowing, the
// host's milliseconds truncate toward zero and then keep their low 32 bits,
// and the rate division saturates. The expected values are worked out by
// hand, not by the same expression.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "splitter/reference_time.h"

namespace {

// The tests here drive the wrapping, conversion and rate functions mostly from tables, whose rows
// pair inputs with a hand-worked result. A loop passes each row to the function under test, with
// the row's name put on a scoped trace so that a failure says which row broke. The checks are
// EXPECT rather than ASSERT, so one bad row does not hide the rows after it. The two limits serve
// as inputs and also as the expected results of wrapping and saturation.
constexpr REFERENCE_TIME kMax = INT64_MAX;
constexpr REFERENCE_TIME kMin = INT64_MIN;

enum class Op { Add, Sub, Mul };

struct WrapCase {
    const char *name;
    Op op;
    REFERENCE_TIME a;
    REFERENCE_TIME b;
    REFERENCE_TIME expected;
};

TEST(ReferenceTime, SumsDifferencesAndProductsWrapAtTheEndsOfTheRange)
{
    // Results are taken modulo 2^64 and read as signed: max + max is 2^64 - 2, which reads as -2,
    // and 2^62 * 4 is exactly 2^64, which leaves 0. Negating min gives 2^63, one more than max, so
    // it lands on min again.
    const WrapCase cases[] = {
        {"max + 1", Op::Add, kMax, 1, kMin},
        {"min + -1", Op::Add, kMin, -1, kMax},
        {"max + max", Op::Add, kMax, kMax, -2},
        {"-1 + 1", Op::Add, -1, 1, 0},
        {"min - 1", Op::Sub, kMin, 1, kMax},
        {"max - -1", Op::Sub, kMax, -1, kMin},
        {"0 - min", Op::Sub, 0, kMin, kMin},
        {"5 - 7", Op::Sub, 5, 7, -2},
        {"max * 2", Op::Mul, kMax, 2, -2},
        {"min * -1", Op::Mul, kMin, -1, kMin},
        {"2^62 * 4", Op::Mul, REFERENCE_TIME(1) << 62, 4, 0},
        {"-3 * 99", Op::Mul, -3, 99, -297},
    };
    for (const WrapCase &c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.op) {
        case Op::Add:
            EXPECT_EQ(c.expected, WrapAdd(c.a, c.b));
            break;
        case Op::Sub:
            EXPECT_EQ(c.expected, WrapSub(c.a, c.b));
            break;
        case Op::Mul:
            EXPECT_EQ(c.expected, WrapMul(c.a, c.b));
            break;
        }
    }
}

TEST(ReferenceTime, UnsignedDistanceIsExactBeyondTheSignedRange)
{
    // The span from min to max is 2^63 + (2^63 - 1) = 2^64 - 1, which only an unsigned result can
    // hold. In these calls the lower bound comes first.
    EXPECT_EQ(UINT64_MAX, UnsignedDistance(kMin, kMax));
    EXPECT_EQ(uint64_t(1) << 63, UnsignedDistance(kMin, 0));
    EXPECT_EQ(10u, UnsignedDistance(-5, 5));
    EXPECT_EQ(0u, UnsignedDistance(kMax, kMax));
}

struct MillisecondCase {
    const char *name;
    REFERENCE_TIME rt;
    LONG expected;
};

TEST(ReferenceTime, HostMillisecondsTruncateTowardZeroThenKeepTheLow32Bits)
{
    // One millisecond is 10000 units. The order matters: 21474836480000 / 10000 = 2^31, whose low
    // 32 bits read as a signed LONG are INT32_MIN, a wrap and not a clamp.
    const MillisecondCase cases[] = {
        {"zero", 0, 0},
        {"just under 1 ms", 9999, 0},
        {"1 ms", 10000, 1},
        {"-1 unit is 0 ms, not -1", -1, 0},
        {"just over -1 ms", -9999, 0},
        {"-1 ms", -10000, -1},
        {"-1.9999 ms is -1, not -2", -19999, -1},
        {"2^31 - 1 ms", REFERENCE_TIME(INT32_MAX) * 10000 + 9999, INT32_MAX},
        {"2^31 ms wraps to the most negative", 21474836480000LL, INT32_MIN},
        {"2^32 ms wraps to 0", 42949672960000LL, 0},
        {"2^32 + 5 ms and a fraction", 42949673010000LL + 9999, 5},
        {"-(2^31 + 1) ms wraps to the most positive", -21474836490000LL, INT32_MAX},
        // INT64_MAX / 10000 = 922337203685477 = 214748 * 2^32 + 1566804069.
        {"INT64_MAX", kMax, 1566804069},
        // INT64_MIN / 10000 = -922337203685477 (toward zero; the floor would end in ...478).
        {"INT64_MIN", kMin, -1566804069},
    };
    for (const MillisecondCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, ToHostMilliseconds(c.rt));
    }
}

TEST(ReferenceTime, HostMillisecondsBecomeReferenceTimesExactly)
{
    EXPECT_EQ(0, FromHostMilliseconds(0));
    EXPECT_EQ(-10000, FromHostMilliseconds(-1));
    // The product needs more than 32 bits, so the milliseconds must be widened before they are
    // multiplied by 10000.
    EXPECT_EQ(21474836470000LL, FromHostMilliseconds(INT32_MAX));
    EXPECT_EQ(-21474836480000LL, FromHostMilliseconds(INT32_MIN));
}

struct RateCase {
    const char *name;
    REFERENCE_TIME t;
    double rate;
    REFERENCE_TIME expected;
};

TEST(ReferenceTime, RateDivisionTruncatesTowardZeroAndSaturates)
{
    // As a double kMax rounds to 2^63, and halving the rate doubles that to 2^64, which no longer
    // fits the integer type, so the range must be checked before converting back. Zero over zero
    // is itself not a number, so that row expects the unchanged time, 0, by the same rule as the
    // row above it.
    const RateCase cases[] = {
        {"double speed", 10, 2.0, 5},
        {"a third, truncated", 10, 3.0, 3},
        {"negative, toward zero", -7, 2.0, -3},
        {"half speed of the largest saturates", kMax, 0.5, kMax},
        {"half speed of the smallest saturates", kMin, 0.5, kMin},
        {"a zero rate gives infinity, saturated", 100, 0.0, kMax},
        {"a negative time over a zero rate", -100, 0.0, kMin},
        {"not a number keeps the time", 100, std::nan(""), 100},
        {"zero over zero keeps the time", 0, 0.0, 0},
    };
    for (const RateCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, DivideTimeByRate(c.t, c.rate));
    }
}

}  // namespace
