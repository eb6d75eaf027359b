// CTessaline against a source that fails, systematically: a read failure at
// every read the opening makes and at offsets all through a small file; a
// read failure at each of the decoding loop's reads in turn; reads that
// deliver only half of what was asked for; a length that lies, longer and
// shorter than the data; reads so slow that a stop or a seek must wait for
// one. Each ends with the answer the filter gives for it: a refusal (E_FAIL,
// and a filter that opens the next stream), or a play that ends with an end
// of stream after exactly the packets of the pages that were read whole,
// bit for bit those of a play without the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "tests/fixtures/ogg_pages.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr LONG kOpenChunk = 65536;
constexpr uint32_t kGeneratorStart = 0x13579BDu;

// A stream of one packet per page, without pre-skip: every audio page gives one sample.
OggBytes ShortStream(size_t packets)
{
    const std::vector<OggBytes> &stereo = Stereo();
    return BuildOpusStream(Head(2, 48000, 0),
                           std::vector<OggBytes>(stereo.begin(), stereo.begin() + static_cast<long>(packets)));
}

// Over four times the opening's chunk, so that the opening reads a head and a tail.
const OggBytes &LongStream()
{
    static const OggBytes bytes = BuildOpusStream(Head(2, 48000, 0), CorpusAudio(2, 20.0, 20.0, 128).packets);
    return bytes;
}

// The audio pages (after the two header pages) that end at or before `end`.
std::vector<OggPage> AudioPagesBefore(const OggBytes &bytes, LONGLONG end)
{
    std::vector<OggPage> pages = ReadOggPages(bytes);
    std::vector<OggPage> audio;
    for (size_t i = 2; i < pages.size(); ++i) {
        if (static_cast<LONGLONG>(pages[i].offset + pages[i].size()) <= end)
            audio.push_back(pages[i]);
    }
    return audio;
}

REFERENCE_TIME GranuleTime(int64_t granule) { return granule * kUnitsPerSecond / 48000; }

struct Played {
    HRESULT built = E_UNEXPECTED;
    HRESULT played = E_UNEXPECTED;
    REFERENCE_TIME duration = -1;
    std::vector<TlSinkEvent> samples;
    // The reads of the play alone (the opening's are cleared).
    std::vector<TlReadRecord> reads;
};

// Builds the graph (`beforeConnect` may set faults for the opening), sets
// `beforeRun`'s faults, plays to the end of the stream and stops.
Played Play(const OggBytes &bytes, const std::function<void(ByteSource &)> &beforeConnect = {},
            const std::function<void(ByteSource &)> &beforeRun = {})
{
    Played result;
    TessalineGraph graph;
    result.built = graph.Build(bytes, [&](TessalineInstance &, ByteSource &source) {
        if (beforeConnect)
            beforeConnect(source);
    });
    if (FAILED(result.built))
        return result;
    result.duration = FilterDuration(graph.tessaline.filter);
    if (beforeRun)
        beforeRun(graph.source);
    StartReadLog(graph.source.faults);
    SetDitherGeneratorState(kGeneratorStart);
    result.played = graph.PlayToEnd();
    result.samples = graph.Samples();
    result.reads = SourceReadLog(graph.source.filter);
    return result;
}

// The first `count` samples of the clean play, with their bytes.
void ExpectPrefixOf(const std::vector<TlSinkEvent> &clean, const std::vector<TlSinkEvent> &samples, size_t count)
{
    ASSERT_EQ(count, samples.size());
    ASSERT_LE(count, clean.size());
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(clean[i].start, samples[i].start) << "sample " << i;
        ASSERT_EQ(clean[i].stop, samples[i].stop) << "sample " << i;
        ASSERT_EQ(clean[i].bytes, samples[i].bytes) << "sample " << i;
    }
}

// ---------------------------------------------------------------------------
// Read failures while opening

