// CTessaline's decoding loop through a whole graph (memory source ->
// CTessaline -> recording sink): one sample per Opus packet, the pre-skip
// dropped from the first packets, times of the audio each packet holds (the
// packets of a page end at its granule position), the PCM itself against an
// independent decode, 200-byte reads, and how the loop ends: at the end of
// the source, on a failed read, on a rejected packet (and resumes), on a
// pending command and past the stop position.
#include <gtest/gtest.h>

#include <algorithm>

#include "opus/dither.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr uint32_t kGeneratorStart = 0x1234567u;
constexpr LONG kReadSize = 200;

// Plays the bytes from the start to the end of the stream.
struct Played {
    HRESULT hr = E_UNEXPECTED;
    std::vector<TlSinkEvent> samples;
    std::vector<TlReadRecord> reads;
};

Played Play(const OggBytes &bytes, const std::function<void(TessalineGraph &)> &beforeRun = {})
{
    Played played;
    TessalineGraph graph;
    played.hr = graph.Build(bytes);
    if (FAILED(played.hr))
        return played;
    if (beforeRun)
        beforeRun(graph);
    if (FAILED(played.hr = StartReadLog(graph.source.faults)))
        return played;
    SetDitherGeneratorState(kGeneratorStart);
    played.hr = graph.PlayToEnd();
    played.samples = graph.Samples();
    played.reads = SourceReadLog(graph.source.filter);
    return played;
}

// The independent decode of the packets, from the same generator state as the run.
std::vector<std::vector<int16_t>> Reference(const OggBytes &head, const std::vector<OggBytes> &packets, int preSkip)
{
    SetDitherGeneratorState(kGeneratorStart);
    return ReferenceDecode(ReadHeadValues(head), packets, preSkip);
}

REFERENCE_TIME GranuleTime(int64_t granule) { return granule * kUnitsPerSecond / 48000; }

// Expected times of one packet per page laid out by BuildOpusStream.
struct Expected {
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    size_t bytes;
};

void ExpectSamples(const std::vector<Expected> &expected, const std::vector<TlSinkEvent> &samples)
{
    ASSERT_EQ(expected.size(), samples.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(samples[i].hasStart) << i;
        EXPECT_TRUE(samples[i].hasStop) << i;
        EXPECT_EQ(expected[i].start, samples[i].start) << i;
        EXPECT_EQ(expected[i].stop, samples[i].stop) << i;
        EXPECT_EQ(expected[i].bytes, samples[i].bytes.size()) << i;
        EXPECT_EQ(static_cast<LONG>(expected[i].bytes), samples[i].actualLength) << i;
        EXPECT_TRUE(samples[i].syncPoint) << i;
    }
}

// ---------------------------------------------------------------------------

TEST(TessalineDecoding, StereoWithPreSkip312Gives648SamplesThen960PerPacketFromTime0)
{
    // One packet to a page; time 0 is the first sample after the pre-skip.
    const OggBytes head = Head(2, 48000, 312);
    const OggBytes bytes = BuildOpusStream(head, Stereo());
    const Played played = Play(bytes);
    ASSERT_EQ(S_OK, played.hr);

    std::vector<Expected> expected;
    int64_t granule = 0;
    for (size_t i = 0; i < Stereo().size(); ++i) {
        const int64_t begin = std::max<int64_t>(granule, 312);
        granule += OpusPacketSamples(Stereo()[i]);
        expected.push_back({GranuleTime(begin - 312), GranuleTime(granule - 312), size_t(granule - begin) * 4});
    }
    ExpectSamples(expected, played.samples);
    ASSERT_FALSE(played.samples.empty());
    EXPECT_EQ(0, played.samples[0].start);
    EXPECT_EQ(2592u, played.samples[0].bytes.size());
    EXPECT_EQ(3840u, played.samples[1].bytes.size());
    EXPECT_TRUE(played.samples[0].discontinuity);
    for (size_t i = 1; i < played.samples.size(); ++i)
        EXPECT_FALSE(played.samples[i].discontinuity) << i;
}

