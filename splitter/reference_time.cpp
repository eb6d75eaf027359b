#include "splitter/reference_time.h"

#include <climits>
#include <cstdint>

REFERENCE_TIME WrapAdd(REFERENCE_TIME a, REFERENCE_TIME b)
{
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

REFERENCE_TIME WrapSub(REFERENCE_TIME a, REFERENCE_TIME b)
{
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

REFERENCE_TIME WrapMul(REFERENCE_TIME a, REFERENCE_TIME b)
{
    return static_cast<REFERENCE_TIME>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

ULONGLONG UnsignedDistance(REFERENCE_TIME earlier, REFERENCE_TIME later)
{
    return static_cast<ULONGLONG>(later) - static_cast<ULONGLONG>(earlier);
}

LONG ToHostMilliseconds(REFERENCE_TIME rt)
{
    // Integer division truncates toward zero; the conversion to 32 bits keeps
    // the low 32 bits (two's complement, as C++20 defines it).
    return static_cast<LONG>(static_cast<uint32_t>(rt / kTimeUnitsPerMillisecond));
}

REFERENCE_TIME FromHostMilliseconds(LONG ms) { return static_cast<REFERENCE_TIME>(ms) * kTimeUnitsPerMillisecond; }

REFERENCE_TIME DivideTimeByRate(REFERENCE_TIME t, double rate)
{
    const double v = static_cast<double>(t) / rate;
    if (!(v == v))
        return t;
    // 2^63 and -2^63 exactly: every double below the first and from the
    // second on converts without leaving the range.
    if (v >= 9223372036854775807.0)
        return LLONG_MAX;
    if (v <= -9223372036854775808.0)
        return LLONG_MIN;
    return static_cast<REFERENCE_TIME>(v);
}
