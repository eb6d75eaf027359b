// CTessaline's seeking hooks through a graph: the proportional byte
// position (its product past 64 bits included), the header packets skipped
// only when reading starts at byte 0, playback from the first whole page
// after the position with each packet at the time of its own audio, the
// pre-skip dropped wherever decoding starts inside it, a duration of 0, and a
// seek past the end.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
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
    head.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0);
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
    // gap; its packet ends at its own granule position, relative to the
    // start. Then every page plays, the tail included, whole. None is taken
    // for a header packet.
    const std::vector<TlSinkEvent> samples = graph.Samples();
    ASSERT_EQ(9u + 10u, samples.size());
    EXPECT_TRUE(samples[0].discontinuity);
    for (size_t i = 1; i < made.middle.size(); ++i) {
        EXPECT_EQ(GranuleTime(made.middle[i].granule - 960) - start, samples[i - 1].start) << i;
        EXPECT_EQ(GranuleTime(made.middle[i].granule) - start, samples[i - 1].stop) << i;
        EXPECT_EQ(3840u, samples[i - 1].bytes.size()) << i;
    }
    for (size_t i = 0; i < made.tail.size(); ++i)
        EXPECT_EQ(GranuleTime(made.tail[i].granule - 960) - start, samples[9 + i].start) << i;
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
    head.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0).Page({Stereo()[0]}, 960);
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
    // From the first whole page after the position (the second of hour 10),
    // each packet at its own audio's time, relative to the start.
    const std::vector<TlSinkEvent> samples = graph.Samples();
    ASSERT_GE(samples.size(), 2u);
    EXPECT_EQ(GranuleTime(hour10 + 960) - start, samples[0].start);
    EXPECT_EQ(GranuleTime(hour10 + 960 * 2) - start, samples[0].stop);
    EXPECT_EQ(GranuleTime(hour10 + 960 * 2) - start, samples[1].start);
    std::filesystem::remove(path);
}

TEST(TessalineSeeking, ASeekToZeroAfterPlayingSkipsTheHeadersAndThePreSkipAgain)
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
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(first[i].start, again[i].start) << i;
        EXPECT_EQ(first[i].bytes.size(), again[i].bytes.size()) << i;
    }
    EXPECT_EQ(0, again[0].start);
    EXPECT_EQ(GranuleTime(648), again[0].stop);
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
    // A time just after 0 still computes byte 0: the headers and the
    // pre-skip lie ahead again; times are relative to the segment's start.
    ASSERT_EQ(S_OK, graph.Seek(1));
    ASSERT_EQ(S_OK, graph.chain.recorder->WaitForEndOfStream(kHangGuardMs));
    const std::vector<TlSinkEvent> again = graph.Samples();
    ASSERT_EQ(Stereo().size(), again.size());
    EXPECT_EQ(648u * 4, again[0].bytes.size());
    EXPECT_EQ(-1, again[0].start);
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
    // No audio page has a granule position, so the duration is 0.
    OggStreamBuilder builder(8);
    builder.Page({Head(2, 48000, 0)}, 0).Page({MakeOpusTags()}, 0);
    for (const OggBytes &packet : Stereo())
        builder.Page({packet}, -1);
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

// A seek moves the reading position only: the decoder and the dither (its
// generator and its error histories) carry on as if the packets after the
// seek point followed the ones before. Run 1 plays from 0 to a stop
// position, so a known number of packets is decoded; run 2 plays from a
// later seek point, past the pre-skip, to the end. What both runs delivered,
// in order, must equal bit for bit one independent decode of those packets
// with one decoder and one dither that are never reset, the pre-skip dropped
// from the first. Every audio page is larger than the decoding loop's reads,
// so a run that crosses its stop decodes exactly one packet past it.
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
    } cases[] = {
        {"pre-skip 312", 312},
        {"no pre-skip", 0},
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
        // Just before the start of the packet after kLastBeforeStop.
        const REFERENCE_TIME stop = GranuleTime(960 * static_cast<int64_t>(kLastBeforeStop + 1) - c.preSkip) - 1;
        ASSERT_EQ(S_OK, graph.Seek(0, &stop));
        ASSERT_EQ(S_OK, graph.PlayToEnd());
        std::vector<TlSinkEvent> delivered = graph.Samples();
        ASSERT_EQ(kDecodedInRun1, delivered.size());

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
// Where the audio after a seek really lies

// 10 s of stereo white noise (a signal that never repeats) in 20 ms packets,
// encoded here at 128 kbit/s.
const std::vector<OggBytes> &NoisePackets()
{
    static const std::vector<OggBytes> packets = [] {
        int error = OPUS_OK;
        std::unique_ptr<OpusEncoder, void (*)(OpusEncoder *)> encoder(
            opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error), opus_encoder_destroy);
        if (error != OPUS_OK || !encoder)
            throw std::runtime_error("opus_encoder_create failed");
        opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(128000));
        uint32_t seed = 12345u;
        std::vector<float> pcm(960 * 2);
        std::vector<OggBytes> made;
        OggBytes out(4000);
        for (int packet = 0; packet < 500; ++packet) {
            for (float &x : pcm) {
                seed = seed * 1664525u + 1013904223u;
                x = float(int32_t(seed) / 2147483648.0 * 0.5);
            }
            const opus_int32 size =
                opus_encode_float(encoder.get(), pcm.data(), 960, out.data(), opus_int32(out.size()));
            if (size < 0)
                throw std::runtime_error("opus_encode_float failed");
            made.emplace_back(out.begin(), out.begin() + size);
        }
        return made;
    }();
    return packets;
}

