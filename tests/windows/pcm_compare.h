// Comparisons of 16-bit PCM from decodes that cannot be byte-identical to the
// reference. Only the first decode after the module is loaded reproduces the
// Linux tool's output exactly: the dither's noise generator is one state for
// the whole process, started at the module's load; and the decoder carries
// its state across a seek, so the first packets after a seek differ until
// the decoder has settled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PcmDistance {
    size_t samples = 0;  // 16-bit values compared
    int maxDifference = 0;
    double meanDifference = 0;
};

// The distance over the first min(a, b) bytes (whole 16-bit values).
PcmDistance MeasurePcmDistance(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

// Largest difference between two decodes of the same samples that differ
// only in their dither noise: the triangular noise spans two steps, and the
// error feedback of the noise shaping spreads it over a few more.
constexpr int kDitherTolerance = 32;

struct PcmExpectation {
    // Bytes at the start that are not compared (the decoder settling after
    // a seek).
    size_t settleBytes = 0;
    // The decode may end early (it was stopped).
    bool prefix = false;
};

// The decode has the reference's length (or, as a prefix,
// no more) and, past the settling bytes, lies within kDitherTolerance of it.
bool CheckMatchesButDither(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected,
                           const PcmExpectation &expectation, const std::string &name);
