// CTessaline's seeking hooks through a graph: the proportional byte
// position (its product past 64 bits included), the header packets skipped
// only when reading starts at byte 0, playback from the first whole page
// after the position, the pre-skip dropped once per opening, a duration of
// 0, and a seek past the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "opus/dither.h"
#include "tessaline/splitter_interfaces.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr LONG kReadSize = 200;
constexpr LONG kOpenChunk = 65536;

REFERENCE_TIME GranuleTime(int64_t granule) { return granule * kUnitsPerSecond / 48000; }

// The reads of the decoding loop: those after the opening's 64 KiB reads.
std::vector<TlReadRecord> DecodeReads(const std::vector<TlReadRecord> &log)
{
    std::vector<TlReadRecord> reads;
    for (const TlReadRecord &read : log) {
        if (read.length <= kReadSize)
            reads.push_back(read);
    }
    return reads;
}

void Append(OggBytes &out, const OggBytes &bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------

// A 10,000,000-byte stream of 10 minutes: its headers and a few audio pages
// at the start, ten audio pages of minute 5 placed so that the first one
// covers byte 5,000,000, and ten pages at the end whose last granule
// position is 10 minutes. Zero bytes in between (libogg skips them).
struct TenMinutes {
    OggBytes bytes;
    std::vector<OggPage> middle;  // the minute-5 pages
    std::vector<OggPage> tail;
};

TenMinutes MakeTenMinutes()
{
    TenMinutes made;
    OggStreamBuilder head(42);
    head.Page({Head()}, 0).Page({MakeOpusTags()}, 0);
    for (int i = 0; i < 5; ++i)
        head.Page({Stereo()[size_t(i)]}, 960 * (i + 1));
    made.bytes = head.Bytes();

    // Minute 5 is granule 14,400,000.
    OggStreamBuilder middle(42, 100);
    for (int i = 0; i < 10; ++i)
        middle.Page({Stereo()[size_t(10 + i)]}, 14400000 + 960 * (i + 1));
    const OggBytes middleBytes = middle.Bytes();
    const size_t middleAt = 4999900;
    made.bytes.resize(middleAt, 0);
    Append(made.bytes, middleBytes);

    OggStreamBuilder tail(42, 110);
    for (int i = 0; i < 10; ++i)
        tail.Page({Stereo()[size_t(30 + i)]}, 28800000 - 960 * (9 - i));
    tail.EndOfStream();
    const OggBytes tailBytes = tail.Bytes();
    made.bytes.resize(10000000 - tailBytes.size(), 0);
    Append(made.bytes, tailBytes);

    for (const OggPage &page : ReadOggPages(made.bytes)) {
        if (page.sequence >= 110)
            made.tail.push_back(page);
        else if (page.sequence >= 100)
            made.middle.push_back(page);
    }
    return made;
}

TEST(TessalineSeeking, HalfWayThroughTenMegabytesOfTenMinutesReadsOnFromByte5000000)
{
    const TenMinutes made = MakeTenMinutes();
    ASSERT_EQ(10000000u, made.bytes.size());
    ASSERT_EQ(10u, made.middle.size());
    ASSERT_LT(made.middle[0].offset, 5000000u);
    ASSERT_GT(made.middle[0].offset + made.middle[0].size(), 5000000u);

    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(made.bytes));
    EXPECT_EQ(6000000000LL, FilterDuration(graph.tessaline.filter));
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    const REFERENCE_TIME start = 3000000000LL;
    ASSERT_EQ(S_OK, graph.Seek(start));
    ASSERT_EQ(S_OK, graph.PlayToEnd());

    const std::vector<TlReadRecord> reads = DecodeReads(SourceReadLog(graph.source.filter));
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(5000000, reads.front().position);
    EXPECT_EQ(kReadSize, reads.front().length);
    EXPECT_EQ((10000000u - 5000000u) / kReadSize, reads.size());

    // The page covering byte 5,000,000 is skipped. The next one follows a
    // gap, so its packet comes out with the one after it, stamped from that
    // page; then every page plays, the tail included. None is taken for a
    // header packet, and the pre-skip (not dropped yet) comes off the first.
    const std::vector<TlSinkEvent> samples = graph.Samples();
    ASSERT_EQ(9u + 10u, samples.size());
    const REFERENCE_TIME held = GranuleTime(made.middle[2].granule) - start;
    EXPECT_EQ(held, samples[0].start);
    EXPECT_EQ(648u * 4, samples[0].bytes.size());
    EXPECT_EQ(held + 135000, samples[0].stop);
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_EQ(held + 135000, samples[1].start);
    EXPECT_EQ(3840u, samples[1].bytes.size());
    for (size_t i = 3; i < made.middle.size(); ++i)
        EXPECT_EQ(GranuleTime(made.middle[i].granule) - start, samples[i - 1].start) << i;
    for (size_t i = 0; i < made.tail.size(); ++i)
        EXPECT_EQ(GranuleTime(made.tail[i].granule) - start, samples[9 + i].start) << i;
}

