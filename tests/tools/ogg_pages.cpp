/*
 * Edits Ogg files a whole page at a time, with libogg finding the page boundaries and computing
 * checksums. PatchOpusHead and MultiplexOggFiles both start from SplitOggPages and pass their page
 * list to JoinOggPages. Pages are carried as raw bytes, so sequence numbers and granule positions
 * survive unchanged.
 */
#include "tests/tools/ogg_pages.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kHeadFieldEnd = 19;
constexpr size_t kPreSkipAt = 10;
constexpr size_t kRateAt = 12;
constexpr size_t kGainAt = 16;

void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

std::vector<OggPageBytes> SplitOggPages(const std::vector<uint8_t>& file)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* space = ogg_sync_buffer(&sync, long(file.size()));
    std::copy(file.begin(), file.end(), space);
    ogg_sync_wrote(&sync, long(file.size()));

    std::vector<OggPageBytes> pages;
    ogg_page page;
    int result;
    // The whole file is already buffered, so 0 means no complete page is left; a page cut off at
    // the end is dropped.
    while ((result = ogg_sync_pageout(&sync, &page)) != 0) {
        if (result < 0)
            continue; // skipped bytes
        OggPageBytes out;
        // The page's pointers refer to memory owned by sync, so the bytes must be copied before
        // ogg_sync_clear.
        out.bytes.assign(page.header, page.header + page.header_len);
        out.bytes.insert(out.bytes.end(), page.body, page.body + page.body_len);
        out.serial = uint32_t(ogg_page_serialno(&page));
        out.bos = ogg_page_bos(&page) != 0;
        pages.push_back(std::move(out));
    }
    ogg_sync_clear(&sync);
    if (pages.empty())
        throw std::runtime_error("SplitOggPages: no Ogg page");
    return pages;
}

std::vector<uint8_t> JoinOggPages(const std::vector<OggPageBytes>& pages)
{
    std::vector<uint8_t> file;
    for (const OggPageBytes& page : pages)
        file.insert(file.end(), page.bytes.begin(), page.bytes.end());
    return file;
}

std::vector<uint8_t> PatchOpusHead(const std::vector<uint8_t>& file, const OpusHeadPatch& patch)
{
    std::vector<OggPageBytes> pages = SplitOggPages(file);
    std::vector<uint8_t>& first = pages.front().bytes;
    // Byte 26 counts the segment table entries that follow the 27 fixed bytes: with one segment
    // the body starts at 28, and the page needs at least 47 bytes.
    const size_t segments = first.size() > 26 ? first[26] : 0;
    const size_t headerLength = 27 + segments;
    if (first.size() < headerLength + kHeadFieldEnd || std::memcmp(&first[headerLength], "OpusHead", 8) != 0)
        throw std::runtime_error("PatchOpusHead: the first page holds no OpusHead");

    uint8_t* body = &first[headerLength];
    if (patch.preSkip)
        PutLe16(body + kPreSkipAt, *patch.preSkip);
    if (patch.inputRate)
        PutLe32(body + kRateAt, *patch.inputRate);
    // The cast keeps the two's complement bits: -256 becomes 0xFF00, stored as 00 FF.
    if (patch.outputGain)
        PutLe16(body + kGainAt, uint16_t(*patch.outputGain));

    // These pointers alias first, so the new checksum lands directly in the page that is joined
    // below.
    ogg_page page;
    page.header = first.data();
    page.header_len = long(headerLength);
    page.body = body;
    page.body_len = long(first.size() - headerLength);
    ogg_page_checksum_set(&page);
    return JoinOggPages(pages);
}

std::vector<uint8_t> MultiplexOggFiles(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second)
{
    const std::vector<OggPageBytes> a = SplitOggPages(first);
    const std::vector<OggPageBytes> b = SplitOggPages(second);
    // Only the serial number tells the streams' pages apart once they are mixed.
    if (a.front().serial == b.front().serial)
        throw std::runtime_error("MultiplexOggFiles: both streams have the same serial number");
    std::vector<OggPageBytes> out;
    out.push_back(a.front());
    out.push_back(b.front());
    // The longer stream's surplus goes last: 2 and 4 pages give a0 b0 a1 b1 b2 b3.
    for (size_t i = 1; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size())
            out.push_back(a[i]);
        if (i < b.size())
            out.push_back(b[i]);
    }
    return JoinOggPages(out);
}
