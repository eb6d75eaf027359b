// The page writer the filter tests build their streams with: what it writes
// must read back through libogg as the pages and packets it was asked for.
#include "tests/fixtures/ogg_craft.h"
#include "tests/fixtures/ogg_pages.h"

#include <gtest/gtest.h>
#include <opus/opus_multistream.h>

#include <stdexcept>

namespace {

// The page vectors run in parallel: index i in each describes the same page. Packets have their
// own indexing, because one page can hold several packets and one packet can cover several pages.
struct ReadBack {
    std::vector<OggBytes> packets;
    std::vector<int64_t> pageGranules;
    std::vector<bool> pageBos, pageEos, pageContinued;
    int gaps = 0;
};

// Page fields are recorded for every page found, whatever its serial, while packets are requested
// for the given serial only. In a multiplexed stream the two would therefore cover different sets.
ReadBack ReadWithLibogg(const OggBytes &bytes, uint32_t serial)
{
    ReadBack back;
    const std::vector<OggPage> pages = ReadOggPages(bytes);
    for (const OggPage &page : pages) {
        back.pageGranules.push_back(page.granule);
        back.pageBos.push_back(page.bos);
        back.pageEos.push_back(page.eos);
        back.pageContinued.push_back(page.continued);
    }
    for (OggPacketRecord &packet : ReadOggStreamPackets(pages, serial, SIZE_MAX, &back.gaps))
        back.packets.push_back(std::move(packet.data));
    return back;
}

// Builds a repeatable pattern whose bytes step by 7 and wrap at 256, so Filled(10, 1) starts 1, 8,
// 15. As 7 and 256 share no factor, the pattern repeats only after 256 bytes, which makes dropped
// or shifted data show up in a comparison. Size zero gives an empty packet.
OggBytes Filled(size_t size, uint8_t seed)
{
    OggBytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

TEST(OggCraft, PagesReadBackWithTheirPacketsGranulesAndFlags)
{
    // The sizes exercise Ogg lacing, where a value below 255 ends a packet: 10 takes one value,
    // 255 needs a closing 0 after its full segment, 600 is 255 + 255 + 90, and the empty packet is
    // a lone 0.
    const OggBytes a = Filled(10, 1), b = Filled(255, 2), c = Filled(600, 3), d = Filled(0, 4);
    OggStreamBuilder builder(77);
    builder.Page({a}, 0).Page({b, c}, 1234).Page({d}, 5678).EndOfStream();
    const ReadBack back = ReadWithLibogg(builder.Bytes(), 77);
    ASSERT_EQ(4u, back.packets.size());
    EXPECT_EQ(a, back.packets[0]);
    EXPECT_EQ(b, back.packets[1]);
    EXPECT_EQ(c, back.packets[2]);
    EXPECT_EQ(d, back.packets[3]);
    EXPECT_EQ((std::vector<int64_t>{0, 1234, 5678}), back.pageGranules);
    EXPECT_EQ((std::vector<bool>{true, false, false}), back.pageBos);
    EXPECT_EQ((std::vector<bool>{false, false, true}), back.pageEos);
    EXPECT_EQ(0, back.gaps);
}

TEST(OggCraft, ASpreadPacketContinuesOverItsPages)
{
    // 3077 bytes make twelve full segments plus a final one of 17, enough to give each of the
    // three pages whole segments.
    const OggBytes big = Filled(3 * 255 * 4 + 17, 9);
    OggStreamBuilder builder(5);
    builder.Page({Filled(3, 0)}, 0).SpreadPacket(big, 3, 42);
    const ReadBack back = ReadWithLibogg(builder.Bytes(), 5);
    ASSERT_EQ(2u, back.packets.size());
    EXPECT_EQ(big, back.packets[1]);
    // A granule of -1 marks a page on which no packet ends, so only the last of the three pages
    // carries 42.
    EXPECT_EQ((std::vector<int64_t>{0, -1, -1, 42}), back.pageGranules);
    // The packet's first page starts it and is not flagged as continued; the two after it are.
    EXPECT_EQ((std::vector<bool>{false, false, true, true}), back.pageContinued);
}

TEST(OggCraft, RefusesAnUnfinishedPieceThatIsNotWholeSegments)
{
    OggPageLayout page;
    // The false leaves the packet open at the end of the page. A 100-byte piece would need a
    // lacing value below 255, which would close the packet, so this layout cannot be expressed.
    page.pieces.push_back({Filled(100, 0), false});
    EXPECT_THROW(WriteOggPage(page), std::invalid_argument);
}

TEST(OggCraft, ScanFindsEveryPageAfterJunk)
{
    // The second argument is the first page's sequence number, hence 10 and 11 below.
    OggStreamBuilder builder(3, 10);
    builder.Page({Filled(50, 1)}, 100).Page({Filled(300, 2)}, 200);
    OggBytes bytes(37, 'x');
    const OggBytes pages = builder.Bytes();
    bytes.insert(bytes.end(), pages.begin(), pages.end());
    const std::vector<OggPage> info = ReadOggPages(bytes);
    ASSERT_EQ(2u, info.size());
    EXPECT_EQ(37u, info[0].offset);
    // Together with the next check, this proves the pages are adjacent and the last one ends
    // exactly at the end of the buffer.
    EXPECT_EQ(37u + info[0].size(), info[1].offset);
    EXPECT_EQ(bytes.size(), info[1].offset + info[1].size());
    EXPECT_EQ(10u, info[0].sequence);
    EXPECT_EQ(11u, info[1].sequence);
    EXPECT_EQ(200, info[1].granule);
    EXPECT_EQ(3u, info[1].serial);
}

TEST(OggCraft, OpusHeadFieldsLandAtTheirOffsets)
{
    OpusHeadFields fields;
    fields.version = 1;
    fields.channels = 6;
    // Multi-byte fields use unequal bytes to expose the byte order: 0xABCD must land as CD AB, and
    // the gain of -256, which is 0xFF00 in 16 bits, as 00 FF.
    fields.preSkip = 0xABCD;
    fields.inputRate = 0x01020304;
    fields.gain = -256;
    fields.mappingFamily = 1;
    fields.streams = 4;
    fields.coupled = 2;
    fields.mapping = {0, 4, 1, 2, 3, 5};
    const OggBytes head = MakeOpusHead(fields);
    const OggBytes expected = {'O',  'p',  'u',  's',  'H', 'e', 'a', 'd', 1, 6, 0xCD, 0xAB, 0x04, 0x03,
                               0x02, 0x01, 0x00, 0xFF, 1,   4,   2,   0,   4, 1, 2,    3,    5};
    EXPECT_EQ(expected, head);
    // Family 0 ends the header after the family byte: 8 + 1 + 1 + 2 + 4 + 2 + 1 = 19. The stream
    // counts and mapping are still set in fields but must not be written.
    fields.mappingFamily = 0;
    fields.channels = 2;
    EXPECT_EQ(19u, MakeOpusHead(fields).size());
}

TEST(OggCraft, EncodedPacketsHaveTheRequestedFrameSize)
{
    const EncodedOpus encoded = EncodeSinePackets(6, 5760, 3);
    ASSERT_EQ(3u, encoded.packets.size());
    EXPECT_EQ(1, encoded.head.mappingFamily);
    EXPECT_EQ(6u, encoded.head.mapping.size());
    int error = OPUS_OK;
    OpusMSDecoder *decoder = opus_multistream_decoder_create(48000, 6, encoded.head.streams, encoded.head.coupled,
                                                             encoded.head.mapping.data(), &error);
    // Stops the test here on failure, before the decode loop can use a null decoder.
    ASSERT_NE(nullptr, decoder);
    std::vector<float> pcm(5760 * 6);
    for (const OggBytes &packet : encoded.packets) {
        // The decoder returns samples per channel, so 5760 is expected although pcm holds 5760 × 6
        // interleaved floats. At 48 kHz that is 120 ms, the longest an Opus packet can be. An
        // error code is negative and fails the comparison too.
        EXPECT_EQ(5760, opus_multistream_decode_float(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                                      pcm.data(), 5760, 0));
    }
    opus_multistream_decoder_destroy(decoder);
}

}  // namespace
