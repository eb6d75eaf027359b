// The course of a host's memory seek (SetParam(128)) through the host's
// calls, in a graph: the first seek after the request carries it out, and
// only that one; a stop, or a further seek before that seek's cycle has
// trimmed the queues, cancels it, and their flushes empty the queues as
// usual; a request made while a flush runs waits for the next seek; and a
// queue kept with its end of stream ends its segment there.
//
// The stream is one audio track of 300 sequenced packets, 10 ms apart. The
// sink holds the first sample at a gate until the whole stream (and its end
// of stream) is queued; the request then holds the delivery back, so the
// queue is whole when the host's next call comes. Points inside the
// worker's cycle are reached through the log lines it writes there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/splitter/splitter_core_helpers.h"
#include "tests/splitter/splitter_graph_test.h"

using namespace core_test;

namespace {

constexpr REFERENCE_TIME kInterval = 10 * MS;
constexpr int kPackets = 300;
constexpr size_t kPacketBytes = 48;
const std::wstring kTrimLine = L"A-Input: DropToTimePosition, rtPosition";
const std::wstring kCarriedLine = L"V-Input: is memory seek, increase memory seek count";

// One segment as the sink saw it.
struct SegmentView {
    REFERENCE_TIME start = 0;
    std::vector<uint32_t> sequences;
    std::vector<REFERENCE_TIME> times;
    int endOfStreams = 0;
    // Samples or ends of stream after the segment's first end of stream.
    int afterEnd = 0;
};

// A sink log cut into segments, with what came outside every segment:
// between a flush and the next new segment (a stop's flush included).
struct LogView {
    std::vector<SegmentView> segments;
    int outside = 0;
};

LogView View(const std::vector<TlSinkEvent> &log)
{
    LogView view;
    bool inSegment = false;
    bool flushing = false;
    for (const TlSinkEvent &e : log) {
        switch (e.kind) {
        case TL_SINK_NEW_SEGMENT:
            view.segments.emplace_back();
            view.segments.back().start = e.segmentStart;
            inSegment = !flushing;
            break;
        case TL_SINK_BEGIN_FLUSH:
            flushing = true;
            inSegment = false;
            break;
        case TL_SINK_END_FLUSH:
            flushing = false;
            break;
        case TL_SINK_SAMPLE:
        case TL_SINK_END_OF_STREAM: {
            if (e.kind == TL_SINK_END_OF_STREAM && e.duringFlush)
                break;
            if (!inSegment) {
                ++view.outside;
                break;
            }
            SegmentView &segment = view.segments.back();
            if (segment.endOfStreams > 0) {
                ++segment.afterEnd;
                break;
            }
            if (e.kind == TL_SINK_END_OF_STREAM) {
                ++segment.endOfStreams;
                break;
            }
            uint32_t sequence = 0;
            DWORD track = 0;
            segment.sequences.push_back(
                ReadSequencedBytes(e.bytes.data(), e.bytes.size(), &sequence, &track) ? sequence : UINT32_MAX);
            segment.times.push_back(e.start);
            break;
        }
        }
    }
    return view;
}

// The sequence numbers from first to last, one by one.
std::vector<uint32_t> Sequences(uint32_t first, uint32_t last)
{
    std::vector<uint32_t> run;
    for (uint32_t i = first; i <= last; ++i)
        run.push_back(i);
    return run;
}

class MemorySeekCourseTest : public SplitterGraphTest {
protected:
    void TearDown() override
    {
        LogCapture::Instance().SetLineHook(nullptr);
        m_Gate.Open();
        SplitterGraphTest::TearDown();
    }

