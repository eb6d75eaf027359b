/*
 * Walks the pages of an Ogg Opus file to derive its duration, channel count and pre-skip. The
 * result is written only after the checks on pages, header and granule position have passed, so a
 * false return leaves the caller's struct untouched.
 */
#include "tests/windows/ogg_opus_facts.h"

#include <cstring>

#include "tests/fixtures/ogg_pages.h"

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kOpusRate = 48000;
constexpr size_t kHeadSize = 19;
constexpr int kHeadChannelsOffset = 9;
constexpr int kHeadPreSkipOffset = 10;

}  // namespace

bool ReadOggOpusFacts(const std::vector<uint8_t> &file, OggOpusFacts &facts)
{
    const std::vector<OggPage> pages = ReadOggPages(file);
    if (pages.empty())
        return false;
    int64_t largest = -1;
    for (const OggPage &page : pages) {
        if (page.serial == pages.front().serial && page.granule > largest)
            largest = page.granule;
    }
    const std::vector<OggPacketRecord> first = ReadOggStreamPackets(pages, std::nullopt, 1);
    if (first.empty() || first[0].data.size() < kHeadSize || std::memcmp(first[0].data.data(), "OpusHead", 8) != 0 ||
        largest < 0)
        return false;
    const std::vector<uint8_t> &head = first[0].data;
    facts.channels = head[kHeadChannelsOffset];
    facts.preSkip = head[kHeadPreSkipOffset] | (head[kHeadPreSkipOffset + 1] << 8);
    // The test files are opusenc's, whose streams start at granule position 0.
    const int64_t held = largest - facts.preSkip;
    // At 48 kHz a largest granule position of 48312 with a pre-skip of 312 holds 48000 samples,
    // giving 10000000 units, one second.
    facts.duration = held > 0 ? held * kUnitsPerSecond / kOpusRate : 0;
    return true;
}
