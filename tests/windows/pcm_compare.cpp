/*
 * Measures how far two 16-bit PCM buffers lie apart and turns the result into a named check.
 * CheckMatchesButDither settles the lengths first, then compares what follows the settling bytes
 * and judges by the largest single difference; the mean only appears in the text.
 */
#include "tests/windows/pcm_compare.h"

#include "tests/windows/wine_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

int16_t SampleAt(const uint8_t *bytes, size_t index)
{
    // Little-endian: the bytes FE FF give 0xFFFE, which is -2.
    return static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8)));
}

PcmDistance Distance(const uint8_t *a, const uint8_t *b, size_t bytes)
{
    PcmDistance distance;
    distance.samples = bytes / 2;
    double sum = 0;
    for (size_t i = 0; i < distance.samples; ++i) {
        // Subtracted as int, so even -32768 against 32767 gives 65535 without overflow.
        const int difference = std::abs(SampleAt(a, i) - SampleAt(b, i));
        distance.maxDifference = std::max(distance.maxDifference, difference);
        sum += difference;
    }
    distance.meanDifference = distance.samples ? sum / static_cast<double>(distance.samples) : 0.0;
    return distance;
}

std::string DistanceText(const PcmDistance &distance)
{
    char text[96];
    std::snprintf(text, sizeof(text), "largest difference %d, mean %.2f over %zu values", distance.maxDifference,
                  distance.meanDifference, distance.samples);
    return text;
}

}  // namespace

PcmDistance MeasurePcmDistance(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    return Distance(a.data(), b.data(), std::min(a.size(), b.size()));
}

bool CheckMatchesButDither(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected,
                           const PcmExpectation &expectation, const std::string &name)
{
    const size_t skip = expectation.settleBytes;
    const bool lengthOk = expectation.prefix ? actual.size() <= expected.size() : actual.size() == expected.size();
    std::string lengths = "length " + std::to_string(actual.size()) + ", reference " + std::to_string(expected.size());
    // Also guards the unsigned subtractions below, which would wrap if a buffer were shorter than
    // the skipped part.
    if (!lengthOk || actual.size() <= skip || expected.size() <= expectation.settleBytes)
        return wine_check::Check(false, name, lengths + (lengthOk ? ", nothing to compare" : ""));
    // For a prefix of 1000 bytes against 1200 with 200 settling, min(800, 1000) leaves 800 bytes,
    // or 400 values.
    const size_t compared = std::min(actual.size() - skip, expected.size() - expectation.settleBytes);
    const PcmDistance distance = Distance(actual.data() + skip, expected.data() + expectation.settleBytes, compared);
    return wine_check::Check(distance.maxDifference <= kDitherTolerance, name + " (" + DistanceText(distance) + ")",
                             lengths + ", " + DistanceText(distance));
}
