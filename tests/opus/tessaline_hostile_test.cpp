// CTessaline on hostile input: a reader that lies about its length, the
// largest channel and stream counts of mapping family 255, the largest
// pre-skip, the gain extremes, packets of odd sizes and granule positions
// at the ends of the 64-bit range. Each gives a clear result: a refusal, or
// a stream that opens, plays its packets and ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tests/fixtures/forwarding_reader.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr LONG kChunk = 65536;
constexpr LONGLONG kInt64Max = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kInt64Min = std::numeric_limits<LONGLONG>::min();
constexpr uint32_t kGeneratorStart = 0x2468ACEu;

// Reports `total` as its length and passes reads on to the reader it wraps
// (which answers a read past its real end with S_FALSE and no bytes). Past
// `readLimit` reads it fails them all and notes it, so that a scan that
// would go on for ever ends as a failed test instead of a hang.
class LyingLengthReader final : public ForwardingReader {
public:
    static constexpr ULONG kReadLimit = 4096;

    LyingLengthReader(IAsyncReader *inner, LONGLONG total) : ForwardingReader(inner), m_llTotal(total) {}

    bool Exhausted() const { return m_bExhausted; }
    ULONG Reads() const { return m_nReads; }

    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
    {
        if (++m_nReads > kReadLimit) {
            m_bExhausted = true;
            return E_ABORT;
        }
        return m_pInner->SyncRead(position, length, buffer);
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        if (!total || !available)
            return E_POINTER;
        *total = m_llTotal;
        *available = m_llTotal;
        return S_OK;
    }

private:
    LONGLONG m_llTotal;
    ULONG m_nReads = 0;
    bool m_bExhausted = false;
};

enum class LieSource { Stream, IdentificationPageAlone, RandomBytes };

struct LengthLieCase {
    const char *name;
    LieSource source;
    LONGLONG total;
    HRESULT expected;
    bool durationOfTheStream;  // when it opens: the stream's audio after the pre-skip, else 0
    ULONG maxReads;
};

// A reader that has nothing past its real bytes must not keep the scan
// reading up to a length it never reaches; 16 MiB without a page is far
// more than any Ogg stream has between two pages.
constexpr ULONG kBoundedReads = 16 * 1024 * 1024 / kChunk + 2;

const LengthLieCase kLengthLies[] = {
    {"NegativeLengthIsAnEmptySource", LieSource::Stream, -1, E_FAIL, false, 0},
    {"SmallestLengthIsAnEmptySource", LieSource::Stream, kInt64Min, E_FAIL, false, 0},
    {"WholeStreamWithTheLargestLength", LieSource::Stream, kInt64Max, S_OK, true, 3},
    {"IdentificationPageAloneWithTheLargestLength", LieSource::IdentificationPageAlone, kInt64Max, S_OK, false,
     kBoundedReads},
    {"IdentificationPageAloneWithALengthOf1TiB", LieSource::IdentificationPageAlone, LONGLONG(1) << 40, S_OK, false,
     kBoundedReads},
    {"RandomBytesWithTheLargestLength", LieSource::RandomBytes, kInt64Max, E_FAIL, false, kBoundedReads},
};

class TessalineLengthLie : public ::testing::TestWithParam<LengthLieCase> {};

TEST_P(TessalineLengthLie, TheOpeningEndsWithAClearResultAfterFewReads)
{
    const LengthLieCase &c = GetParam();
    const std::vector<OggBytes> &stereo = Stereo();
    OggBytes bytes;
    int64_t lastGranule = 0;
    if (c.source == LieSource::Stream) {
        bytes = BuildOpusStream(Head(), stereo);
        for (const OggBytes &packet : stereo)
            lastGranule += OpusPacketSamples(packet);
    } else if (c.source == LieSource::IdentificationPageAlone) {
        OggStreamBuilder headOnly(3);
        bytes = headOnly.Page({Head()}, 0).Bytes();
    } else {
        bytes = PatternBytes(1000, 9);
    }
    TessalineInstance tessaline = NewTessaline();
    ByteSource source = NewByteSource(bytes);
    ASSERT_NE(nullptr, tessaline.object);
    ASSERT_NE(nullptr, source.reader.Get());
    LyingLengthReader reader(source.reader, c.total);

    const HRESULT hr = tessaline.object->BuildOutputs(&reader);
    EXPECT_FALSE(reader.Exhausted()) << "the scan kept reading past " << LyingLengthReader::kReadLimit << " reads";
    EXPECT_LE(reader.Reads(), c.maxReads);
    EXPECT_EQ(c.expected, hr);
    EXPECT_EQ(SUCCEEDED(c.expected) ? 2 : 1, tessaline.object->GetPinCount());
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(c.durationOfTheStream ? (lastGranule - 312) * kUnitsPerSecond / 48000 : 0,
                  FilterDuration(tessaline.filter));
    }
}