// Writes the pieces at their offsets into a new file of `size` bytes; the
// rest stays a hole (zeros, no disk space on file systems with sparse files).
std::string WriteSparseFile(const std::vector<std::pair<size_t, OggBytes>> &pieces, size_t size)
{
    const std::string path = WriteTempFile("tessaline-sparse", {});
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto &[offset, bytes] : pieces) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::resize_file(path, size);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

TEST(TessalineSeeking, TwelveHoursOf144MegabytesSoughtToHourTenReadsOnFromByte120000000)
{
    // 144,000,000 × 10 hours passes 64 bits. The file holds the headers, ten
    // pages of hour 10 with the first covering byte 120,000,000, and ten
    // pages at the end whose last granule position is 12 hours.
    const int64_t hour10 = 10LL * 3600 * 48000;
    OggStreamBuilder head(5);
    head.Page({Head()}, 0).Page({MakeOpusTags()}, 0).Page({Stereo()[0]}, 960);
    OggStreamBuilder middle(5, 100);
    for (int i = 0; i < 10; ++i)
        middle.Page({Stereo()[size_t(1 + i)]}, hour10 + 960 * (i + 1));
    OggStreamBuilder tail(5, 110);
    for (int i = 0; i < 10; ++i)
        tail.Page({Stereo()[size_t(20 + i)]}, 12LL * 3600 * 48000 - 960 * (9 - i));
    const OggBytes tailBytes = tail.Bytes();
    const size_t size = 144000000;
    const std::string path =
        WriteSparseFile({{0, head.Bytes()}, {120000000 - 100, middle.Bytes()}, {size - tailBytes.size(), tailBytes}},
                        size);

    TessalineGraph graph;
    const CComPtr<IBaseFilter> fileSource = CreateFileSource(path);
    ASSERT_NE(nullptr, fileSource.Get());
    graph.tessaline = NewTessaline();
    ASSERT_EQ(S_OK, BuildChain(fileSource, graph.tessaline.filter, CreateRecordingSink(), &graph.chain));
    graph.source.filter = fileSource;
    graph.source.faults = graph.chain.faults;
    EXPECT_EQ(432000000000LL, FilterDuration(graph.tessaline.filter));
    // End the run a few pages on, instead of reading the 24 MB of zeros to the tail.
    graph.source.faults->SetFailReadAt(120005000, E_FAIL);
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    const REFERENCE_TIME start = 10LL * 3600 * kUnitsPerSecond;
    ASSERT_EQ(S_OK, graph.Seek(start));
    ASSERT_EQ(S_OK, graph.PlayToEnd());

    const std::vector<TlReadRecord> reads = DecodeReads(SourceReadLog(graph.source.filter));
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(120000000, reads.front().position);
    EXPECT_EQ(120005000 / kReadSize * kReadSize, reads.back().position);
    // From the first whole page after the position: its packet comes out
    // with the next page's, stamped from that page, relative to the start.
    const std::vector<TlSinkEvent> samples = graph.Samples();
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(GranuleTime(hour10 + 960 * 3) - start, samples[0].start);
    EXPECT_EQ(GranuleTime(hour10 + 960 * 3) - start + 135000, samples[1].start);
    std::filesystem::remove(path);
}