    // The graph plays until the whole stream is queued behind the held
    // first sample; stop (when not 0) is the stop position of the play.
    // Then the request for requestMs is accepted and the held sample goes.
    void QueueWholeStreamThenRequest(LONG requestMs, REFERENCE_TIME stop = 0)
    {
        TestStream stream =
            SequencedStream({TestTrack{0, TestTrackKind::Audio, 4096, 1}}, kPackets, kInterval, kPacketBytes);
        Build(stream);
        ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_ICorvaneParam, m_Param.ppv()));
        ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, m_Seeking.ppv()));
        ASSERT_EQ(S_OK, m_Gate.Attach(graph.recorders[0]));
        if (stop != 0) {
            LONGLONG start = 0;
            LONGLONG end = stop;
            ASSERT_EQ(S_OK, m_Seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &end,
                                                    AM_SEEKING_AbsolutePositioning));
        }
        ASSERT_EQ(S_OK, graph.control->Run());
        ASSERT_TRUE(WaitUntil([&] {
            return m_Gate.Waiting() == 1 && splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1;
        }));
        ASSERT_EQ(1, m_Param->SetParam(128, requestMs));
        m_Gate.Open();
        ASSERT_EQ(S_OK, Sink()->WaitForSamples(1, HANG_GUARD_MS));
        LogCapture::Instance().Clear();
        splitter->ClearEvents();
    }

    HRESULT SeekTo(REFERENCE_TIME position)
    {
        LONGLONG at = position;
        return m_Seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }

    // Seeks to 1 s, carrying the request out, and runs the call on another
    // thread once the worker is about to trim (at its trimming log line,
    // the queue locked); the worker trims only once that call has begun its
    // flush.
    void BeforeTheTrimming(const std::function<void()> &call)
    {
        std::atomic<bool> once{false};
        std::promise<void> atTrim;
        std::atomic<bool> flushBegun{false};
        LogCapture::Instance().SetLineHook([this, &once, &atTrim, &flushBegun](const std::wstring &line) {
            if (line.rfind(kTrimLine, 0) != 0 || once.exchange(true))
                return;
            atTrim.set_value();
            flushBegun = WaitUntil([this] { return splitter->m_bFlushing.load(); }, 5000);
        });
        EXPECT_EQ(S_OK, SeekTo(SECOND));
        const bool reached =
            atTrim.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready;
        if (reached)
            std::thread(call).join();
        LogCapture::Instance().SetLineHook(nullptr);
        EXPECT_TRUE(reached);
        EXPECT_TRUE(flushBegun.load());
    }

    ITlRecordingSink *Sink() { return graph.recorders[0]; }

    SinkGate m_Gate{false};
    CComPtr<ICorvaneParam> m_Param;
    CComPtr<IMediaSeeking> m_Seeking;
};

TEST_F(MemorySeekCourseTest, AStopCancelsItAndTheNextRunPlaysFromTheStart)
{
    QueueWholeStreamThenRequest(1000);
    ASSERT_EQ(S_OK, graph.control->Stop());
    EXPECT_EQ(0, splitter->m_bMemorySeekPending.load());
    EXPECT_EQ(0, View(Log(Sink())).outside);

    ASSERT_EQ(S_OK, Sink()->ClearLog());
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, Sink()->WaitForEndOfStream(HANG_GUARD_MS));
    const LogView view = View(Log(Sink()));
    ASSERT_EQ(1u, view.segments.size());
    EXPECT_EQ(Sequences(0, kPackets - 1), view.segments[0].sequences);
    EXPECT_EQ(1, view.segments[0].endOfStreams);
    EXPECT_EQ(0, view.segments[0].afterEnd);
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"V-Input: Is memory seek"));
}

// The host's call sequence: the request, its seek, a seek to 2 s that comes
// before the memory seek's cycle has trimmed, and the filter's Stop.
TEST_F(MemorySeekCourseTest, ASeekBeforeTheTrimmingCancelsItAndIsCarriedOutItself)
{
    QueueWholeStreamThenRequest(1000);
    BeforeTheTrimming([this] { EXPECT_EQ(S_OK, SeekTo(2 * SECOND)); });
    ASSERT_EQ(S_OK, Sink()->WaitForEndOfStream(HANG_GUARD_MS));
    ASSERT_FALSE(splitter->SeekTargets().empty());
    EXPECT_EQ(2 * SECOND, splitter->SeekTargets().back());

    const LogView view = View(Log(Sink()));
    ASSERT_FALSE(view.segments.empty());
    const SegmentView &last = view.segments.back();
    EXPECT_EQ(2 * SECOND, last.start);
    EXPECT_EQ(Sequences(200, kPackets - 1), last.sequences);
    ASSERT_FALSE(last.times.empty());
    EXPECT_EQ(0, last.times.front());
    EXPECT_EQ(1, last.endOfStreams);
    EXPECT_EQ(0, last.afterEnd);

    ASSERT_EQ(S_OK, graph.control->Stop());
    EXPECT_EQ(0, View(Log(Sink())).outside);
    EXPECT_EQ(0, splitter->m_bMemorySeekPending.load());
}

