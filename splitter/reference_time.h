// Reference time: the 100 ns units of every time the framework handles, the
// host's 32-bit milliseconds, and the arithmetic on both.
//
// Times come from formats, from seeks and from the host player, and any
// 64-bit value may reach a sum or a difference (a seek far past the end, a
// packet without a time, a host position before the segment start). The sums
// and differences here wrap in two's complement instead of overflowing, so an
// absurd value gives an absurd answer but never undefined behaviour. What
// must not wrap uses MulDiv64 and AddSaturated64 (opus/int64_math.h), which
// saturate instead.
#pragma once

#include "platform/sdk.h"

constexpr REFERENCE_TIME kTimeUnitsPerMillisecond = 10000;
constexpr REFERENCE_TIME kTimeUnitsPerSecond = 10000000;

// a + b, a - b and a × b modulo 2^64, read back as signed.
REFERENCE_TIME WrapAdd(REFERENCE_TIME a, REFERENCE_TIME b);
REFERENCE_TIME WrapSub(REFERENCE_TIME a, REFERENCE_TIME b);
REFERENCE_TIME WrapMul(REFERENCE_TIME a, REFERENCE_TIME b);

// later - earlier as an unsigned distance, for earlier <= later: exact even
// when it exceeds the signed range (INT64_MIN to INT64_MAX is 2^64 - 1).
ULONGLONG UnsignedDistance(REFERENCE_TIME earlier, REFERENCE_TIME later);

// A reference time as the host reads milliseconds: the signed 64-bit
// quotient by 10000, truncated toward zero (-1 unit is 0 ms, -10001 units
// are -1 ms), then its low 32 bits read as signed. Times beyond the 32-bit
// range of milliseconds (about 24.8 days) therefore wrap; the host's values
// are 32-bit, and this is the value it has always been given.
LONG ToHostMilliseconds(REFERENCE_TIME rt);

// The host's milliseconds as a reference time: exact, since every 32-bit
// value times 10000 fits in 64 bits.
REFERENCE_TIME FromHostMilliseconds(LONG ms);

// t / rate for a playback rate, truncated toward zero and saturated at the
// ends of the range; a quotient that is not a number leaves t as it is.
REFERENCE_TIME DivideTimeByRate(REFERENCE_TIME t, double rate);