INSTANTIATE_TEST_SUITE_P(Lies, TessalineLengthLie, ::testing::ValuesIn(kLengthLies),
                         [](const ::testing::TestParamInfo<LengthLieCase> &info) { return info.param.name; });

TEST(TessalineHostileOpening, AStreamAfter20MiBOfJunkIsNotSearchedFor)
{
    // The head scan stops looking for pages after 16 MiB without one.
    OggBytes bytes(20u * 1024 * 1024, 0);
    const OggBytes stream = BuildOpusStream(Head(), Stereo());
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    const Opened opened = OpenBytes(bytes);
    EXPECT_EQ(E_FAIL, opened.hr);
    EXPECT_EQ(1, opened.pinCount);
    EXPECT_EQ(16u * 1024 * 1024 / kChunk, opened.reads.size());
}

TEST(TessalineHostileOpening, AStreamAfter15MiBOfJunkStillOpens)
{
    OggBytes bytes(15u * 1024 * 1024, 0);
    const OggBytes stream = BuildOpusStream(Head(), Stereo());
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    const Opened opened = OpenBytes(bytes);
    EXPECT_EQ(S_OK, opened.hr);
    EXPECT_EQ(2, opened.pinCount);
    EXPECT_GT(opened.duration, 0);
}

// ---------------------------------------------------------------------------
// Plays, compared with the independent decode

REFERENCE_TIME GranuleTimeOf(int64_t granule) { return granule * kUnitsPerSecond / 48000; }

struct Played {
    HRESULT hr = E_UNEXPECTED;
    REFERENCE_TIME duration = -1;
    std::vector<TlSinkEvent> samples;
};

Played Play(const OggBytes &bytes)
{
    Played played;
    TessalineGraph graph;
    played.hr = graph.Build(bytes);
    if (FAILED(played.hr))
        return played;
    played.duration = FilterDuration(graph.tessaline.filter);
    SetDitherGeneratorState(kGeneratorStart);
    played.hr = graph.PlayToEnd();
    played.samples = graph.Samples();
    return played;
}

// The reference's non-empty blocks (the output pin drops empty packets).
std::vector<std::vector<int16_t>> Reference(const OggBytes &head, const std::vector<OggBytes> &packets)
{
    SetDitherGeneratorState(kGeneratorStart);
    const HeadValues values = ReadHeadValues(head);
    std::vector<std::vector<int16_t>> blocks;
    for (std::vector<int16_t> &block : ReferenceDecode(values, packets, values.preSkip)) {
        if (!block.empty())
            blocks.push_back(std::move(block));
    }
    return blocks;
}

void ExpectPcm(const std::vector<std::vector<int16_t>> &reference, const std::vector<TlSinkEvent> &samples)
{
    ASSERT_EQ(reference.size(), samples.size());
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(reference[i], SamplePcm(samples[i])) << "packet " << i;
}

TEST(TessalineHostileDecoding, Family255With255ChannelsOfOneStreamEachPlays)
{
    const EncodedOpus encoded = EncodeSinePackets(255, 960, 4, 255);
    ASSERT_EQ(255, encoded.head.streams);
    ASSERT_EQ(0, encoded.head.coupled);
    const OggBytes head = MakeOpusHead(encoded.head);
    const Played played = Play(BuildOpusStream(head, encoded.packets));
    ASSERT_EQ(S_OK, played.hr);
    ExpectPcm(Reference(head, encoded.packets), played.samples);
    ASSERT_FALSE(played.samples.empty());
    EXPECT_EQ(960u * 255 * 2, played.samples.back().bytes.size());
}