TEST(TessalineDecoding, ThePcmIsTheDecodersOutputDitheredWithThePreSkipDropped)
{
    struct Case {
        uint8_t channels;
        uint32_t rate;
        uint16_t preSkip;
        int16_t gain;
    };
    // Header rate 0 and 200000 select the flat shaping table, 48000 the 48 kHz one.
    for (const Case &c : {Case{2, 48000, 312, 0}, Case{1, 48000, 312, 0}, Case{2, 0, 312, 0}, Case{2, 200000, 1000, 0},
                          Case{2, 48000, 0, 1536}, Case{2, 48000, 312, -896}}) {
        SCOPED_TRACE(::testing::Message()
                     << int(c.channels) << " ch, rate " << c.rate << ", pre-skip " << c.preSkip << ", gain " << c.gain);
        const std::vector<OggBytes> &packets = CorpusAudio(c.channels, 1.0).packets;
        const OggBytes head = Head(c.channels, c.rate, c.preSkip, c.gain);
        const Played played = Play(BuildOpusStream(head, packets));
        ASSERT_EQ(S_OK, played.hr);
        // Packets whose samples were all dropped reach no sample (the pin drops empty packets).
        std::vector<std::vector<int16_t>> reference;
        for (std::vector<int16_t> &block : Reference(head, packets, c.preSkip)) {
            if (!block.empty())
                reference.push_back(std::move(block));
        }
        ASSERT_EQ(reference.size(), played.samples.size());
        for (size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(reference[i], SamplePcm(played.samples[i])) << "packet " << i;
    }
}

TEST(TessalineDecoding, TheHeaderGainIsAppliedOnceByTheDecoder)
{
    const std::vector<OggBytes> &packets = Stereo();
    const OggBytes loud = Head(2, 48000, 312, 1536);
    const Played played = Play(BuildOpusStream(loud, packets));
    ASSERT_EQ(S_OK, played.hr);
    const auto withGain = Reference(loud, packets, 312);
    const auto withoutGain = Reference(Head(2, 48000, 312, 0), packets, 312);
    ASSERT_EQ(withGain.size(), played.samples.size());
    // +6 dB: about twice the level of the plain decode, never that level squared.
    double sumPlayed = 0, sumPlain = 0;
    for (size_t i = 0; i < withGain.size(); ++i) {
        const std::vector<int16_t> pcm = SamplePcm(played.samples[i]);
        ASSERT_EQ(withGain[i], pcm) << i;
        for (size_t k = 0; k < pcm.size(); ++k) {
            sumPlayed += std::abs(double(pcm[k]));
            sumPlain += std::abs(double(withoutGain[i][k]));
        }
    }
    ASSERT_GT(sumPlain, 0.0);
    EXPECT_NEAR(1.995, sumPlayed / sumPlain, 0.05);
}

TEST(TessalineDecoding, APreSkipOf3840GivesFourEmptyPacketsThenFullOnes)
{
    // The output pin drops packets without data, so the empty ones never
    // reach the sink; they still pass through the delivery, where the first
    // packet of the run takes the discontinuity mark. So the first sample
    // the sink sees is the fifth packet, unmarked.
    const OggBytes head = Head(2, 48000, 3840);
    const Played played = Play(BuildOpusStream(head, Stereo()));
    ASSERT_EQ(S_OK, played.hr);
    ASSERT_EQ(Stereo().size() - 4, played.samples.size());
    EXPECT_EQ(3840u, played.samples[0].bytes.size());
    EXPECT_EQ(0, played.samples[0].start);
    EXPECT_EQ(200000, played.samples[0].stop);
    EXPECT_FALSE(played.samples[0].discontinuity);
    const auto reference = Reference(head, Stereo(), 3840);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(reference[i].empty());
    for (size_t i = 4; i < reference.size(); ++i)
        ASSERT_EQ(reference[i], SamplePcm(played.samples[i - 4])) << i;
}

TEST(TessalineDecoding, PacketsCompletedOnOnePageEndAtItsGranuleEndToEnd)
{
    // Pages: two packets ending at granule 96000 (the stream starts at
    // 94080), three ending at 98880. Pre-skip 0.
    OggStreamBuilder builder(21);
    builder.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0);
    builder.Page({Stereo()[0], Stereo()[1]}, 96000);
    builder.Page({Stereo()[2], Stereo()[3], Stereo()[4]}, 96000 + 3 * 960);
    builder.EndOfStream();
    const Played played = Play(builder.Bytes());
    ASSERT_EQ(S_OK, played.hr);
    ExpectSamples({{0, 200000, 3840},
                   {200000, 400000, 3840},
                   {400000, 600000, 3840},
                   {600000, 800000, 3840},
                   {800000, 1000000, 3840}},
                  played.samples);
}

