// Signed 64-bit arithmetic for times and byte positions whose intermediate
// products may pass 64 bits (a long source's length times a late seek time),
// without a 128-bit integer type (not available on every target compiler).
#pragma once

#include <cstdint>

// a × b / c, the product formed exactly and the quotient truncated toward
// zero. A quotient outside the int64 range saturates at INT64_MIN or
// INT64_MAX. c must not be 0 (the result is then 0).
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);

// a + b, saturating at INT64_MIN or INT64_MAX instead of overflowing.
int64_t AddSaturated64(int64_t a, int64_t b);

// a - b, saturating at INT64_MIN or INT64_MAX instead of overflowing.
int64_t SubtractSaturated64(int64_t a, int64_t b);