TEST(TessalineHostileDecoding, Family255WithMoreStreamsThanChannelsAndSilentChannelsPlays)
{
    // 255 streams, of which three output channels take the first, none
    // (255: silence) and the last.
    EncodedOpus encoded = EncodeSinePackets(255, 960, 4, 255);
    encoded.head.channels = 3;
    encoded.head.mapping = {0, 255, 254};
    const OggBytes head = MakeOpusHead(encoded.head);
    const Played played = Play(BuildOpusStream(head, encoded.packets));
    ASSERT_EQ(S_OK, played.hr);
    const std::vector<std::vector<int16_t>> reference = Reference(head, encoded.packets);
    ExpectPcm(reference, played.samples);
    // The silent channel carries only the shaped dither noise of its frames.
    for (const std::vector<int16_t> &block : reference) {
        for (size_t i = 1; i < block.size(); i += 3)
            ASSERT_LT(std::abs(int(block[i])), 16) << i;
    }
}

TEST(TessalineHostileDecoding, ThePreSkipOf65535IsDroppedOverTheFirst69Packets)
{
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 80);
    const OggBytes head = Head(2, 48000, 65535);
    const Played played = Play(BuildOpusStream(head, encoded.packets));
    ASSERT_EQ(S_OK, played.hr);
    // 68 packets dropped whole (65280 samples), 255 samples off the 69th.
    ASSERT_EQ(80u - 68u, played.samples.size());
    EXPECT_EQ((960u - 255u) * 4, played.samples[0].bytes.size());
    EXPECT_EQ(3840u, played.samples[1].bytes.size());
    // Time 0 is the first sample after the pre-skip.
    EXPECT_EQ(0, played.samples[0].start);
    EXPECT_EQ(REFERENCE_TIME(960 - 255) * kUnitsPerSecond / 48000, played.samples[0].stop);
    ExpectPcm(Reference(head, encoded.packets), played.samples);
}

TEST(TessalineHostileDecoding, TheGainExtremesClampOrQuietenAndMatchTheReference)
{
    const EncodedOpus encoded = EncodeSinePackets(2, 960, 20);
    for (int16_t gain : {int16_t(32767), int16_t(-32768)}) {
        SCOPED_TRACE(gain);
        const OggBytes head = Head(2, 48000, 312, gain);
        const Played played = Play(BuildOpusStream(head, encoded.packets));
        ASSERT_EQ(S_OK, played.hr);
        const std::vector<std::vector<int16_t>> reference = Reference(head, encoded.packets);
        ExpectPcm(reference, played.samples);
        size_t extremes = 0, values = 0;
        int largest = 0;
        for (const std::vector<int16_t> &block : reference) {
            for (int16_t v : block) {
                ++values;
                extremes += v == 32767 || v == -32768;
                largest = std::max(largest, std::abs(int(v)));
            }
        }
        if (gain > 0) {
            EXPECT_GT(extremes, values / 2);  // +128 dB: mostly clamped
        } else {
            EXPECT_LT(largest, 64);  // -128 dB: the shaped dither noise floor
        }
    }
}

TEST(TessalineHostileDecoding, EmptyAndTocOnlyPacketsAreConcealedAsTheDecoderDoes)
{
    // A packet of no bytes asks the decoder for 120 ms of concealment; a TOC
    // byte alone is one lost 20 ms frame (CELT full band, code 0).
    std::vector<OggBytes> packets = EncodeSinePackets(2, 960, 12).packets;
    packets.insert(packets.begin() + 4, OggBytes());
    packets.insert(packets.begin() + 8, OggBytes{0xFC});
    packets.insert(packets.begin() + 9, OggBytes{0xFC, 0x00});
    const OggBytes head = Head(2, 48000, 0);
    OggStreamBuilder builder(33);
    builder.Page({head}, 0).Page({MakeOpusTags()}, 0);
    int64_t granule = 0;
    for (const OggBytes &packet : packets) {
        granule += packet.empty() ? 5760 : 960;
        builder.Page({packet}, granule);
    }
    const Played played = Play(builder.EndOfStream().Bytes());
    ASSERT_EQ(S_OK, played.hr);
    ExpectPcm(Reference(head, packets), played.samples);
    ASSERT_EQ(packets.size(), played.samples.size());
    EXPECT_EQ(5760u * 4, played.samples[4].bytes.size());
}

