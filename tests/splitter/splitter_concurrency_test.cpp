// Concurrency of the splitter framework: storms of seeks (through the filter
// and through its output pins), runs, pauses and stops from several threads,
// with readers of positions and queue states on the side, against a running
// graph (memory source -> CTestSplitter with an audio and a video track ->
// recording sinks), with a slow sink and with a fast one. Meant for
// ThreadSanitizer as well as for the normal build.
//
// Nothing may deadlock: every thread and the final check run under a hang
// guard that fails the test (and ends the program) instead of hanging. After
// the storm every sink's log must read as whole segments: a new segment comes
// only after a flush (except the first); nothing comes between a flush and
// the next new segment (so nothing after a stop's flush), nor after the end
// of stream of a segment; and within a segment the samples are the packets
// from the first one at or after the segment start, consecutive by the
// sequence numbers in their bytes, with times rebased on that start; a
// segment that ends with an end of stream holds every packet to the last.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/sink_log_walker.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/splitter/splitter_core_helpers.h"

using namespace core_test;

namespace {

constexpr REFERENCE_TIME kInterval = 10 * MS;
constexpr int kOperationsPerThread = 40;

// The stream of a storm: per track, perLoop scripted packets of the given
// size at kInterval steps, played loops times (CTestSplitter's loops).
struct StormCase {
    const char *name;
    DWORD sampleDelayMs;  // 0: a fast sink
    size_t packetBytes;
    int perLoop;
    int loops;
    // Pauses between one thread's operations, at most this many milliseconds.
    int pauseMs;

    int Packets() const { return perLoop * loops; }
};

using Verdict = SinkLogVerdict;

// The first packet at or after the time, counted over all loops.
int FirstIndexAt(const StormCase &shape, REFERENCE_TIME start)
{
    if (start <= 0)
        return 0;
    const REFERENCE_TIME index = (start + kInterval - 1) / kInterval;
    return index > shape.Packets() ? shape.Packets() : static_cast<int>(index);
}

// The stream's own check over the shared walk: each sample is the track's
// next packet of the segment (from the first at or after its start), with
// its bytes intact and its time rebased on the segment start; the end of
// stream comes after the last packet.
Verdict CheckSinkLog(const std::vector<TlSinkEvent> &log, DWORD track, const StormCase &shape)
{
    REFERENCE_TIME segmentStart = 0;
    int expected = 0;
    SinkLogHooks hooks;
    hooks.onSegment = [&](const TlSinkEvent &segment) {
        segmentStart = segment.segmentStart;
        expected = FirstIndexAt(shape, segmentStart);
        return std::string();
    };
    hooks.onSample = [&](const TlSinkEvent &e) -> std::string {
        uint32_t sequence = 0;
        DWORD sampleTrack = 0;
        if (!ReadSequencedBytes(e.bytes.data(), e.bytes.size(), &sequence, &sampleTrack))
            return "a sample whose bytes are damaged";
        if (sampleTrack != track)
            return "a sample of another track";
        if (!e.hasStart)
            return "a sample without a time";
        if (expected >= shape.Packets() || static_cast<int>(sequence) != expected % shape.perLoop) {
            std::ostringstream why;
            why << "sample " << sequence << " where " << expected << " was due (segment at " << segmentStart << ")";
            return why.str();
        }
        if (e.start != kInterval * expected - segmentStart)
            return "a sample time not rebased on its segment start";
        ++expected;
        return std::string();
    };
    hooks.onEndOfStream = [&]() -> std::string {
        return expected != shape.Packets() ? "an end of stream before the last packet" : "";
    };
    return WalkSinkLog(log, hooks);
}

// Ends the program when a storm thread is stuck: a deadlock must fail, not hang.
void FailOnHang(std::future<void> &finished, const char *who)
{
    if (finished.wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready)
        return;
    ADD_FAILURE() << who << " did not finish within the hang guard: a deadlock";
    std::fprintf(stderr, "splitter concurrency: %s is stuck, ending the test program\n", who);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

std::future<void> Spawn(std::function<void()> body, std::vector<std::thread> &threads)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    threads.emplace_back([body = std::move(body), done] {
        body();
        done->set_value();
    });
    return finished;
}

class SplitterStormTest : public ::testing::TestWithParam<StormCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        // Per-packet messages would fill the capture: not kept here.
        LogCapture::Instance().SetRecording(false);
        const StormCase &shape = GetParam();
        const DWORD sampleSize = static_cast<DWORD>(shape.packetBytes);
        TestStream stream = SequencedStream({TestTrack{0, TestTrackKind::Audio, sampleSize, 1},
                                             TestTrack{1, TestTrackKind::Video, sampleSize, 1}},
                                            shape.perLoop, kInterval, shape.packetBytes);
        TestSplitterOptions options;
        options.recordPackets = false;
        options.loops = shape.loops;
        SplitterGraphOptions graphOptions;
        graphOptions.addHostSource = true;
        ASSERT_EQ(S_OK, BuildSplitterGraph(stream.Serialize(), options, graphOptions, &graph));
        ASSERT_EQ(2u, graph.recorders.size());
        for (ITlRecordingSink *recorder : {graph.recorders[0].Get(), graph.recorders[1].Get()})
            ASSERT_EQ(S_OK, recorder->SetSampleDelay(GetParam().sampleDelayMs));
    }
    void TearDown() override
    {
        if (graph.control)
            graph.control->Stop();
        graph = SplitterGraph();
        LogCapture::Instance().Clear();
    }

    SplitterGraph graph;
};

