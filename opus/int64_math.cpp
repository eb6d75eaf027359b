#include "opus/int64_math.h"

#include <limits>

namespace {

constexpr uint64_t kLow32 = 0xFFFFFFFFu;
constexpr uint64_t kInt64MaxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

uint64_t Magnitude(int64_t v)
{
    // Unsigned negation so that INT64_MIN gives 2^63 without overflow.
    return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The full 128-bit product of two 64-bit values, as high and low halves.
void Multiply128(uint64_t a, uint64_t b, uint64_t *high, uint64_t *low)
{
    const uint64_t a0 = a & kLow32, a1 = a >> 32;
    const uint64_t b0 = b & kLow32, b1 = b >> 32;
    const uint64_t p00 = a0 * b0;
    const uint64_t p01 = a0 * b1;
    const uint64_t p10 = a1 * b0;
    const uint64_t p11 = a1 * b1;
    // Middle column: at most 3 × (2^32 - 1), no overflow.
    const uint64_t middle = (p00 >> 32) + (p01 & kLow32) + (p10 & kLow32);
    *low = (middle << 32) | (p00 & kLow32);
    *high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
}

}  // namespace

int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    const bool negative = ((a < 0) != (b < 0)) != (c < 0);
    const uint64_t divisor = Magnitude(c);

    uint64_t high = 0, low = 0;
    Multiply128(Magnitude(a), Magnitude(b), &high, &low);

    uint64_t quotient = 0;
    bool tooLarge = false;
    if (high == 0) {
        quotient = low / divisor;
    } else if (high >= divisor) {
        tooLarge = true;  // the quotient needs more than 64 bits
    } else {
        // Long division, one bit at a time. The remainder stays below the
        // divisor (at most 2^63), so shifting it left cannot overflow.
        uint64_t remainder = high;
        for (int bit = 63; bit >= 0; --bit) {
            remainder = (remainder << 1) | ((low >> bit) & 1u);
            quotient <<= 1;
            if (remainder >= divisor) {
                remainder -= divisor;
                quotient |= 1u;
            }
        }
    }

    if (negative) {
        if (tooLarge || quotient > kInt64MaxMagnitude)
            return std::numeric_limits<int64_t>::min();
        return -static_cast<int64_t>(quotient);
    }
    if (tooLarge || quotient > kInt64MaxMagnitude)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(quotient);
}

int64_t AddSaturated64(int64_t a, int64_t b)
{
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b)
        return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b)
        return std::numeric_limits<int64_t>::min();
    return a + b;
}

int64_t SubtractSaturated64(int64_t a, int64_t b)
{
    if (b < 0 && a > std::numeric_limits<int64_t>::max() + b)
        return std::numeric_limits<int64_t>::max();
    if (b > 0 && a < std::numeric_limits<int64_t>::min() + b)
        return std::numeric_limits<int64_t>::min();
    return a - b;
}