TEST(TessalineHostileDecoding, APacketOver100000BytesIsRejectedAndPlayGoesOn)
{
    // A code-0 packet whose one frame is far longer than a frame may be.
    const std::vector<OggBytes> packets = EncodeSinePackets(2, 960, 30).packets;
    OggBytes huge(100000, 0x5A);
    huge[0] = 0xFC;
    const OggBytes head = Head(2, 48000, 0);
    OggStreamBuilder builder(34);
    builder.Page({head}, 0).Page({MakeOpusTags()}, 0);
    int64_t granule = 0;
    for (size_t i = 0; i < 10; ++i)
        builder.Page({packets[i]}, granule += 960);
    builder.SpreadPacket(huge, 2, granule += 960);
    for (size_t i = 10; i < packets.size(); ++i)
        builder.Page({packets[i]}, granule += 960);
    const Played played = Play(builder.EndOfStream().Bytes());
    ASSERT_EQ(S_OK, played.hr);
    const std::vector<OggBytes> before(packets.begin(), packets.begin() + 10);
    const std::vector<std::vector<int16_t>> reference = Reference(head, before);
    ASSERT_GT(played.samples.size(), reference.size() + 10);
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(reference[i], SamplePcm(played.samples[i])) << i;
    // After the rejection the next run starts a new discontinuity.
    EXPECT_TRUE(played.samples[reference.size()].discontinuity);
    EXPECT_EQ(GranuleTimeOf(granule - 960), played.samples.back().start);
}

// ---------------------------------------------------------------------------
// Granule positions at the ends of the range

TEST(TessalineHostileDecoding, TheLargestGranulePositionSaturatesTheDurationAndTheTimes)
{
    // Pages: 960, the largest granule position twice, then half of it on the
    // end-of-stream page. Packets that would lie past the top of the range,
    // or before the end of those placed already, have no room: nothing of
    // them is delivered, and no time goes back.
    const std::vector<OggBytes> packets = EncodeSinePackets(2, 960, 6).packets;
    OggStreamBuilder builder(31);
    builder.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0);
    builder.Page({packets[0]}, 960).Page({packets[1]}, kInt64Max).Page({packets[2], packets[3]}, kInt64Max);
    builder.Page({packets[4], packets[5]}, kInt64Max / 2).EndOfStream();
    const Played played = Play(builder.Bytes());
    ASSERT_EQ(S_OK, played.hr);
    EXPECT_EQ(kInt64Max, played.duration);
    ASSERT_EQ(2u, played.samples.size());
    EXPECT_EQ(0, played.samples[0].start);
    EXPECT_EQ(200000, played.samples[0].stop);
    // (kInt64Max - 960) × 10,000,000 / 48000 does not fit.
    EXPECT_EQ(kInt64Max, played.samples[1].start);
    EXPECT_EQ(kInt64Max, played.samples[1].stop);
}

TEST(TessalineHostileDecoding, NegativeGranulePositionsAreNoneAndTheTimesContinueFromTheStart)
{
    // Granule positions below 0 are invalid, as -1 is: the packets lie end
    // to end from the start of the segment, and the duration is 0.
    const std::vector<OggBytes> packets = EncodeSinePackets(2, 960, 4).packets;
    const int64_t farBack = -(int64_t(1) << 38);
    OggStreamBuilder builder(32);
    builder.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0);
    builder.Page({packets[0]}, farBack).Page({packets[1], packets[2]}, kInt64Min + 1).Page({packets[3]}, -2);
    builder.EndOfStream();
    const Played played = Play(builder.Bytes());
    ASSERT_EQ(S_OK, played.hr);
    EXPECT_EQ(0, played.duration);
    ASSERT_EQ(4u, played.samples.size());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(REFERENCE_TIME(i) * 200000, played.samples[i].start) << i;
        EXPECT_EQ(REFERENCE_TIME(i + 1) * 200000, played.samples[i].stop) << i;
    }
}

}  // namespace