// After a refusal the same filter opens the stream once the reads work again.
void ExpectRefusedThenOpens(Opened &opened, const std::string &what)
{
    EXPECT_EQ(E_FAIL, opened.hr) << what;
    EXPECT_EQ(1, opened.pinCount) << what;
    ASSERT_FALSE(opened.reads.empty()) << what;
    // Nothing is read after the failed read.
    EXPECT_TRUE(FAILED(opened.reads.back().result)) << what;
    opened.source.faults->SetFailReadAt(-1, S_OK);
    EXPECT_EQ(S_OK, opened.tessaline.object->BuildOutputs(opened.source.reader)) << what;
    EXPECT_EQ(2, opened.tessaline.object->GetPinCount()) << what;
}

TEST(TessalineOpeningFaults, AFailureAtEitherEndOfEachReadOfTheOpeningRefusesTheStream)
{
    const OggBytes &bytes = LongStream();
    ASSERT_GT(bytes.size(), 4u * kOpenChunk);
    const Opened clean = OpenBytes(bytes);
    ASSERT_EQ(S_OK, clean.hr);
    // The head chunk, then the tail's chunks.
    ASSERT_GE(clean.reads.size(), 3u);
    for (const TlReadRecord &read : clean.reads) {
        for (LONGLONG offset : {read.position, read.position + read.length - 1}) {
            Opened opened = OpenBytes(bytes, [&](ByteSource &source) { source.faults->SetFailReadAt(offset, E_FAIL); });
            ExpectRefusedThenOpens(opened, "failure at " + std::to_string(offset));
        }
    }
}

TEST(TessalineOpeningFaults, AFailureAnywhereInASmallFileRefusesItAndPastItsEndChangesNothing)
{
    const OggBytes bytes = ShortStream(40);
    ASSERT_LT(bytes.size(), size_t(kOpenChunk));
    const Opened clean = OpenBytes(bytes);
    ASSERT_EQ(S_OK, clean.hr);
    for (LONGLONG offset = 0; offset < LONGLONG(bytes.size()); offset += 97) {
        for (HRESULT failure : {E_FAIL, E_OUTOFMEMORY, HRESULT(0x8007001F)}) {
            Opened opened =
                OpenBytes(bytes, [&](ByteSource &source) { source.faults->SetFailReadAt(offset, failure); });
            ExpectRefusedThenOpens(opened, "failure " + std::to_string(failure) + " at " + std::to_string(offset));
        }
    }
    const Opened past =
        OpenBytes(bytes, [&](ByteSource &source) { source.faults->SetFailReadAt(LONGLONG(bytes.size()), E_FAIL); });
    EXPECT_EQ(S_OK, past.hr);
    EXPECT_EQ(clean.duration, past.duration);
}

// ---------------------------------------------------------------------------
// Read failures while decoding

TEST(TessalineDecodingFaults, AFailureAtEachReadEndsTheStreamAfterThePagesReadWhole)
{
    const OggBytes bytes = ShortStream(12);
    const Played clean = Play(bytes);
    ASSERT_EQ(S_OK, clean.played);
    ASSERT_EQ(12u, clean.samples.size());
    const std::vector<TlReadRecord> reads = ReadsSince(clean.reads, 0);
    ASSERT_GT(reads.size(), 12u);
    for (const TlReadRecord &read : reads) {
        SCOPED_TRACE("failure at " + std::to_string(read.position));
        const Played played =
            Play(bytes, {}, [&](ByteSource &source) { source.faults->SetFailReadAt(read.position, E_FAIL); });
        ASSERT_EQ(S_OK, played.built);
        // The stream ends: the sink gets its end of stream.
        ASSERT_EQ(S_OK, played.played);
        ExpectPrefixOf(clean.samples, played.samples, AudioPagesBefore(bytes, read.position).size());
        ASSERT_FALSE(played.reads.empty());
        EXPECT_EQ(read.position, played.reads.back().position);
        EXPECT_TRUE(FAILED(played.reads.back().result));
    }
}

// ---------------------------------------------------------------------------
// Short reads: the reader answers S_FALSE with half of the bytes. The filter
// takes any success code for success and clears its read space first, so
// what it sees is the first half of each read followed by zeros: only pages
// that lie whole in a delivered half come through.

