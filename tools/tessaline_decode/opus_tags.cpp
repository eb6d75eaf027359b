/*
 * Extracts the vendor string and user comments from an Ogg Opus file and makes such text
 * printable. ReadOpusTagsFromFile feeds the file in 64 KiB pieces to libogg, which turns bytes
 * into pages and pages into packets; the second packet goes to ParseOpusTags. That parser walks
 * the packet with one offset, which TakeLength and TakeString check and move forward.
 * PrintableTagText stands apart and works on any string.
 */
#include "tools/tessaline_decode/opus_tags.h"

#include <ogg/ogg.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

constexpr char kMagic[] = "OpusTags";
constexpr size_t kMagicBytes = 8;
constexpr size_t kReadStep = 1 << 16;

// Reads the little-endian 32-bit length at *at, moving past it; false when
// fewer than four bytes are left.
bool TakeLength(const uint8_t *data, size_t size, size_t *at, uint32_t *value)
{
    // Callers keep *at no greater than size, so this subtraction cannot wrap around.
    if (size - *at < 4)
        return false;
    const uint8_t *p = data + *at;
    *value = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    *at += 4;
    return true;
}

// Takes a length and then that many bytes. The length is compared with what is left rather than
// added to *at, so a huge value cannot overflow. On failure *at may already be past the length
// field, so callers give up instead of retrying.
bool TakeString(const uint8_t *data, size_t size, size_t *at, std::string *text)
{
    uint32_t length = 0;
    if (!TakeLength(data, size, at, &length) || size - *at < length)
        return false;
    text->assign(reinterpret_cast<const char *>(data + *at), length);
    *at += length;
    return true;
}

struct SyncState {
    ogg_sync_state sync;
    SyncState() { ogg_sync_init(&sync); }
    ~SyncState() { ogg_sync_clear(&sync); }
    SyncState(const SyncState &) = delete;
    SyncState &operator=(const SyncState &) = delete;
};

struct StreamState {
    ogg_stream_state stream;
    // Set once ogg_stream_init has run; until then stream is uninitialised memory that
    // ogg_stream_clear must not touch.
    bool ready = false;
    ~StreamState()
    {
        if (ready)
            ogg_stream_clear(&stream);
    }
};

}  // namespace

bool ParseOpusTags(const uint8_t *data, size_t size, OpusTags *tags)
{
    if (!data || size < kMagicBytes || std::memcmp(data, kMagic, kMagicBytes) != 0)
        return false;
    size_t at = kMagicBytes;
    // Filled locally and moved out at the end, so *tags keeps its old content when parsing fails
    // halfway.
    OpusTags parsed;
    uint32_t count = 0;
    if (!TakeString(data, size, &at, &parsed.vendor) || !TakeLength(data, size, &at, &count))
        return false;
    // Each comment takes at least its four length bytes: a count the packet
    // cannot hold is refused before anything is reserved.
    if (count > (size - at) / 4)
        return false;
    parsed.comments.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string comment;
        if (!TakeString(data, size, &at, &comment))
            return false;
        parsed.comments.push_back(std::move(comment));
    }
    *tags = std::move(parsed);
    return true;
}

bool ReadOpusTagsFromFile(const std::string &path, size_t maxPacketBytes, OpusTags *tags, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be read";
        return false;
    }
    SyncState sync;
    StreamState stream;
    int packets = 0;
    size_t gathered = 0;
    for (;;) {
        ogg_page page;
        const int result = ogg_sync_pageout(&sync.sync, &page);
        // A negative result means libogg skipped bytes to find a page start; asking again carries
        // on from there.
        if (result < 0)
            continue;
        if (result == 0) {
            // Tested only when more input is needed. The sum covers the page bodies of the chosen
            // stream, the first header's page included.
            if (gathered > maxPacketBytes) {
                *error = "is larger than " + std::to_string(maxPacketBytes) + " bytes";
                return false;
            }
            char *space = ogg_sync_buffer(&sync.sync, long(kReadStep));
            in.read(space, std::streamsize(kReadStep));
            const std::streamsize got = in.gcount();
            if (got <= 0) {
                *error = packets == 0 ? "is missing (no Ogg page)" : "is missing or cut short";
                return false;
            }
            ogg_sync_wrote(&sync.sync, long(got));
            continue;
        }
        if (!stream.ready) {
            // The first page in the file decides which logical stream is followed.
            ogg_stream_init(&stream.stream, ogg_page_serialno(&page));
            stream.ready = true;
        }
        // Pages of other streams are no part of this one.
        if (ogg_page_serialno(&page) != stream.stream.serialno)
            continue;
        gathered += size_t(page.body_len);
        if (ogg_stream_pagein(&stream.stream, &page) != 0)
            continue;
        ogg_packet packet;
        while (ogg_stream_packetout(&stream.stream, &packet) == 1) {
            // Packet one is the identification header and is dropped; packet two is parsed.
            if (++packets < 2)
                continue;
            if (!ParseOpusTags(packet.packet, size_t(packet.bytes), tags)) {
                *error = "is malformed";
                return false;
            }
            return true;
        }
    }
}

std::string PrintableTagText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0x41 gives 1, 0xC3 gives 2, and a stray
        // continuation byte such as 0x9B gives 0, which is invalid.
        const size_t length = lead < 0x80             ? 1
                              : (lead & 0xE0) == 0xC0 ? 2
                              : (lead & 0xF0) == 0xE0 ? 3
                              : (lead & 0xF8) == 0xF0 ? 4
                                                      : 0;
        // Leads 0xC0 and 0xC1 could only encode ASCII in overlong form, so they are refused.
        bool valid = length > 0 && text.size() - i >= length && !(length == 2 && lead < 0xC2);
        for (size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // C0 and C1 controls (escape sequences among them) and DEL.
        if (valid && ((length == 1 && (lead < 0x20 || lead == 0x7F)) ||
                      (length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)))
            valid = false;
        if (!valid) {
            out += '?';
            // Only one byte is passed over, so the next one is judged afresh: the control C2 9B
            // comes out as two question marks.
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}