// The request, its seek, and the filter's Stop before that seek's cycle has
// trimmed: nothing reaches the sink after the stop's flush.
TEST_F(MemorySeekCourseTest, AStopBeforeTheTrimmingCancelsIt)
{
    QueueWholeStreamThenRequest(1000);
    BeforeTheTrimming([this] { EXPECT_EQ(S_OK, graph.control->Stop()); });
    // The stop has ended; a faulty filter would deliver right after its flush.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const LogView view = View(Log(Sink()));
    EXPECT_EQ(0, view.outside);
    for (const SegmentView &segment : view.segments)
        EXPECT_EQ(0, segment.afterEnd);
    EXPECT_EQ(0, splitter->m_bMemorySeekPending.load());
    EXPECT_EQ(0, splitter->OutputPin(0)->QueueCount());
}

// The seek that carries the memory seek starts a cycle while a stop is on
// its way (the flag set as Stop sets it, before its lock): the cycle hands
// out no segment, trims nothing and leaves the kept queue held back. The
// filter's stop (the sink still running) cancels the memory seek; until its
// flush has emptied the queue, the
// delivery thread stays held (the test waits at the pin's flush, where a
// thread let go would deliver from the kept queue).
TEST_F(MemorySeekCourseTest, AStopOnItsWayHoldsTheKeptQueueUntilItsFlush)
{
    QueueWholeStreamThenRequest(1000);
    splitter->m_bStopCalled.store(1);
    ASSERT_EQ(S_OK, SeekTo(SECOND));
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    EXPECT_EQ(1, splitter->m_bMemorySeekPending.load());
    ASSERT_GT(splitter->OutputPin(0)->QueueCount(), 0);

    std::atomic<bool> once{false};
    std::atomic<HRESULT> delivered{E_UNEXPECTED};
    LogCapture::Instance().SetLineHook([this, &once, &delivered](const std::wstring &line) {
        if (line == L"A-I: DeliverBeginFlush" && !once.exchange(true))
            delivered = Sink()->WaitForSamples(2, 100);
    });
    // The filter alone, so that the sink still takes what reaches it.
    ASSERT_EQ(S_OK, graph.Filter()->Stop());
    LogCapture::Instance().SetLineHook(nullptr);
    EXPECT_TRUE(once.load());
    EXPECT_EQ(E_ABORT, delivered.load());
    EXPECT_EQ(0, View(Log(Sink())).outside);
    EXPECT_EQ(0, splitter->m_bMemorySeekPending.load());
    EXPECT_EQ(0, splitter->OutputPin(0)->QueueCount());
}

// A request made while the filter is stopped: the run's first cycle is no
// seek and repositions as always; the run's first seek carries it out.
TEST_F(MemorySeekCourseTest, TheFirstCycleOfARunIsNoSeekToCarryItOut)
{
    Build(SequencedStream({TestTrack{0, TestTrackKind::Audio, 4096, 1}}, kPackets, kInterval, kPacketBytes));
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_ICorvaneParam, m_Param.ppv()));
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, m_Seeking.ppv()));
    ASSERT_EQ(1, m_Param->SetParam(128, 1000));
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    EXPECT_EQ(std::vector<REFERENCE_TIME>{0}, splitter->SeekTargets());
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"V-Input: Is memory seek"));

    ASSERT_EQ(S_OK, SeekTo(SECOND));
    EXPECT_TRUE(LogCapture::Instance().WaitFor(kCarriedLine, 1, HANG_GUARD_MS));
    EXPECT_EQ(std::vector<REFERENCE_TIME>{0}, splitter->SeekTargets());
}

TEST_F(MemorySeekCourseTest, OnlyTheFirstSeekAfterTheRequestCarriesItOut)
{
    QueueWholeStreamThenRequest(1000);
    ASSERT_EQ(S_OK, SeekTo(SECOND));
    ASSERT_TRUE(LogCapture::Instance().WaitFor(kCarriedLine, 1, HANG_GUARD_MS));
    ASSERT_EQ(S_OK, Sink()->WaitForEndOfStream(HANG_GUARD_MS));
    // Not repositioned: the kept queue from 1 s, rebased on it.
    EXPECT_TRUE(splitter->SeekTargets().empty());
    LogView view = View(Log(Sink()));
    ASSERT_FALSE(view.segments.empty());
    EXPECT_EQ(Sequences(101, kPackets - 1), view.segments.back().sequences);

    ASSERT_EQ(S_OK, Sink()->ClearLog());
    ASSERT_EQ(S_OK, SeekTo(2 * SECOND));
    ASSERT_EQ(S_OK, Sink()->WaitForEndOfStream(HANG_GUARD_MS));
    EXPECT_EQ(std::vector<REFERENCE_TIME>{2 * SECOND}, splitter->SeekTargets());
    EXPECT_EQ(1u, LogCapture::Instance().Count(kCarriedLine));
    view = View(Log(Sink()));
    ASSERT_EQ(1u, view.segments.size());
    EXPECT_EQ(Sequences(200, kPackets - 1), view.segments[0].sequences);
    EXPECT_EQ(0, view.outside);
}

