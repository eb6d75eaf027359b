// The opening's refusal rules on their own, as the filter and the decoding
// tool's refusal explanation both apply them: the input rate window, the
// identification header packet, and a header page that holds more than its
// header.
#include "opus/ogg_opus_rules.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fixtures/ogg_craft.h"

namespace {

TEST(OggOpusRules, OnlyAValidInputRateOtherThanTheOutputRateIsRefused)
{
    const struct {
        uint32_t rate;
        bool refused;
    } cases[] = {
        {0, false},       // unspecified
        {7999, false},    // below the valid window: no real rate
        {8000, true},     {16000, true}, {44100, true},
        {47999, true},    {48000, false}, {48001, true},
        {192000, true},   {192001, false},  // above the window
        {0xffffffffu, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.refused, IsRefusedInputRate(c.rate)) << c.rate;
}

// A packet as libogg hands it out, over bytes the caller keeps.
ogg_packet PacketOver(OggBytes &bytes, bool bos)
{
    ogg_packet packet = {};
    packet.packet = bytes.empty() ? nullptr : bytes.data();
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = bos ? 1 : 0;
    return packet;
}

TEST(OggOpusRules, TheIdentificationHeaderIsTheStreamsFirstPacketWithTheMagicThatParses)
{
    OggBytes head = MakeOpusHead(OpusHeadFields{});
    OggBytes tags = MakeOpusTags();
    OggBytes shortMagic = {'O', 'p', 'u', 's', 'H', 'e', 'a'};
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

// One page's bytes read back through libogg: the synchroniser keeps the
// page's bytes, the stream holds its packets.
class PageReader {
public:
    explicit PageReader(const OggBytes &bytes, uint32_t serial)
    {
        ogg_sync_init(&m_Sync);
        ogg_stream_init(&m_Stream, static_cast<int>(serial));
        char *buffer = ogg_sync_buffer(&m_Sync, static_cast<long>(bytes.size()));
        std::memcpy(buffer, bytes.data(), bytes.size());
        ogg_sync_wrote(&m_Sync, static_cast<long>(bytes.size()));
        m_bHavePage = ogg_sync_pageout(&m_Sync, &m_Page) == 1 && ogg_stream_pagein(&m_Stream, &m_Page) == 0;
    }
    ~PageReader()
    {
        ogg_stream_clear(&m_Stream);
        ogg_sync_clear(&m_Sync);
    }
    PageReader(const PageReader &) = delete;
    PageReader &operator=(const PageReader &) = delete;

    bool HavePage() const { return m_bHavePage; }
    const ogg_page &Page() const { return m_Page; }
    ogg_stream_state *Stream() { return &m_Stream; }

private:
    ogg_sync_state m_Sync;
    ogg_stream_state m_Stream;
    ogg_page m_Page = {};
    bool m_bHavePage = false;
};

OggBytes Filled(size_t size)
{
    return OggBytes(size, 0x5a);
}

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
        OggPageSpec spec;
        spec.serial = kSerial;
        spec.bos = true;
        spec.granule = 0;
        spec.pieces = c.pieces;
        PageReader reader(WriteOggPage(spec), kSerial);
        ASSERT_TRUE(reader.HavePage()) << c.name;
        EXPECT_EQ(c.endsInside, PageEndsInsidePacket(reader.Page())) << c.name;
        ogg_packet first;
        ASSERT_EQ(1, ogg_stream_packetout(reader.Stream(), &first)) << c.name;
        EXPECT_EQ(c.alone, HeaderEndsPageAlone(reader.Stream(), reader.Page())) << c.name;
    }
}

TEST(OggOpusRules, APageWithoutLacingValuesOrHeaderBytesDoesNotEndInsideAPacket)
{
    OggPageSpec empty;
    empty.serial = 3;
    PageReader reader(WriteOggPage(empty), 3);
    ASSERT_TRUE(reader.HavePage());
    EXPECT_FALSE(PageEndsInsidePacket(reader.Page()));
    EXPECT_FALSE(PageEndsInsidePacket(ogg_page{}));
}

}  // namespace