TEST(TessalineSeeking, ASeekToZeroAfterPlayingSkipsTheHeadersAgainButNotThePreSkip)
{
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 312), Stereo());
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    const std::vector<TlSinkEvent> first = graph.Samples();
    ASSERT_EQ(Stereo().size(), first.size());
    EXPECT_EQ(648u * 4, first[0].bytes.size());

    graph.ClearSink();
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    ASSERT_EQ(S_OK, graph.Seek(0));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    const std::vector<TlSinkEvent> again = graph.Samples();
    ASSERT_EQ(Stereo().size(), again.size());
    EXPECT_EQ(3840u, again[0].bytes.size());
    EXPECT_EQ(GranuleTime(960), again[0].start);
    EXPECT_EQ(GranuleTime(960) + 200000, again[0].stop);
    const std::vector<TlReadRecord> reads = DecodeReads(SourceReadLog(graph.source.filter));
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(0, reads.front().position);
}

TEST(TessalineSeeking, ASeekWhileRunningRepositionsWithoutReopening)
{
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 312), Stereo());
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    ASSERT_EQ(S_OK, graph.chain.control->Run());
    ASSERT_EQ(S_OK, graph.chain.recorder->WaitForEndOfStream(kHangGuardMs));
    graph.ClearSink();
    // A time just after 0 still computes byte 0: the headers lie ahead again.
    ASSERT_EQ(S_OK, graph.Seek(1));
    ASSERT_EQ(S_OK, graph.chain.recorder->WaitForEndOfStream(kHangGuardMs));
    const std::vector<TlSinkEvent> again = graph.Samples();
    ASSERT_EQ(Stereo().size(), again.size());
    EXPECT_EQ(3840u, again[0].bytes.size());
    EXPECT_EQ(GranuleTime(960) - 1, again[0].start);
    EXPECT_EQ(S_OK, graph.chain.control->Stop());
}

TEST(TessalineSeeking, ASeekPastTheDurationEndsTheStreamWithoutDeliveringAnything)
{
    const OggBytes bytes = BuildOpusStream(Head(), Stereo());
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    const REFERENCE_TIME duration = FilterDuration(graph.tessaline.filter);
    ASSERT_GT(duration, 0);
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    ASSERT_EQ(S_OK, graph.Seek(duration + kUnitsPerSecond));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    EXPECT_TRUE(graph.Samples().empty());
    EXPECT_TRUE(DecodeReads(SourceReadLog(graph.source.filter)).empty());
}

TEST(TessalineSeeking, WithDurationZeroASeekLeavesThePositionWhereReadingStopped)
{
    // Every audio page has granule position 0, so the duration is 0.
    OggStreamBuilder builder(8);
    builder.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0);
    for (const OggBytes &packet : Stereo())
        builder.Page({packet}, 0);
    const OggBytes bytes = builder.Bytes();
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    ASSERT_EQ(0, FilterDuration(graph.tessaline.filter));

    // Before the first run the position is 0 whatever the time: all plays,
    // the headers skipped.
    ASSERT_EQ(S_OK, graph.Seek(5 * kUnitsPerSecond));
    ASSERT_EQ(S_OK, graph.chain.control->Run());
    ASSERT_EQ(S_OK, graph.chain.recorder->WaitForEndOfStream(kHangGuardMs));
    EXPECT_EQ(Stereo().size(), graph.Samples().size());

    // After reading to the end, a seek leaves the position at the end.
    graph.ClearSink();
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    ASSERT_EQ(S_OK, graph.Seek(0));
    ASSERT_EQ(S_OK, graph.chain.recorder->WaitForEndOfStream(kHangGuardMs));
    EXPECT_TRUE(graph.Samples().empty());
    EXPECT_TRUE(DecodeReads(SourceReadLog(graph.source.filter)).empty());
    EXPECT_EQ(S_OK, graph.chain.control->Stop());
}

