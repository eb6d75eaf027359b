// The opening's refusal rules on their own, as the filter and the decoding
// tool's refusal explanation both apply them: the input rate window, the
// identification header packet, and a header page that holds more than its
// header.
#include "opus/ogg_opus_rules.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "tests/fixtures/ogg_craft.h"

namespace {

// The rows sit on both sides of each boundary: 7999/8000 and 192000/192001 for the window,
// 47999/48001 around the output rate. A rate outside the window is treated like 0, as no rate
// given, so it must not cause a refusal.
TEST(OggOpusRules, OnlyAValidInputRateOtherThanTheOutputRateIsRefused)
{
    const struct {
        uint32_t rate;
        bool refused;
    } cases[] = {
        {0, false},     // unspecified
        {7999, false},  // below the valid window: no real rate
        {8000, true},         {16000, true}, {44100, true},  {47999, true},
        {48000, false},       {48001, true}, {192000, true}, {192001, false},  // above the window
        {0xffffffffu, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.refused, IsRefusedInputRate(c.rate)) << c.rate;
}

// A packet as libogg hands it out, over bytes the caller keeps.
ogg_packet PacketOver(OggBytes &bytes, bool bos)
{
    ogg_packet packet = {};
    // An empty vector's data() may or may not be null, so the "no bytes" row fixes it at null:
    // both rules have to cope with a null pointer of length 0.
    packet.packet = bytes.empty() ? nullptr : bytes.data();
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = bos ? 1 : 0;
    return packet;
}

// The magic and the parse are expected separately, because a packet can carry the magic and still
// not be taken: a later packet lacks the stream start flag, and a truncated one fails in the
// parser.
TEST(OggOpusRules, TheIdentificationHeaderIsTheStreamsFirstPacketWithTheMagicThatParses)
{
    OggBytes head = MakeOpusHead(OpusHeadFields{});
    OggBytes tags = MakeOpusTags();
    OggBytes shortMagic = {'O', 'p', 'u', 's', 'H', 'e', 'a'};
    // Eighteen bytes keep the whole eight-byte magic but fall one short of the 19 that the
    // shortest header needs.
    OggBytes truncated(head.begin(), head.begin() + 18);
    OggBytes none;
    const struct {
        const char *name;
        OggBytes *bytes;
        bool bos;
        bool magic;
        bool taken;
    } cases[] = {
        {"OpusHead first in its stream", &head, true, true, true},
        {"OpusHead later in its stream", &head, false, true, false},
        {"OpusTags", &tags, true, false, false},
        {"seven bytes of the magic", &shortMagic, true, false, false},
        {"OpusHead cut below the parser's length", &truncated, true, true, false},
        {"no bytes", &none, true, false, false},
    };
    for (const auto &c : cases) {
        const ogg_packet packet = PacketOver(*c.bytes, c.bos);
        OpusIdHeader header;
        EXPECT_EQ(c.magic, HasOpusHeadMagic(packet)) << c.name;
        EXPECT_EQ(c.taken, ParseIdHeaderPacket(packet, &header)) << c.name;
        if (c.taken) {
            EXPECT_EQ(2, header.nChannels) << c.name;
        }
    }
}

// One written page as libogg's records: the page over its bytes (header,
// then body), and a logical stream that has taken it in.
class LiboggPage {
public:
    // The page records point into m_Bytes and own nothing, so the bytes are moved into the object
    // before any pointer is taken.
    LiboggPage(OggBytes bytes, uint32_t serial) : m_Bytes(std::move(bytes))
    {
        // Byte 26 counts the lacing values that follow the 27 fixed bytes. With two of them the
        // header is 29 bytes long and the body starts at offset 29.
        const long headerLength = kLacingOffset + m_Bytes[kSegmentCountOffset];
        m_Page.header = m_Bytes.data();
        m_Page.header_len = headerLength;
        m_Page.body = m_Bytes.data() + headerLength;
        m_Page.body_len = static_cast<long>(m_Bytes.size()) - headerLength;
        // The stream needs the page's own serial number, since ogg_stream_pagein refuses a page of
        // another stream.
        ogg_stream_init(&m_Stream, static_cast<int>(serial));
        m_bTaken = ogg_stream_pagein(&m_Stream, &m_Page) == 0;
    }
    ~LiboggPage() { ogg_stream_clear(&m_Stream); }
    // A copy's page would still point into the first object's bytes, and both destructors would
    // free the same stream buffers.
    LiboggPage(const LiboggPage &) = delete;
    LiboggPage &operator=(const LiboggPage &) = delete;

    bool Taken() const { return m_bTaken; }
    const ogg_page &Page() const { return m_Page; }
    ogg_stream_state *Stream() { return &m_Stream; }

private:
    static constexpr size_t kSegmentCountOffset = 26;
    static constexpr long kLacingOffset = 27;
    OggBytes m_Bytes;
    ogg_page m_Page = {};
    ogg_stream_state m_Stream;
    bool m_bTaken = false;
};

// The filler has no magic, so the row with a 255-byte "header" shows that the page rules go by the
// lacing and not by the contents.
OggBytes Filled(size_t size) { return OggBytes(size, 0x5a); }

// A page ends inside a packet when its last lacing value is 255. That alone does not settle
// whether the header is alone: a second packet of 10 bytes ends cleanly on the page, yet the
// header has company.
TEST(OggOpusRules, AHeaderEndsItsPageAloneOnlyWithNothingAfterIt)
{
    constexpr uint32_t kSerial = 41;
    const OggBytes head = MakeOpusHead(OpusHeadFields{});
    const struct {
        const char *name;
        std::vector<OggPiece> pieces;
        bool endsInside;
        bool alone;
    } cases[] = {
        {"the header alone", {{head, true}}, false, true},
        {"the header and another packet", {{head, true}, {Filled(10), true}}, false, false},
        {"the header and the start of a packet that goes on", {{head, true}, {Filled(255), false}}, true, false},
        // A 255-byte packet ends with a 255 lacing value and then a 0.
        {"the header and a whole 255-byte packet", {{head, true}, {Filled(255), true}}, false, false},
        {"a 255-byte header alone", {{Filled(255), true}}, false, true},
    };
    for (const auto &c : cases) {
        OggPageLayout layout;
        layout.serial = kSerial;
        layout.bos = true;
        layout.granule = 0;
        layout.pieces = c.pieces;
        LiboggPage reader(WriteOggPage(layout), kSerial);
        ASSERT_TRUE(reader.Taken()) << c.name;
        EXPECT_EQ(c.endsInside, PageEndsInsidePacket(reader.Page())) << c.name;
        ogg_packet first;
        // The header has to be taken out first, so that what is left in the stream is only what
        // follows it. An unfinished packet would not come out of the stream, which is why the rule
        // is given the page as well.
        ASSERT_EQ(1, ogg_stream_packetout(reader.Stream(), &first)) << c.name;
        EXPECT_EQ(c.alone, HeaderEndsPageAlone(reader.Stream(), reader.Page())) << c.name;
    }
}

// A page without pieces has a 27-byte header and no last lacing value to look at. The zeroed
// ogg_page has not even a header pointer, so the rule must find that out before it reads the
// segment count.
TEST(OggOpusRules, APageWithoutLacingValuesOrHeaderBytesDoesNotEndInsideAPacket)
{
    OggPageLayout empty;
    empty.serial = 3;
    LiboggPage reader(WriteOggPage(empty), 3);
    ASSERT_TRUE(reader.Taken());
    EXPECT_FALSE(PageEndsInsidePacket(reader.Page()));
    EXPECT_FALSE(PageEndsInsidePacket(ogg_page{}));
}

}  // namespace