TEST(TessalineDecoding, SixChannelsOf120MsPacketsDecodeWhole)
{
    const EncodedOpus encoded = EncodeSinePackets(6, 5760, 12);
    const OggBytes head = MakeOpusHead(encoded.head);
    const Played played = Play(BuildOpusStream(head, encoded.packets));
    ASSERT_EQ(S_OK, played.hr);
    const auto reference = Reference(head, encoded.packets, encoded.head.preSkip);
    ASSERT_EQ(reference.size(), played.samples.size());
    for (size_t i = 1; i < reference.size(); ++i)
        EXPECT_EQ(5760u * 6 * 2, played.samples[i].bytes.size()) << i;
    for (size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(reference[i], SamplePcm(played.samples[i])) << i;
}

TEST(TessalineDecoding, ReadsAre200BytesInOrderFromTheStart)
{
    const OggBytes bytes = BuildOpusStream(Head(), Stereo());
    const Played played = Play(bytes);
    ASSERT_EQ(S_OK, played.hr);
    ASSERT_EQ((bytes.size() + kReadSize - 1) / kReadSize, played.reads.size());
    for (size_t i = 0; i < played.reads.size(); ++i) {
        EXPECT_EQ(LONGLONG(i) * kReadSize, played.reads[i].position) << i;
        const LONG expected = static_cast<LONG>(std::min<size_t>(kReadSize, bytes.size() - i * kReadSize));
        EXPECT_EQ(expected, played.reads[i].length) << i;
        EXPECT_EQ(TL_READ_SYNC, played.reads[i].kind) << i;
    }
}

TEST(TessalineDecoding, ACommentOverThreePagesCountsAsOneHeaderPacket)
{
    OggStreamBuilder builder(3);
    builder.Page({Head()}, 0).SpreadPacket(MakeOpusTags("ogg_craft", {}, 2000), 3, 0);
    int64_t granule = 0;
    for (const OggBytes &packet : Stereo()) {
        granule += OpusPacketSamples(packet);
        builder.Page({packet}, granule);
    }
    const Played played = Play(builder.Bytes());
    ASSERT_EQ(S_OK, played.hr);
    const auto reference = Reference(Head(), Stereo(), 312);
    ASSERT_EQ(reference.size(), played.samples.size());
    EXPECT_EQ(reference.front(), SamplePcm(played.samples.front()));
}

// Offsets of the pages of a stream and the page each audio packet ends on.
struct Layout {
    std::vector<OggPage> pages;
    size_t End(size_t page) const { return pages[page].offset + pages[page].size(); }
    // The 200-byte read that completes a page.
    size_t ChunkOf(size_t page) const { return (End(page) - 1) / kReadSize; }
};

TEST(TessalineDecoding, ARejectedPacketEndsTheRunWhichResumesAfterItsChunk)
{
    // Packet 10 is damaged so that libopus refuses it (code 3 with no frames).
    std::vector<OggBytes> packets = Stereo();
    const size_t bad = 10;
    packets[bad] = OggBytes{0xFB, 0x00};
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 0), packets);
    Layout layout{ReadOggPages(bytes)};
    const size_t badPage = bad + 2;

    // Resumption: the first page that starts at or after the end of the
    // chunk that completed the bad page. It follows a gap; its packet is
    // timed from its own page.
    const size_t resume = (layout.ChunkOf(badPage) + 1) * kReadSize;
    size_t first = badPage + 1;
    while (layout.pages[first].offset < resume)
        ++first;
    ASSERT_LT(first + 1, layout.pages.size());

    std::vector<Expected> expected;
    for (size_t page = 2; page < layout.pages.size(); ++page) {
        if (page >= badPage && page < first)
            continue;
        const REFERENCE_TIME stop = GranuleTime(layout.pages[page].granule);
        expected.push_back({stop - 200000, stop, 3840});
    }

    const Played played = Play(bytes);
    ASSERT_EQ(S_OK, played.hr);
    ExpectSamples(expected, played.samples);
    // The run after the rejection starts a new discontinuity.
    ASSERT_GT(played.samples.size(), bad);
    EXPECT_TRUE(played.samples[0].discontinuity);
    EXPECT_TRUE(played.samples[bad].discontinuity);
    EXPECT_FALSE(played.samples[bad + 1].discontinuity);
    // Reading went on from the chunk after the rejection.
    bool resumed = false;
    for (size_t i = 1; i < played.reads.size(); ++i) {
        EXPECT_EQ(played.reads[i - 1].position + kReadSize, played.reads[i].position) << i;
        resumed = resumed || played.reads[i].position == LONGLONG(resume);
    }
    EXPECT_TRUE(resumed);
}