TEST(TessalineShortReads, TheOpeningSeesTheFirstHalfOfEachChunkAndThePlayOnlyWholePages)
{
    const OggBytes bytes = ShortStream(40);
    ASSERT_LT(bytes.size(), size_t(kOpenChunk));
    const Played clean = Play(bytes);
    ASSERT_EQ(S_OK, clean.played);

    const Played played = Play(bytes, [](ByteSource &source) { source.faults->SetShortReads(TRUE); });
    // One read of the whole file, of which the first half arrives.
    ASSERT_EQ(S_OK, played.built);
    const std::vector<OggPage> seen = AudioPagesBefore(bytes, LONGLONG(bytes.size() / 2));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(GranuleTime(seen.back().granule), played.duration);
    ASSERT_EQ(S_OK, played.played) << "the stream ends";
    // Halves of 200-byte reads hold no whole audio page: nothing is made up from the zeros.
    EXPECT_TRUE(played.samples.empty()) << played.samples.size() << " samples";
    ASSERT_FALSE(played.reads.empty());
    for (const TlReadRecord &read : played.reads)
        ASSERT_EQ(S_FALSE, read.result);
}

// A read while decoding that delivers nothing and answers S_OK: the space
// the loop reads into then holds what was there before, bytes of pages
// already taken out. Cleared first, it gives nothing: the pages it held are
// lost, and no page comes out twice, so the samples' times never go back.
// Each decoding read in turn (small pages, so that several lie in a read's
// space).
TEST(TessalineShortReads, AnEmptySuccessWhileDecodingDecodesNoEarlierByteAgain)
{
    const OggBytes bytes = BuildOpusStream(Head(2, 48000, 0), CorpusAudio(2, 1.0, 20.0, 6).packets);
    const Played clean = Play(bytes);
    ASSERT_EQ(S_OK, clean.played);
    ASSERT_GT(clean.samples.size(), 40u);
    const std::vector<TlReadRecord> reads = ReadsSince(clean.reads, 0);
    ASSERT_GT(reads.size(), 10u);
    for (const TlReadRecord &read : reads) {
        SCOPED_TRACE("nothing at " + std::to_string(read.position));
        const Played played =
            Play(bytes, {}, [&](ByteSource &source) { source.faults->SetFailReadAt(read.position, S_OK); });
        ASSERT_EQ(S_OK, played.played);
        EXPECT_LE(played.samples.size(), clean.samples.size());
        // A page decoded again is stamped from its own granule position, back
        // in time. (After a lost page the packets of the next one may share
        // a time, stamped from it.)
        for (size_t i = 1; i < played.samples.size(); ++i)
            ASSERT_GE(played.samples[i].start, played.samples[i - 1].start) << "sample " << i;
    }
}

// ---------------------------------------------------------------------------
// A length that lies

enum class Seen { All, PagesBeforeTheLength, HeadChunk, Nothing };

struct LengthCase {
    const char *name;
    bool longStream;
    // The reported length: the real size times `factor`, plus `offset`.
    double factor;
    LONGLONG offset;
    bool opens;     // else the connection is refused
    Seen duration;  // which pages the duration comes from
    Seen played;    // which pages are played
};

const LengthCase kLengthCases[] = {
    {"OneByteLongerOpensAndPlaysAll", false, 1.0, 1, true, Seen::All, Seen::All},
    {"TwiceTheSizeOpensAndPlaysAll", false, 2.0, 0, true, Seen::All, Seen::All},
    {"OneByteLongerLongOpensAndPlaysAll", true, 1.0, 1, true, Seen::All, Seen::All},
    // The tail scan then lies wholly past the data: the head chunk's pages give the duration.
    {"TwiceTheSizeLongTakesTheDurationFromTheHead", true, 2.0, 0, true, Seen::HeadChunk, Seen::All},
    {"OneByteShorterLosesTheLastPage", false, 1.0, -1, true, Seen::PagesBeforeTheLength, Seen::PagesBeforeTheLength},
    {"HalfTheSizePlaysTheFirstHalf", false, 0.5, 0, true, Seen::PagesBeforeTheLength, Seen::PagesBeforeTheLength},
    {"OneByteShorterLongLosesTheLastPage", true, 1.0, -1, true, Seen::PagesBeforeTheLength, Seen::PagesBeforeTheLength},
    {"HalfTheSizeLongPlaysTheFirstHalf", true, 0.5, 0, true, Seen::PagesBeforeTheLength, Seen::PagesBeforeTheLength},
    // The identification header and part of the comment header.
    {"OnlyTheFirstPageOpensWithNothingToPlay", false, 0.0, 100, true, Seen::Nothing, Seen::Nothing},
    {"ZeroIsAnEmptySource", false, 0.0, 0, false, Seen::Nothing, Seen::Nothing},
};

