// What the tests need to know about an Ogg Opus file, read by the test
// itself with the tests' page reader (libogg, independently of the filter):
// the stream length (the largest granule position on the first logical
// stream's pages less the pre-skip, at 48 kHz, in reference time,
// truncating; the files start at granule position 0) and the
// identification header's channel count and pre-skip.
#pragma once

#include <cstdint>
#include <vector>

struct OggOpusFacts {
    int64_t duration = 0;
    int channels = 0;
    int preSkip = 0;
};

// False when the bytes hold no identification header or no page with a
// granule position.
bool ReadOggOpusFacts(const std::vector<uint8_t> &file, OggOpusFacts &facts);
