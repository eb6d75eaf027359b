// Seeking a running test-format splitter in a runtime graph: the graph
// forwards a seek through each renderer to its output pin, the filter merges
// the repeats into one real seek, flushes, has the worker reposition the
// format, and the sinks see a flush, a new segment and the new packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_splitter.h"

namespace {

constexpr REFERENCE_TIME SECOND = 10000000;
constexpr int PACKETS = 20;
constexpr DWORD WAIT_MS = 20000;

const std::wstring kMerged = L"m_rtLastStart == rtCurrent && m_rtLastStop == rtStop && !m_LastSeekers.Find(id)";
// A caller identity as the log shows it: eight hex digits of the low 32 bits.
std::wstring Called(const void *caller)
{
    wchar_t text[9];
    const uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(caller));
    for (int i = 0; i < 8; ++i)
        text[i] = L"0123456789abcdef"[(v >> (28 - 4 * i)) & 0xF];
    text[8] = 0;
    return std::wstring(L"CBaseSplitterFilter::SetPositionsInternal called, caller=") + text;
}
const std::wstring kNoThread = L"CBaseSplitterFilter::SetPositionsInternal, thread not exists.";

// Two audio tracks, PACKETS packets each, one per second, sequence numbers in the bytes.
std::vector<BYTE> TwoTrackStream()
{
    return SequencedStream({{0, TestTrackKind::Audio, 4096, 1}, {1, TestTrackKind::Audio, 4096, 1}}, PACKETS, SECOND,
                           64)
        .Serialize();
}

std::vector<TlSinkEvent> Log(ITlRecordingSink *recorder)
{
    std::vector<TlSinkEvent> log;
    recorder->GetLog(&log);
    return log;
}

// The events from the last begin-flush on (the whole log when there is none).
std::vector<TlSinkEvent> SinceLastFlush(const std::vector<TlSinkEvent> &log)
{
    size_t from = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind == TL_SINK_BEGIN_FLUSH)
            from = i;
    }
    return std::vector<TlSinkEvent>(log.begin() + static_cast<std::ptrdiff_t>(from), log.end());
}

size_t CountKind(const std::vector<TlSinkEvent> &log, TlSinkEventKind kind)
{
    size_t n = 0;
    for (const TlSinkEvent &event : log)
        n += event.kind == kind ? 1 : 0;
    return n;
}

// After a seek to `target`: begin flush, end flush, a new segment at the
// target, then only samples of that segment in script order: packet i at
// i seconds, delivered at (i - first) seconds.
void ExpectSegmentFrom(const std::vector<TlSinkEvent> &events, REFERENCE_TIME target, uint32_t first)
{
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(TL_SINK_BEGIN_FLUSH, events[0].kind);
    EXPECT_EQ(TL_SINK_END_FLUSH, events[1].kind);
    ASSERT_EQ(TL_SINK_NEW_SEGMENT, events[2].kind);
    EXPECT_EQ(target, events[2].segmentStart);
    uint32_t expected = first;
    for (size_t i = 3; i < events.size(); ++i) {
        const TlSinkEvent &event = events[i];
        if (event.kind == TL_SINK_END_OF_STREAM)
            continue;
        ASSERT_EQ(TL_SINK_SAMPLE, event.kind) << "event " << i;
        uint32_t sequence = 0;
        DWORD track = 0;
        ASSERT_TRUE(ReadSequencedBytes(event.bytes.data(), event.bytes.size(), &sequence, &track));
        EXPECT_EQ(expected, sequence);
        EXPECT_TRUE(event.hasStart);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(sequence) * SECOND - target, event.start);
        ++expected;
    }
    EXPECT_GT(expected, first) << "no sample of the new segment arrived";
}

class SeekingGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        ASSERT_EQ(S_OK, BuildSplitterGraph(TwoTrackStream(), {}, {}, &g));
        ASSERT_EQ(2u, g.recorders.size());
        ASSERT_EQ(S_OK, g.graph->QueryInterface(IID_IMediaSeeking, graphSeeking.ppv()));
        ASSERT_EQ(S_OK, g.splitter->QueryInterface(IID_IMediaSeeking, filterSeeking.ppv()));
    }
    void TearDown() override
    {
        if (g.control)
            g.control->Stop();
    }

    // Pauses the graph and waits until both sinks have the whole first pass.
    void PauseToTheEnd()
    {
        ASSERT_EQ(S_OK, g.control->Pause());
        for (auto &recorder : g.recorders)
            ASSERT_EQ(S_OK, recorder->WaitForEndOfStream(WAIT_MS));
    }

    // Waits until each sink has the new segment's samples from `first` on and its end of stream.
    void WaitForSegmentEnd(uint32_t first)
    {
        for (auto &recorder : g.recorders) {
            ASSERT_EQ(S_OK, recorder->WaitForSamples(PACKETS - first, WAIT_MS));
            ASSERT_EQ(S_OK, recorder->WaitForEndOfStream(WAIT_MS));
        }
    }

    void ClearAll()
    {
        for (auto &recorder : g.recorders)
            recorder->ClearLog();
        g.splitter->ClearEvents();
        LogCapture::Instance().Clear();
    }

    SplitterGraph g;
    CComPtr<IMediaSeeking> graphSeeking;
    CComPtr<IMediaSeeking> filterSeeking;
};

TEST_F(SeekingGraphTest, SeekForwardedThroughBothPinsIsOneRealSeek)
{
    PauseToTheEnd();
    ClearAll();

    LONGLONG target = 10 * SECOND;
    ASSERT_EQ(S_OK,
              graphSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    WaitForSegmentEnd(10);

    EXPECT_EQ(std::vector<REFERENCE_TIME>{10 * SECOND}, g.splitter->SeekTargets());
    EXPECT_EQ(1u, LogCapture::Instance().Count(kMerged));
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Seek Started 100000000"));
    // Each pin's face named itself; the first one's request is the seek.
    for (size_t i = 0; i < 2; ++i) {
        const void *pin = static_cast<CBaseSplitterOutputPin *>(g.splitter->OutputPin(i));
        EXPECT_EQ(1u, LogCapture::Instance().Count(Called(pin)));
    }
    EXPECT_LT(LogCapture::Instance().FirstSequence(L"Seek Started 100000000"),
              LogCapture::Instance().FirstSequence(kMerged));
    for (auto &recorder : g.recorders) {
        const std::vector<TlSinkEvent> log = Log(recorder);
        EXPECT_EQ(1u, CountKind(log, TL_SINK_BEGIN_FLUSH));
        EXPECT_EQ(1u, CountKind(log, TL_SINK_END_FLUSH));
        EXPECT_EQ(1u, CountKind(log, TL_SINK_NEW_SEGMENT));
        ExpectSegmentFrom(SinceLastFlush(log), 10 * SECOND, 10);
    }
    EXPECT_EQ(10 * SECOND, g.splitter->m_rtStart.load());
}

TEST_F(SeekingGraphTest, SameFaceSeekingTwiceSeeksTwice)
{
    PauseToTheEnd();
    ClearAll();

    for (int i = 0; i < 2; ++i) {
        LONGLONG target = 15 * SECOND;
        ASSERT_EQ(S_OK, filterSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                                    AM_SEEKING_NoPositioning));
        WaitForSegmentEnd(15);
    }

    EXPECT_EQ((std::vector<REFERENCE_TIME>{15 * SECOND, 15 * SECOND}), g.splitter->SeekTargets());
    EXPECT_EQ(0u, LogCapture::Instance().Count(kMerged));
    for (auto &recorder : g.recorders) {
        const std::vector<TlSinkEvent> log = Log(recorder);
        EXPECT_EQ(2u, CountKind(log, TL_SINK_BEGIN_FLUSH));
        EXPECT_EQ(2u, CountKind(log, TL_SINK_NEW_SEGMENT));
        ExpectSegmentFrom(SinceLastFlush(log), 15 * SECOND, 15);
    }
}