TEST(TessalineDecoding, AMissingPageLeavesAJumpOverItsAudioAndTheNextPacketIsADiscontinuity)
{
    const OggBytes whole = BuildOpusStream(Head(2, 48000, 0), Stereo());
    const std::vector<OggPage> pages = ReadOggPages(whole);
    const size_t missing = 20;
    OggBytes bytes(whole.begin(), whole.begin() + pages[missing].offset);
    bytes.insert(bytes.end(), whole.begin() + pages[missing + 1].offset, whole.end());

    std::vector<Expected> expected;
    for (size_t page = 2; page < pages.size(); ++page) {
        if (page == missing)
            continue;
        const REFERENCE_TIME stop = GranuleTime(pages[page].granule);
        expected.push_back({stop - 200000, stop, 3840});
    }
    const Played played = Play(bytes);
    ASSERT_EQ(S_OK, played.hr);
    ExpectSamples(expected, played.samples);
    const size_t after = missing - 2;
    ASSERT_GT(played.samples.size(), after + 1);
    EXPECT_EQ(played.samples[after - 1].stop + 200000, played.samples[after].start);
    EXPECT_TRUE(played.samples[after].discontinuity);
    EXPECT_FALSE(played.samples[after - 1].discontinuity);
    EXPECT_FALSE(played.samples[after + 1].discontinuity);
}

TEST(TessalineDecoding, AFailedReadEndsTheStreamAfterThePagesAlreadyRead)
{
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 0), Stereo());
    Layout layout{ReadOggPages(bytes)};
    const LONGLONG failAt = LONGLONG(bytes.size() / 2);
    const size_t failedChunk = size_t(failAt) / kReadSize;
    size_t complete = 0;
    for (size_t page = 2; page < layout.pages.size(); ++page) {
        if (layout.ChunkOf(page) < failedChunk)
            ++complete;
    }
    ASSERT_GT(complete, 0u);
    const Played played =
        Play(bytes, [&](TessalineGraph &graph) { graph.source.faults->SetFailReadAt(failAt, E_FAIL); });
    ASSERT_EQ(S_OK, played.hr) << "the stream still ends";
    EXPECT_EQ(complete, played.samples.size());
    ASSERT_FALSE(played.reads.empty());
    EXPECT_EQ(LONGLONG(failedChunk) * kReadSize, played.reads.back().position);
    EXPECT_TRUE(FAILED(played.reads.back().result));
}

