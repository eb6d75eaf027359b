/*
 * Looks into an Ogg Opus file with libogg and turns what it finds into a reason for refusal.
 * ProbeStream reads a head part and, in a larger file, a second part at the end, cuts them into
 * pages and fills a StreamProbe from the page serial numbers and the two header packets.
 * RefusalReason then works on that record alone, without touching the file again.
 * CountAudioPackets is a separate pass that opens the file itself and reads it from start to end.
 */
#include "tools/tessaline_decode/stream_probe.h"

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

namespace {

// The filter's opening reads the head in chunks of this size, and then the tail.
constexpr int64_t kHeadBytes = kOggOpusOpenChunk;
constexpr int64_t kTailBytes = kOggOpusTailSpan;

// Ties the libogg sync buffer to a scope, so that the break and continue paths of the loops cannot
// leak it. Copying is deleted because two copies would clear the same buffer twice.
struct PageScan {
    ogg_sync_state sync;
    PageScan() { ogg_sync_init(&sync); }
    ~PageScan() { ogg_sync_clear(&sync); }
    PageScan(const PageScan &) = delete;
    PageScan &operator=(const PageScan &) = delete;
};

// A short read counts as failure. A length of 0 succeeds and leaves *out empty, which the caller
// has to handle.
bool ReadAt(std::ifstream &in, int64_t offset, int64_t length, std::vector<char> *out)
{
    out->assign(size_t(length), 0);
    // An earlier read that hit the end leaves the stream's fail bits set, and the next read would
    // then deliver nothing.
    in.clear();
    in.seekg(offset);
    in.read(out->data(), length);
    return in.gcount() == length;
}

// Asks libopus itself by creating a decoder for the header's layout and destroying it at once.
// Call it only with a header that parsed, since the channel counts and mapping come straight from
// it.
bool DecoderAcceptsLayout(const OpusIdHeader &h)
{
    int error = OPUS_OK;
    OpusMSDecoder *decoder = opus_multistream_decoder_create(opus_int32(kOggOpusOutputRate), h.nChannels, h.nStreams,
                                                             h.nCoupled, h.ChannelMapping, &error);
    if (decoder)
        opus_multistream_decoder_destroy(decoder);
    return decoder && error == OPUS_OK;
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

StreamProbe ProbeStream(const std::string &path)
{
    StreamProbe probe;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return probe;
    in.seekg(0, std::ios::end);
    probe.fileSize = int64_t(in.tellg());
    // tellg gives -1 when the seek failed; readable is then still false.
    if (probe.fileSize < 0)
        return probe;
    probe.readable = true;

    // The head, then the tail if it does not overlap the head.
    std::vector<std::pair<int64_t, int64_t>> parts = {{0, std::min(probe.fileSize, kHeadBytes)}};
    // With a head of H bytes and a tail of T, a file longer than H + T gets two parts with a hole
    // between them. Up to H + T the second part starts right at H and takes what is left, so no
    // byte is scanned twice; up to H there is only the head.
    if (probe.fileSize - kTailBytes > kHeadBytes)
        parts.push_back({probe.fileSize - kTailBytes, kTailBytes});
    else if (probe.fileSize > kHeadBytes)
        parts.push_back({kHeadBytes, probe.fileSize - kHeadBytes});

    bool firstSeen = false;
    bool firstEnded = false;
    // Header packets (identification, comment) taken out so far.
    int headerPackets = 0;
    std::set<uint32_t> others;
    ogg_stream_state stream;
    bool streamReady = false;
    for (size_t part = 0; part < parts.size(); ++part) {
        // A fresh synchroniser for each part: the tail starts mid-page.
        PageScan scan;
        // Starts afresh with each part, so only the order of pages within one part can show
        // interleaving.
        bool otherSeenInPart = false;
        std::vector<char> bytes;
        if (!ReadAt(in, parts[part].first, parts[part].second, &bytes)) {
            probe.readable = false;
            break;
        }
        // An empty file has no bytes to hand over (and no buffer to copy from).
        if (bytes.empty())
            break;
        char *space = ogg_sync_buffer(&scan.sync, long(bytes.size()));
        std::memcpy(space, bytes.data(), bytes.size());
        ogg_sync_wrote(&scan.sync, long(bytes.size()));
        ogg_page page;
        int result;
        while ((result = ogg_sync_pageout(&scan.sync, &page)) != 0) {
            // A negative result means bytes were skipped to find the next page start, as happens
            // at the start of a tail that begins mid-page; the scan simply goes on.
            if (result < 0)
                continue;
            probe.sawOggPage = true;
            const uint32_t serial = uint32_t(ogg_page_serialno(&page));
            // The first page found decides which stream is the first; the packet assembler is
            // bound to its serial number.
            if (!firstSeen) {
                firstSeen = true;
                probe.firstSerial = serial;
                ogg_stream_init(&stream, int(serial));
                streamReady = true;
            }
            if (serial != probe.firstSerial) {
                // The set keeps each serial number from being listed twice, while the vector keeps
                // the order of discovery, whose front RefusalReason names.
                if (others.insert(serial).second)
                    probe.otherSerials.push_back(serial);
                otherSeenInPart = true;
                continue;
            }
            // The first stream goes on after another one's page: the two are
            // interleaved. (A chain's next stream only follows the first; the
            // tail may begin inside it, past the first stream's end.)
            if (otherSeenInPart && !firstEnded)
                probe.otherStreamInterleaved = true;
            // Noted only after the interleaving test, so that a last page still counts: in the
            // page order A, B, A with the end flag on the second A, the streams are reported as
            // interleaved.
            if (ogg_page_eos(&page))
                firstEnded = true;
            // The breaks below leave only the packet loop, so this condition is what stops later
            // pages from being parsed as headers once the identification header was invalid or a
            // header did not end its page alone.
            const bool headersPending =
                headerPackets < 2 && probe.headerPageNotAlone == 0 && (headerPackets == 0 || probe.idHeaderValid);
            if (part == 0 && headersPending && ogg_stream_pagein(&stream, &page) == 0) {
                ogg_packet packet;
                while (headerPackets < 2 && ogg_stream_packetout(&stream, &packet) == 1) {
                    ++headerPackets;
                    if (headerPackets == 1) {
                        probe.hasIdHeader = HasOpusHeadMagic(packet);
                        probe.idHeaderValid = ParseIdHeaderPacket(packet, &probe.header);
                        probe.layoutRefused = probe.idHeaderValid && !DecoderAcceptsLayout(probe.header);
                        if (!probe.idHeaderValid)
                            break;
                    }
                    // Each header must end its page alone, as the filter requires.
                    if (!HeaderEndsPageAlone(&stream, page)) {
                        probe.headerPageNotAlone = headerPackets;
                        break;
                    }
                }
            }
        }
    }
    // The stream state is initialised only when a page was found; clearing it otherwise would work
    // on indeterminate memory.
    if (streamReady)
        ogg_stream_clear(&stream);
    return probe;
}

// Pages are pulled until the synchroniser runs dry, then it is fed another block. The header
// packets are told apart by position alone, not by content.
uint64_t CountAudioPackets(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    constexpr long kReadStep = 1 << 16;
    PageScan scan;
    ogg_stream_state stream;
    bool streamReady = false;
    uint64_t packets = 0;
    uint64_t audio = 0;
    for (;;) {
        ogg_page page;
        const int result = ogg_sync_pageout(&scan.sync, &page);
        if (result < 0)
            continue;
        if (result == 0) {
            char *space = ogg_sync_buffer(&scan.sync, kReadStep);
            in.read(space, kReadStep);
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            // Only the bytes really read are handed over. The last, shorter block is still
            // scanned, and the read after it yields 0 and ends the loop.
            ogg_sync_wrote(&scan.sync, long(got));
            continue;
        }
        if (!streamReady) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamReady = true;
        }
        // libogg refuses a page whose serial number differs from the stream's, which keeps the
        // packets of other streams out of the count.
        if (ogg_stream_pagein(&stream, &page) != 0)
            continue;
        // A gap (-1) between packets is passed over: the packets after it count.
        ogg_packet packet;
        int taken;
        // The number is raised before the size is looked at, so an empty packet takes a position
        // without counting as audio: six packets, the fourth of them empty, give 3.
        while ((taken = ogg_stream_packetout(&stream, &packet)) != 0)
            if (taken == 1 && ++packets > 2 && packet.bytes > 0)
                ++audio;
    }
    if (streamReady)
        ogg_stream_clear(&stream);
    return audio;
}

// The first matching test wins, and the order matters: the header's fields are used only after
// idHeaderValid has been checked. Another stream is reported ahead of a header page that is not
// alone.
std::string RefusalReason(const StreamProbe &probe)
{
    if (!probe.readable)
        return "the file cannot be read";
    if (probe.fileSize == 0)
        return "the file is empty";
    if (!probe.sawOggPage)
        return "not an Ogg file (no Ogg page found)";
    if (!probe.hasIdHeader)
        return "not an Ogg Opus stream (its first packet is no OpusHead identification header)";
    if (!probe.idHeaderValid)
        return "the Opus identification header is malformed or unsupported";
    if (probe.layoutRefused)
        return "the Opus decoder refuses the header's channel layout (" + std::to_string(probe.header.nChannels) +
               " channels from " + std::to_string(probe.header.nStreams) + " streams, " +
               std::to_string(probe.header.nCoupled) + " coupled)";
    if (IsRefusedInputRate(probe.header.nInputSampleRate))
        return "the header names an input rate of " + std::to_string(probe.header.nInputSampleRate) +
               " Hz; only 48000 Hz streams (or an unspecified rate) are decoded, without resampling";
    if (!probe.otherSerials.empty()) {
        const std::string serial = "serial " + Hex(probe.otherSerials.front());
        if (probe.otherStreamInterleaved)
            return "the file multiplexes more than one logical stream (" + serial +
                   "); only a single Ogg Opus stream is decoded";
        return "the file is chained: a second logical stream (" + serial +
               ") follows the first; only a single Ogg Opus stream is decoded";
    }
    if (probe.headerPageNotAlone != 0)
        return std::string("the ") + (probe.headerPageNotAlone == 1 ? "identification" : "comment") +
               " header does not end its Ogg page alone (the page holds more or ends inside a packet)";
    return "";
}