TEST_F(SeekingGraphTest, SeekWhileStoppedIsWhereTheNextRunStarts)
{
    ClearAll();
    LONGLONG target = 5 * SECOND;
    ASSERT_EQ(S_OK,
              filterSeeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_EQ(1u, LogCapture::Instance().Count(kNoThread));
    EXPECT_TRUE(g.splitter->SeekTargets().empty());

    ASSERT_EQ(S_OK, g.control->Pause());
    WaitForSegmentEnd(5);
    EXPECT_EQ(std::vector<REFERENCE_TIME>{5 * SECOND}, g.splitter->SeekTargets());
    for (auto &recorder : g.recorders) {
        std::vector<TlSinkEvent> log = Log(recorder);
        ASSERT_FALSE(log.empty());
        ASSERT_EQ(TL_SINK_NEW_SEGMENT, log[0].kind);
        EXPECT_EQ(5 * SECOND, log[0].segmentStart);
        // The same checks as after a flush, without the flush.
        log.insert(log.begin(), 2, TlSinkEvent{});
        log[0].kind = TL_SINK_BEGIN_FLUSH;
        log[1].kind = TL_SINK_END_FLUSH;
        ExpectSegmentFrom(log, 5 * SECOND, 5);
    }
}

TEST_F(SeekingGraphTest, MergeStateOutlivesAStop)
{
    LONGLONG target = 8 * SECOND;
    CComPtr<IMediaSeeking> pin0, pin1;
    ASSERT_EQ(S_OK, g.splitter->OutputPin(0)->QueryInterface(IID_IMediaSeeking, pin0.ppv()));
    ASSERT_EQ(S_OK, g.splitter->OutputPin(1)->QueryInterface(IID_IMediaSeeking, pin1.ppv()));
    PauseToTheEnd();
    ASSERT_EQ(S_OK, pin0->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    WaitForSegmentEnd(8);
    ASSERT_EQ(S_OK, g.control->Stop());
    ClearAll();

    // The other pin asks for the same positions after the stop: merged.
    ASSERT_EQ(S_OK, pin1->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(1u, LogCapture::Instance().Count(kMerged));
    EXPECT_EQ(0u, LogCapture::Instance().Count(kNoThread));
}

TEST_F(SeekingGraphTest, StopPositionEndsTheSegmentAfterTheCrossingPacket)
{
    PauseToTheEnd();
    ClearAll();

    LONGLONG current = 2 * SECOND;
    LONGLONG stop = 3 * SECOND;  // incremental: 5 s
    ASSERT_EQ(S_OK, filterSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                                AM_SEEKING_IncrementalPositioning));
    for (auto &recorder : g.recorders)
        ASSERT_EQ(S_OK, recorder->WaitForEndOfStream(WAIT_MS));

    EXPECT_EQ(5 * SECOND, g.splitter->m_rtStop.load());
    for (auto &recorder : g.recorders) {
        const std::vector<TlSinkEvent> events = SinceLastFlush(Log(recorder));
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(5 * SECOND, events[2].segmentStop);
        // Packets 2 to 5 are inside; packet 6 crosses the stop and is the last
        // one queued. The other track's packet 6 may or may not have come first.
        std::vector<uint32_t> sequences;
        for (const TlSinkEvent &event : events) {
            uint32_t sequence = 0;
            DWORD track = 0;
            if (event.kind == TL_SINK_SAMPLE &&
                ReadSequencedBytes(event.bytes.data(), event.bytes.size(), &sequence, &track))
                sequences.push_back(sequence);
        }
        ASSERT_GE(sequences.size(), 4u);
        ASSERT_LE(sequences.size(), 5u);
        for (size_t i = 0; i < sequences.size(); ++i)
            EXPECT_EQ(2u + i, sequences[i]);
        EXPECT_EQ(TL_SINK_END_OF_STREAM, events.back().kind);
    }
}

}  // namespace