TEST(TessalineDecoding, PagesOfAnotherStreamInTheUnscannedMiddleGiveNothing)
{
    const std::vector<OggBytes> &packets = CorpusAudio(2, 20.0, 20.0, 128).packets;
    const std::vector<OggBytes> pages = BuildOpusPages(Head(2, 48000, 0), packets).PageBytes();
    OggBytes bytes;
    OggStreamBuilder other(0xBADu);
    for (int i = 0; i < 5; ++i)
        other.Page({Stereo()[size_t(i)]}, 960 * (i + 1));
    const std::vector<OggBytes> foreign = other.PageBytes();
    size_t next = 0;
    for (const OggBytes &page : pages) {
        bytes.insert(bytes.end(), page.begin(), page.end());
        if (bytes.size() > 100000 && next < foreign.size()) {
            bytes.insert(bytes.end(), foreign[next].begin(), foreign[next].end());
            ++next;
        }
    }
    const Played played = Play(bytes);
    ASSERT_EQ(S_OK, played.hr);
    EXPECT_EQ(packets.size(), played.samples.size());
}

TEST(TessalineDecoding, PassingTheStopPositionEndsTheRunAfterTheCurrentChunk)
{
    // Three packets to a page: the packets of one page end at its granule
    // position, 200,000 apart.
    OpusLayout threePerPage;
    threePerPage.packetsPerPage = 3;
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 0), Stereo(), threePerPage);
    Layout layout{ReadOggPages(bytes)};
    // The stop lies just before the first packet of page 8, so that packet
    // crosses it; the delivery then fails, but the rest of that page and of
    // every page its read completed are still delivered.
    const size_t crossing = 8;
    const REFERENCE_TIME stop = GranuleTime(layout.pages[crossing - 1].granule) - 1;
    size_t last = crossing;
    while (last + 1 < layout.pages.size() && layout.ChunkOf(last + 1) == layout.ChunkOf(crossing))
        ++last;
    const size_t expectedCount = (last - 1) * 3;
    ASSERT_LT(expectedCount, Stereo().size());

    const Played played = Play(bytes, [&](TessalineGraph &graph) { ASSERT_EQ(S_OK, graph.Seek(0, &stop)); });
    ASSERT_EQ(S_OK, played.hr);
    ASSERT_EQ(expectedCount, played.samples.size());
    EXPECT_EQ(GranuleTime(layout.pages[last].granule) - 200000, played.samples.back().start);
    // Nothing was read after that chunk.
    ASSERT_FALSE(played.reads.empty());
    EXPECT_EQ(LONGLONG(layout.ChunkOf(crossing)) * kReadSize, played.reads.back().position);
}

TEST(TessalineDecoding, APendingStopEndsTheLoopLongBeforeTheEndOfTheSource)
{
    const OggBytes bytes = BuildOpusStream(Head(), CorpusAudio(2, 20.0, 20.0, 128).packets);
    const size_t allReads = (bytes.size() + kReadSize - 1) / kReadSize;
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    graph.source.faults->SetReadDelay(2);
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    ASSERT_EQ(S_OK, graph.chain.control->Run());
    ASSERT_EQ(S_OK, graph.chain.recorder->WaitForSamples(3, kHangGuardMs));
    ASSERT_EQ(S_OK, graph.chain.control->Stop());
    const size_t readsAtStop = SourceReadLog(graph.source.filter).size();
    EXPECT_LT(readsAtStop, allReads / 2);
    // The worker is gone: nothing is read any more.
    graph.source.faults->SetReadDelay(0);
    EXPECT_EQ(readsAtStop, SourceReadLog(graph.source.filter).size());
}

}  // namespace