TEST_P(SplitterStormTest, SeeksAndStateChangesFromSeveralThreadsKeepEverySegmentWhole)
{
    CTestSplitter *splitter = graph.splitter;
    CComPtr<IMediaSeeking> filterSeeking;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, filterSeeking.ppv()));
    std::vector<CComPtr<IMediaSeeking>> pinSeeking(2);
    for (size_t i = 0; i < 2; ++i)
        ASSERT_EQ(S_OK,
                  static_cast<IPin *>(splitter->OutputPin(i))->QueryInterface(IID_IMediaSeeking, pinSeeking[i].ppv()));
    CComPtr<IBufferInfo> bufferInfo;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IBufferInfo, bufferInfo.ppv()));
    CComPtr<ICorvaneParam> param;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_ICorvaneParam, param.ppv()));
    const StormCase &shape = GetParam();
    const REFERENCE_TIME duration = kInterval * shape.Packets();

    ASSERT_EQ(S_OK, graph.control->Run());

    std::vector<std::thread> threads;
    std::vector<std::future<void>> finished;
    std::atomic<int> failures{0};
    for (unsigned seeker = 0; seeker < 3; ++seeker) {
        finished.push_back(Spawn(
            [&, seeker] {
                std::mt19937 random(1000 + seeker);
                std::uniform_int_distribution<REFERENCE_TIME> target(0, duration + kInterval);
                std::uniform_int_distribution<int> pause(0, shape.pauseMs);
                for (int op = 0; op < kOperationsPerThread; ++op) {
                    LONGLONG position = target(random);
                    IMediaSeeking *face = seeker == 0 ? filterSeeking.Get() : pinSeeking[(op + seeker) % 2].Get();
                    if (face->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning) != S_OK)
                        ++failures;
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                }
            },
            threads));
    }
    for (unsigned changer = 0; changer < 2; ++changer) {
        finished.push_back(Spawn(
            [&, changer] {
                std::mt19937 random(2000 + changer);
                std::uniform_int_distribution<int> choice(0, 2);
                std::uniform_int_distribution<int> pause(0, shape.pauseMs + 1);
                for (int op = 0; op < kOperationsPerThread / 2; ++op) {
                    HRESULT hr = S_OK;
                    switch (choice(random)) {
                    case 0:
                        hr = graph.control->Run();
                        break;
                    case 1:
                        hr = graph.control->Pause();
                        break;
                    default:
                        hr = graph.control->Stop();
                        break;
                    }
                    if (FAILED(hr))
                        ++failures;
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                }
            },
            threads));
    }
    std::atomic<bool> storming{true};
    finished.push_back(Spawn(
        [&] {
            while (storming) {
                LONGLONG current = 0;
                LONGLONG stop = 0;
                filterSeeking->GetPositions(&current, &stop);
                filterSeeking->GetDuration(&current);
                for (int i = 0; i < bufferInfo->CountQueues(); ++i) {
                    int packets = 0;
                    int bytes = 0;
                    bufferInfo->GetQueueStatus(i, &packets, &bytes);
                }
                bufferInfo->GetDeliveryPriority();
                LONG value = 0;
                param->GetParam(113, &value);
                param->GetParam(110, &value);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        threads));

    for (size_t i = 0; i + 1 < finished.size(); ++i)
        FailOnHang(finished[i], "a storm thread");
    storming = false;
    FailOnHang(finished.back(), "the reader thread");
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(0, failures.load());

    // Every sink's log reads as whole segments.
    std::future<void> stopped = std::async(std::launch::async, [&] { EXPECT_EQ(S_OK, graph.control->Stop()); });
    FailOnHang(stopped, "the stop after the storm");
    for (DWORD track = 0; track < 2; ++track) {
        SCOPED_TRACE(track);
        const Verdict verdict = CheckSinkLog(Log(graph.recorders[track]), track, shape);
        EXPECT_TRUE(verdict.ok) << verdict.what;
        EXPECT_GT(verdict.segments, 1);
    }

    // And the graph still plays a whole stream from the start, sought while
    // it runs.
    for (ITlRecordingSink *recorder : {graph.recorders[0].Get(), graph.recorders[1].Get()}) {
        recorder->ClearLog();
        recorder->SetSampleDelay(0);
    }
    ASSERT_EQ(S_OK, graph.control->Run());
    LONGLONG start = 0;
    ASSERT_EQ(S_OK,
              filterSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    for (DWORD track = 0; track < 2; ++track) {
        SCOPED_TRACE(track);
        ASSERT_EQ(S_OK, graph.recorders[track]->WaitForEndOfStream(HANG_GUARD_MS));
        const Verdict verdict = CheckSinkLog(Log(graph.recorders[track]), track, shape);
        EXPECT_TRUE(verdict.ok) << verdict.what;
        EXPECT_EQ(0, verdict.lastSegmentStart);
        EXPECT_EQ(shape.Packets(), verdict.lastSegmentSamples);
        EXPECT_TRUE(verdict.lastSegmentEnded);
    }
    std::future<void> finalStop = std::async(std::launch::async, [&] { EXPECT_EQ(S_OK, graph.control->Stop()); });
    FailOnHang(finalStop, "the final stop");
}

INSTANTIATE_TEST_SUITE_P(Sinks, SplitterStormTest,
                         ::testing::Values(StormCase{"FastSink", 0, 48, 1500, 1, 2},
                                           StormCase{"SlowSink", 1, 16384, 200, 3, 12}),
                         [](const ::testing::TestParamInfo<StormCase> &info) { return std::string(info.param.name); });

// The checker itself, on hand-made logs: it must refuse each kind of broken stream.
constexpr StormCase kCheckShape{"check", 0, 48, 10, 2, 0};
constexpr int kPackets = 20;
TlSinkEvent Segment(REFERENCE_TIME start)
{
    TlSinkEvent e;
    e.kind = TL_SINK_NEW_SEGMENT;
    e.segmentStart = start;
    e.rate = 1.0;
    return e;
}
TlSinkEvent Marker(TlSinkEventKind kind)
{
    TlSinkEvent e;
    e.kind = kind;
    return e;
}
// Packet index (over both loops of the check's shape), as a sink receives it.
TlSinkEvent Sample(uint32_t index, REFERENCE_TIME segmentStart, DWORD track = 0)
{
    TlSinkEvent e;
    e.kind = TL_SINK_SAMPLE;
    e.bytes = SequencedBytes(index % static_cast<uint32_t>(kCheckShape.perLoop), track, kCheckShape.packetBytes);
    e.hasStart = true;
    e.start = kInterval * index - segmentStart;
    return e;
}

TEST(SplitterStormCheckTest, RefusesEachKindOfBrokenStream)
{
    const REFERENCE_TIME at = 5 * kInterval;
    std::vector<TlSinkEvent> whole = {Segment(0)};
    for (uint32_t i = 0; i < kPackets; ++i)
        whole.push_back(Sample(i, 0));
    whole.push_back(Marker(TL_SINK_END_OF_STREAM));
    const Verdict wholeVerdict = CheckSinkLog(whole, 0, kCheckShape);
    EXPECT_TRUE(wholeVerdict.ok);
    EXPECT_EQ(kPackets, wholeVerdict.lastSegmentSamples);
    EXPECT_TRUE(wholeVerdict.lastSegmentEnded);

    const struct {
        const char *name;
        std::vector<TlSinkEvent> log;
        bool ok;
    } cases[] = {
        {"seek with flush",
         {Segment(0), Sample(0, 0), Sample(1, 0), Marker(TL_SINK_BEGIN_FLUSH), Marker(TL_SINK_END_FLUSH), Segment(at),
          Sample(5, at)},
         true},
        {"a gap", {Segment(0), Sample(0, 0), Sample(2, 0)}, false},
        {"out of order", {Segment(0), Sample(1, 0), Sample(0, 0)}, false},
        {"wrong first packet", {Segment(at), Sample(6, at)}, false},
        {"not rebased", {Segment(at), Sample(5, 0)}, false},
        {"segment without flush", {Segment(0), Sample(0, 0), Segment(at), Sample(5, at)}, false},
        {"old sample after the flush",
         {Segment(0), Sample(0, 0), Marker(TL_SINK_BEGIN_FLUSH), Marker(TL_SINK_END_FLUSH), Sample(1, 0), Segment(at)},
         false},
        {"sample before any segment", {Sample(0, 0)}, false},
        {"early end of stream", {Segment(0), Sample(0, 0), Marker(TL_SINK_END_OF_STREAM)}, false},
        {"another track", {Segment(0), Sample(0, 0, 1)}, false},
        {"across a loop",
         {Segment(8 * kInterval), Sample(8, 8 * kInterval), Sample(9, 8 * kInterval), Sample(10, 8 * kInterval),
          Sample(11, 8 * kInterval)},
         true},
        {"a loop's start again",
         {Segment(8 * kInterval), Sample(8, 8 * kInterval), Sample(9, 8 * kInterval), Sample(0, 8 * kInterval)},
         false},
        {"past the last packet",
         {Segment(18 * kInterval), Sample(18, 18 * kInterval), Sample(19, 18 * kInterval), Sample(20, 18 * kInterval)},
         false},
        {"a cycle without a segment after a flush",
         {Segment(0), Sample(0, 0), Marker(TL_SINK_BEGIN_FLUSH), Marker(TL_SINK_END_FLUSH), Sample(5, at),
          Sample(6, at), Marker(TL_SINK_BEGIN_FLUSH)},
         false},
        {"an end of stream after a flush",
         {Segment(0), Sample(0, 0), Marker(TL_SINK_BEGIN_FLUSH), Marker(TL_SINK_END_FLUSH),
          Marker(TL_SINK_END_OF_STREAM)},
         false},
        {"a sample after the end of stream",
         {Segment(19 * kInterval), Sample(19, 19 * kInterval), Marker(TL_SINK_END_OF_STREAM), Sample(5, 0)},
         false},
        {"a second end of stream",
         {Segment(19 * kInterval), Sample(19, 19 * kInterval), Marker(TL_SINK_END_OF_STREAM),
          Marker(TL_SINK_END_OF_STREAM)},
         false},
        {"ended, then sought",
         {Segment(19 * kInterval), Sample(19, 19 * kInterval), Marker(TL_SINK_END_OF_STREAM),
          Marker(TL_SINK_BEGIN_FLUSH), Marker(TL_SINK_END_FLUSH), Segment(at), Sample(5, at)},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = CheckSinkLog(c.log, 0, kCheckShape);
        EXPECT_EQ(c.ok, verdict.ok) << verdict.what;
    }
}

}  // namespace