class TessalineLengthLies : public ::testing::TestWithParam<LengthCase> {};

TEST_P(TessalineLengthLies, OpenAndPlayWhatTheLengthCovers)
{
    const LengthCase &c = GetParam();
    const OggBytes bytes = c.longStream ? LongStream() : ShortStream(40);
    const LONGLONG size = LONGLONG(bytes.size());
    const LONGLONG length = static_cast<LONGLONG>(static_cast<double>(size) * c.factor) + c.offset;
    const Played clean = Play(bytes);
    ASSERT_EQ(S_OK, clean.played);

    auto pagesOf = [&](Seen seen) {
        switch (seen) {
        case Seen::All:
            return AudioPagesBefore(bytes, size);
        case Seen::PagesBeforeTheLength:
            return AudioPagesBefore(bytes, std::min(length, size));
        case Seen::HeadChunk:
            return AudioPagesBefore(bytes, kOpenChunk);
        case Seen::Nothing:
            break;
        }
        return std::vector<OggPage>();
    };
    const Played played = Play(bytes, [&](ByteSource &source) { source.faults->SetLengthLie(length, length); });
    ASSERT_EQ(c.opens, SUCCEEDED(played.built)) << std::hex << played.built;
    if (!c.opens)
        return;
    const std::vector<OggPage> durationPages = pagesOf(c.duration);
    EXPECT_EQ(durationPages.empty() ? 0 : GranuleTime(durationPages.back().granule), played.duration);
    ASSERT_EQ(S_OK, played.played) << "the stream ends";
    ExpectPrefixOf(clean.samples, played.samples, pagesOf(c.played).size());
}

INSTANTIATE_TEST_SUITE_P(Lies, TessalineLengthLies, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Reads that keep the worker waiting: a stop or a seek must still end, and
// nothing may come after the stop.

enum class WhileBlocked { Stop, PauseThenStop, SeekThenStop };

struct BlockedCase {
    const char *name;
    WhileBlocked action;
};

class TessalineBlockedReads : public ::testing::TestWithParam<BlockedCase> {};

constexpr DWORD kSlowReadMs = 600;

TEST_P(TessalineBlockedReads, TheStateChangeWaitsForTheReadAndNothingFollowsTheStop)
{
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(ShortStream(40)));
    graph.source.faults->SetReadDelay(kSlowReadMs);
    ASSERT_EQ(S_OK, graph.chain.control->Run());
    // Let the worker get into its first read.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    const auto begin = std::chrono::steady_clock::now();
    auto stop = std::async(std::launch::async, [&] {
        HRESULT hr = S_OK;
        if (GetParam().action == WhileBlocked::PauseThenStop)
            hr = graph.chain.control->Pause();
        else if (GetParam().action == WhileBlocked::SeekThenStop)
            hr = graph.Seek(kUnitsPerSecond / 2);
        const HRESULT stopped = graph.chain.control->Stop();
        return FAILED(hr) ? hr : stopped;
    });
    ASSERT_EQ(std::future_status::ready, stop.wait_for(std::chrono::milliseconds(kHangGuardMs)))
        << "the state change did not return";
    EXPECT_EQ(S_OK, stop.get());
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    std::printf("[ blocked  ] %s: returned after %lld ms with reads of %u ms\n", GetParam().name,
                static_cast<long long>(took.count()), static_cast<unsigned>(kSlowReadMs));

    // The worker is gone: nothing more is read or delivered.
    TlSinkCounters before = {};
    graph.chain.recorder->GetCounters(&before);
    const ULONG reads = graph.source.faults->GetReadCount();
    graph.source.faults->SetReadDelay(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(kSlowReadMs + 200));
    TlSinkCounters after = {};
    graph.chain.recorder->GetCounters(&after);
    EXPECT_EQ(before.samples, after.samples);
    EXPECT_EQ(reads, graph.source.faults->GetReadCount());

    // And the graph plays the whole stream again.
    graph.ClearSink();
    ASSERT_EQ(S_OK, graph.Seek(0));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    EXPECT_EQ(40u, graph.Samples().size());
}