TEST(TessalineSeeking, DemuxStartAloneReadsFromTheHeaders)
{
    // The worker always repositions before its first run, so the hooks are
    // called here directly, on the stopped filter: a run right after
    // DemuxStart reads from byte 0 and takes the header packets as headers
    // (decoding them as audio would fail the run).
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 0), Stereo());
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    ASSERT_EQ(S_OK, StartReadLog(graph.source.faults));
    ASSERT_TRUE(graph.tessaline.object->DemuxStart());
    EXPECT_TRUE(graph.tessaline.object->DemuxRun());
    const std::vector<TlReadRecord> reads = DecodeReads(SourceReadLog(graph.source.filter));
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(0, reads.front().position);
    EXPECT_EQ(static_cast<LONGLONG>(bytes.size()), reads.back().position + reads.back().length);
}

// A seek moves the reading position only: the decoder, the dither (its
// generator and its error histories) and what is left of the pre-skip carry
// on as if the packets after the seek point followed the ones before. Run 1
// plays from 0 to a stop position, so a known number of packets is decoded;
// run 2 plays from a later seek point to the end. What both runs delivered,
// in order, must equal bit for bit one independent decode of those packets
// with one decoder and one dither that are never reset. Every audio page is
// larger than the decoding loop's reads, so a run that crosses its stop
// decodes exactly one packet past it. The pre-skip ends in run 1, or goes
// on into run 2 (run 1 then delivers nothing).
TEST(TessalineSeeking, DecoderDitherAndPreSkipCarryOnAcrossASeek)
{
    const std::vector<OggBytes> &packets = CorpusAudio(2, 1.0, 20.0, 256).packets;
    const size_t count = packets.size();
    constexpr size_t kLastBeforeStop = 9;
    constexpr size_t kDecodedInRun1 = kLastBeforeStop + 2;
    constexpr uint32_t kSeed = 24681357u;
    for (const OggBytes &packet : packets)
        ASSERT_EQ(960, OpusPacketSamples(packet));

    const struct {
        const char *name;
        uint16_t preSkip;
        size_t deliveredInRun1;
    } cases[] = {
        {"the pre-skip ends in the first run", 312, kDecodedInRun1},
        {"the pre-skip goes on after the seek", static_cast<uint16_t>(960 * kDecodedInRun1 + 500), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const OggBytes head = Head(2, 48000, c.preSkip);
        const OggBytes bytes = BuildOpusStream(head, packets);
        for (const OggPage &page : ReadOggPages(bytes)) {
            if (page.sequence >= 2 && !page.eos) {
                ASSERT_GT(page.size(), static_cast<size_t>(kReadSize)) << page.sequence;
            }
        }

        TessalineGraph graph;
        ASSERT_EQ(S_OK, graph.Build(bytes));
        const REFERENCE_TIME duration = FilterDuration(graph.tessaline.filter);
        SetDitherGeneratorState(kSeed);
        const REFERENCE_TIME stop = GranuleTime(960 * static_cast<int64_t>(kLastBeforeStop + 1));
        ASSERT_EQ(S_OK, graph.Seek(0, &stop));
        ASSERT_EQ(S_OK, graph.PlayToEnd());
        std::vector<TlSinkEvent> delivered = graph.Samples();
        ASSERT_EQ(c.deliveredInRun1, delivered.size());

        graph.ClearSink();
        const REFERENCE_TIME start = duration * 3 / 5;
        ASSERT_EQ(S_OK, graph.Seek(start, &duration));
        ASSERT_EQ(S_OK, graph.PlayToEnd());
        const std::vector<TlSinkEvent> second = graph.Samples();
        ASSERT_FALSE(second.empty());
        // Run 2 plays a tail of the stream: its first packet is this one.
        const size_t resumed = count - second.size();
        ASSERT_GT(resumed, kDecodedInRun1);
        delivered.insert(delivered.end(), second.begin(), second.end());

        std::vector<OggBytes> played(packets.begin(), packets.begin() + kDecodedInRun1);
        played.insert(played.end(), packets.begin() + static_cast<std::ptrdiff_t>(resumed), packets.end());
        SetDitherGeneratorState(kSeed);
        std::vector<std::vector<int16_t>> expected;
        for (std::vector<int16_t> &block : ReferenceDecode(ReadHeadValues(head), played, c.preSkip)) {
            if (!block.empty())
                expected.push_back(std::move(block));
        }
        ASSERT_EQ(expected.size(), delivered.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] != SamplePcm(delivered[i])) {
                ADD_FAILURE() << "delivered sample " << i << " differs";
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Reconnection

TEST(TessalineReconnection, ASecondStreamOpensAndPlaysExactlyAsOnAFreshFilter)
{
    const OggBytes first = BuildOpusStream(Head(2, 48000, 312), Stereo());
    OpusHeadFields monoFields;
    monoFields.channels = 1;
    monoFields.preSkip = 500;
    monoFields.gain = 700;
    const OggBytes second = BuildOpusStream(MakeOpusHead(monoFields), CorpusAudio(1, 1.0).packets, {.serial = 77});
    constexpr uint32_t kSeed = 987654321u;

    // A fresh filter playing the second stream.
    TessalineGraph fresh;
    ASSERT_EQ(S_OK, fresh.Build(second));
    const REFERENCE_TIME freshDuration = FilterDuration(fresh.tessaline.filter);
    SetDitherGeneratorState(kSeed);
    ASSERT_EQ(S_OK, fresh.PlayToEnd());
    const std::vector<TlSinkEvent> expected = fresh.Samples();
    ASSERT_FALSE(expected.empty());

    // A filter that opened and played the first stream, then is reconnected.
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(first));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    CComPtr<IPin> input = FindPin(graph.tessaline.filter, PINDIR_INPUT);
    CComPtr<IPin> output = FindPin(graph.source.filter, PINDIR_OUTPUT);
    ASSERT_EQ(S_OK, graph.chain.graph->Disconnect(output));
    ASSERT_EQ(S_OK, graph.chain.graph->Disconnect(input));
    EXPECT_EQ(1, graph.tessaline.object->GetPinCount());

    ByteSource source = NewByteSource(second);
    ASSERT_EQ(S_OK, graph.chain.graph->AddFilter(source.filter, L"Second source"));
    ASSERT_EQ(S_OK, ConnectFilters(graph.chain.graph, source.filter, graph.tessaline.filter));
    ASSERT_EQ(S_OK, ConnectFilters(graph.chain.graph, graph.tessaline.filter, graph.chain.sink));
    EXPECT_EQ(freshDuration, FilterDuration(graph.tessaline.filter));
    CMediaType type;
    ASSERT_TRUE(OutputType(graph.tessaline.object, &type));
    WAVEFORMATEX format;
    std::memcpy(&format, type.pbFormat, sizeof(format));
    EXPECT_EQ(1, format.nChannels);

    graph.ClearSink();
    SetDitherGeneratorState(kSeed);
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    const std::vector<TlSinkEvent> samples = graph.Samples();
    ASSERT_EQ(expected.size(), samples.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].start, samples[i].start) << i;
        EXPECT_EQ(expected[i].stop, samples[i].stop) << i;
        ASSERT_EQ(expected[i].bytes, samples[i].bytes) << i;
    }
}

}  // namespace