// The left channel of every sample delivered, in order.
std::vector<double> LeftChannel(const std::vector<TlSinkEvent> &samples)
{
    std::vector<double> left;
    for (const TlSinkEvent &sample : samples) {
        const std::vector<int16_t> pcm = SamplePcm(sample);
        for (size_t i = 0; i < pcm.size(); i += 2)
            left.push_back(pcm[i]);
    }
    return left;
}

// Where in `whole` the stretch lies best (the largest normalised
// correlation), searched within `range` samples of `around`: every offset
// on every fourth sample of the stretch (white noise correlates sharply even
// so), then the neighbourhood of the best on all of it.
int64_t BestMatch(const std::vector<double> &whole, const double *stretch, int64_t length, int64_t around,
                  int64_t range)
{
    const auto correlation = [&](int64_t offset, int64_t step) {
        double product = 0, energy = 0, stretchEnergy = 0;
        for (int64_t k = 0; k < length; k += step) {
            const double x = whole[size_t(offset + k)];
            product += x * stretch[k];
            energy += x * x;
            stretchEnergy += stretch[k] * stretch[k];
        }
        return product / std::sqrt(energy * stretchEnergy + 1e-9);
    };
    const auto search = [&](int64_t from, int64_t to, int64_t step) {
        double best = -2.0;
        int64_t at = -1;
        for (int64_t offset = std::max<int64_t>(0, from); offset <= to && offset + length <= int64_t(whole.size());
             ++offset) {
            const double c = correlation(offset, step);
            if (c > best) {
                best = c;
                at = offset;
            }
        }
        return at;
    };
    const int64_t coarse = search(around - range, around + range, 4);
    return search(coarse - 8, coarse + 8, 1);
}

// After a seek to T the first delivered packet carries the time at which
// its audio lies in a full decode of the file: a stretch from 200 ms after
// the first delivered sample (the decoder is not reset, so the first tens of
// milliseconds differ) is found there within 1 ms of where its time stamp
// says. And with a stop, no packet is delivered that starts after the end of
// the page holding the first packet past the stop: the page holding the
// stop, or the next one when the stop lies in that page's last packet.
TEST(TessalineSeeking, AfterASeekTheAudioLiesWhereItsTimeStampSays)
{
    constexpr int64_t kStretch = 960;
    constexpr int64_t kSettle = 48000 / 5;     // 200 ms
    constexpr int64_t kToleranceSamples = 48;  // 1 ms
    const std::vector<OggBytes> &packets = NoisePackets();
    for (int perPage : {1, 10, 50}) {
        SCOPED_TRACE(::testing::Message() << perPage << " packets to a page");
        OpusLayout layout;
        layout.packetsPerPage = perPage;
        const OggBytes bytes = BuildOpusStream(Head(2, 48000, 312), packets, layout);

        TessalineGraph full;
        ASSERT_EQ(S_OK, full.Build(bytes));
        ASSERT_EQ(S_OK, full.PlayToEnd());
        const std::vector<TlSinkEvent> all = full.Samples();
        ASSERT_EQ(packets.size(), all.size());
        ASSERT_EQ(0, all.front().start);
        const std::vector<double> whole = LeftChannel(all);

        for (const REFERENCE_TIME seek :
             {REFERENCE_TIME(15000000), REFERENCE_TIME(43330000), REFERENCE_TIME(71234567)}) {
            SCOPED_TRACE(::testing::Message() << "seek to " << seek);
            const REFERENCE_TIME stop = seek + kUnitsPerSecond + 1230000;
            TessalineGraph graph;
            ASSERT_EQ(S_OK, graph.Build(bytes));
            ASSERT_EQ(S_OK, graph.Seek(seek, &stop));
            ASSERT_EQ(S_OK, graph.PlayToEnd());
            const std::vector<TlSinkEvent> samples = graph.Samples();
            ASSERT_FALSE(samples.empty());
            for (size_t i = 1; i < samples.size(); ++i)
                ASSERT_EQ(samples[i - 1].stop, samples[i].start) << i;
            const std::vector<double> played = LeftChannel(samples);
            ASSERT_GT(int64_t(played.size()), kSettle + kStretch);

            // The first delivered sample's place by its stamp, in samples.
            const REFERENCE_TIME first = samples.front().start + seek;
            const int64_t claimed = first * 48000 / kUnitsPerSecond + kSettle;
            const int64_t found = BestMatch(whole, played.data() + kSettle, kStretch, claimed, 3 * 48000 / 2);
            EXPECT_LE(std::abs(found - claimed), kToleranceSamples) << "claimed " << claimed << ", found " << found;

            // The page of the first packet that starts past the stop.
            size_t crossing = 0;
            while (crossing < all.size() && all[crossing].start <= stop)
                ++crossing;
            ASSERT_LT(crossing, all.size());
            const size_t pageEnd = (crossing / size_t(perPage) + 1) * size_t(perPage) - 1;
            const REFERENCE_TIME bound = all[std::min(pageEnd, all.size() - 1)].stop;
            EXPECT_LE(samples.back().start + seek, bound);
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