// A request accepted while a seek's flush runs (here from inside the pin's
// flush, on the seeking thread) is not that seek's: the flush empties the
// queue, the seek repositions, and the request waits for the next seek.
// The sink is slow, so the queue is full when the seek comes.
TEST_F(MemorySeekCourseTest, ARequestDuringAFlushWaitsForTheNextSeek)
{
    Build(SequencedStream({TestTrack{0, TestTrackKind::Audio, 4096, 1}}, kPackets, kInterval, kPacketBytes));
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_ICorvaneParam, m_Param.ppv()));
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, m_Seeking.ppv()));
    ASSERT_EQ(S_OK, Sink()->SetSampleDelay(50));
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    splitter->ClearEvents();

    std::atomic<LONG> accepted{-1};
    LogCapture::Instance().SetLineHook([this, &accepted](const std::wstring &line) {
        if (line == L"A-I: DeliverBeginFlush" && accepted.load() == -1)
            accepted = m_Param->SetParam(128, 2500);
    });
    ASSERT_EQ(S_OK, SeekTo(2 * SECOND));
    LogCapture::Instance().SetLineHook(nullptr);
    EXPECT_EQ(1, accepted.load());
    // The request holds the delivery back: the queue is the new cycle's.
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    EXPECT_EQ(std::vector<REFERENCE_TIME>{2 * SECOND}, splitter->SeekTargets());
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"V-Input: Is memory seek"));
    EXPECT_EQ(1, splitter->m_bMemorySeekPending.load());
    std::vector<REFERENCE_TIME> queued;
    for (int i = 0; i < kPackets - 200; ++i)
        queued.push_back(kInterval * i);
    EXPECT_EQ(queued, splitter->OutputPin(0)->QueuedStarts());

    // The next seek carries it out.
    ASSERT_EQ(S_OK, SeekTo(2 * SECOND + 500 * MS));
    EXPECT_TRUE(LogCapture::Instance().WaitFor(kCarriedLine, 1, HANG_GUARD_MS));
    EXPECT_TRUE(WaitUntil([&] { return splitter->m_bMemorySeekPending.load() == 0; }));
}

// A memory seek into a queue that holds its end of stream: trimming stops at
// the marker, and the segment ends there, whether the format had reached the
// end of its data or the stop position.
TEST_F(MemorySeekCourseTest, AKeptEndOfStreamEndsTheSegment)
{
    const struct {
        const char *name;
        REFERENCE_TIME stop;
        LONG requestMs;
        uint32_t first;
        uint32_t last;
    } cases[] = {
        {"at the end of the data", 0, 2500, 251, kPackets - 1},
        // The packet that crosses the stop is queued before the end of stream.
        {"past the stop position", 1500 * MS, 1000, 101, 151},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QueueWholeStreamThenRequest(c.requestMs, c.stop);
        ASSERT_EQ(S_OK, SeekTo(static_cast<REFERENCE_TIME>(c.requestMs) * MS));
        ASSERT_TRUE(LogCapture::Instance().WaitFor(kCarriedLine, 1, HANG_GUARD_MS));
        ASSERT_EQ(S_OK, Sink()->WaitForEndOfStream(HANG_GUARD_MS));
        ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
        // A faulty filter queues after the decision; give its delivery the time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const LogView view = View(Log(Sink()));
        ASSERT_FALSE(view.segments.empty());
        const SegmentView &last = view.segments.back();
        EXPECT_EQ(Sequences(c.first, c.last), last.sequences);
        EXPECT_EQ(1, last.endOfStreams);
        EXPECT_EQ(0, last.afterEnd);
        EXPECT_EQ(0, view.outside);
        LogCapture::Instance().SetLineHook(nullptr);
        m_Gate.Open();
        ASSERT_EQ(S_OK, graph.control->Stop());
        graph = SplitterGraph();
        m_Gate.Close();
        m_Param.Release();
        m_Seeking.Release();
    }
}

}  // namespace
