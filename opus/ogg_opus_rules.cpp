#include "opus/ogg_opus_rules.h"

#include <cstring>
#include <limits>

namespace {

constexpr char kOpusHeadMagic[] = "OpusHead";
constexpr long kOpusHeadMagicLength = 8;
// Page header: the segment count's offset, and where the lacing values start.
constexpr long kPageSegmentCountOffset = 26;
constexpr long kPageLacingOffset = 27;
constexpr unsigned char kLacingContinues = 255;

}  // namespace

bool IsRefusedInputRate(uint32_t rate)
{
    return rate >= kOggOpusMinValidInputRate && rate <= kOggOpusMaxValidInputRate &&
           rate != static_cast<uint32_t>(kOggOpusOutputRate);
}

bool HasOpusHeadMagic(const ogg_packet &packet)
{
    return packet.packet && packet.bytes >= kOpusHeadMagicLength &&
           std::memcmp(packet.packet, kOpusHeadMagic, kOpusHeadMagicLength) == 0;
}

bool ParseIdHeaderPacket(const ogg_packet &packet, OpusIdHeader *out)
{
    // The parser takes a 32-bit length; a longer packet is no header.
    return packet.b_o_s && HasOpusHeadMagic(packet) && packet.bytes <= std::numeric_limits<int32_t>::max() &&
           ParseOpusIdHeader(packet.packet, static_cast<int32_t>(packet.bytes), out);
}

bool PageEndsInsidePacket(const ogg_page &page)
{
    if (!page.header || page.header_len <= kPageSegmentCountOffset)
        return false;
    const long segments = page.header[kPageSegmentCountOffset];
    if (segments == 0 || page.header_len < kPageLacingOffset + segments)
        return false;
    return page.header[kPageLacingOffset + segments - 1] == kLacingContinues;
}

bool HeaderEndsPageAlone(ogg_stream_state *stream, const ogg_page &page)
{
    // Anything pending, another packet or a gap mark, is more than the header.
    ogg_packet more;
    return ogg_stream_packetout(stream, &more) == 0 && !PageEndsInsidePacket(page);
}
