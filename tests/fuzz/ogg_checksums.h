// Rewrites the checksum of every whole Ogg page in a fuzzer's bytes. libogg
// drops a page whose checksum does not match, so without this nearly every
// mutation inside a page (a header field, a granule position, a lacing value,
// a packet byte) would only exercise the resynchronisation; with it the
// mutated page reaches the code behind the synchroniser. Harnesses let the
// input choose, so that pages with wrong checksums are fuzzed too.
#pragma once

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline void FixOggChecksums(std::vector<uint8_t> &bytes)
{
    constexpr size_t kHeaderSize = 27;
    constexpr size_t kSegmentCountOffset = 26;
    size_t position = 0;
    while (position + kHeaderSize <= bytes.size()) {
        if (std::memcmp(bytes.data() + position, "OggS", 4) != 0) {
            ++position;
            continue;
        }
        const size_t segments = bytes[position + kSegmentCountOffset];
        const size_t headerSize = kHeaderSize + segments;
        if (position + headerSize > bytes.size())
            break;
        size_t bodySize = 0;
        for (size_t i = 0; i < segments; ++i)
            bodySize += bytes[position + kHeaderSize + i];
        if (position + headerSize + bodySize > bytes.size()) {
            ++position;
            continue;
        }
        ogg_page page;
        page.header = bytes.data() + position;
        page.header_len = static_cast<long>(headerSize);
        page.body = bytes.data() + position + headerSize;
        page.body_len = static_cast<long>(bodySize);
        ogg_page_checksum_set(&page);
        position += headerSize + bodySize;
    }
}