INSTANTIATE_TEST_SUITE_P(Actions, TessalineBlockedReads,
                         ::testing::Values(BlockedCase{"Stop", WhileBlocked::Stop},
                                           BlockedCase{"PauseThenStop", WhileBlocked::PauseThenStop},
                                           BlockedCase{"SeekThenStop", WhileBlocked::SeekThenStop}),
                         [](const ::testing::TestParamInfo<BlockedCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// A sink that never returns a sample until it is stopped: the queue fills
// up to the pacing cap and stays there, and the stop ends it all.

// The worker stops queueing once a pin holds this many bytes (or 10000
// packets); the packet it was queueing when the mark was passed still goes in.
constexpr int kPacingCapBytes = 5 * 1024 * 1024;
constexpr int kPcmPacketBytes = 3840;  // 20 ms of 48 kHz stereo
// How long the queue is watched once it has stopped growing.
constexpr auto kWatchBlocked = std::chrono::milliseconds(1000);

TEST(TessalineBlockedSink, TheQueueStaysUnderThePacingCapUntilTheStopEmptiesIt)
{
    // Two minutes of PCM are more than twice the cap.
    const OggBytes bytes = BuildOpusStream(Head(), CorpusAudio(2, 120.0).packets);
    TessalineGraph graph;
    ASSERT_EQ(S_OK, graph.Build(bytes));
    ASSERT_EQ(S_OK, graph.chain.recorder->SetStoreBytes(FALSE));
    // Far beyond the test's length: only the stop's flush ends the wait.
    ASSERT_EQ(S_OK, graph.chain.recorder->SetSampleDelay(kHangGuardMs * 10));
    CComPtr<IBufferInfo> info;
    ASSERT_EQ(S_OK, graph.tessaline.filter->QueryInterface(IID_IBufferInfo, info.ppv()));
    ASSERT_EQ(S_OK, graph.chain.control->Run());

    int largest = 0;
    int packets = 0;
    int bytesQueued = 0;
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    auto lastGrowth = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - lastGrowth < kWatchBlocked) {
        ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the queue kept growing: " << bytesQueued << " bytes";
        ASSERT_EQ(S_OK, info->GetQueueStatus(0, &packets, &bytesQueued));
        if (bytesQueued > largest) {
            largest = bytesQueued;
            lastGrowth = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("[ blocked  ] queue at %d packets, %d bytes (largest %d, cap %d)\n", packets, bytesQueued, largest,
                kPacingCapBytes);
    EXPECT_LE(largest, kPacingCapBytes + kPcmPacketBytes);
    // The cap was reached: the worker was held by it, not by a slow decode.
    EXPECT_GE(largest, kPacingCapBytes);
    TlSinkCounters counters = {};
    graph.chain.recorder->GetCounters(&counters);
    EXPECT_EQ(0u, counters.samples) << "the sink has not taken one sample";

    auto stop = std::async(std::launch::async, [&] { return graph.chain.control->Stop(); });
    ASSERT_EQ(std::future_status::ready, stop.wait_for(std::chrono::milliseconds(kHangGuardMs)))
        << "the stop did not end the blocked delivery";
    EXPECT_EQ(S_OK, stop.get());
    ASSERT_EQ(S_OK, info->GetQueueStatus(0, &packets, &bytesQueued));
    EXPECT_EQ(0, packets);
    EXPECT_EQ(0, bytesQueued);
}

}  // namespace
