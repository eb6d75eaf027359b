// The splitter's state changes: Stop, Pause and Run with their messages,
// the worker they start and end, m_bStopCalled and what it changes in a
// running cycle; the host's abort callback (called only where a 32-bit value
// can hold its address) and the host source filter's abort state cleared at
// every worker cycle, in the order of an interruption of the worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/event_sequence.h"
#include "tests/fixtures/fake_host_source.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/splitter/fake_reader_pin.h"
#include "tests/splitter/splitter_core_helpers.h"

using namespace core_test;

namespace {

// Drives the splitter through its state changes and compares the order of what happens on the
// calling thread, the worker and the host side. Most tests build a whole graph through the
// fixture; others use a splitter without a graph, so that its own calls can be checked alone.
// Evidence comes from the filter's fields, the demux events, the captured log lines and the
// recorded abort calls, whose sequence numbers are compared with one another. The log and the
// abort calls are shared by the whole process, so they are cleared before the part a test
// measures. Because the worker runs on its own thread, tests wait for one of its results before
// they read the rest.
constexpr bool ADDRESSES_FIT_32 = sizeof(void *) == 4;

const std::wstring kStopMessage = L"CBaseSplitterFilter::Stop, set m_bStopCalled";
const std::wstring kPauseMessage = L"CBaseSplitterFilter::Pause, clean m_bStopCalled";
const std::wstring kRunMessage = L"CBaseSplitterFilter::Run, clean m_bStopCalled";
const std::wstring kAbortMessage = L"CBaseSplitterFilter::Abort, bStop=0";
// This text is also the beginning of the two that follow. The tests count it as 0 while kNoSource
// is counted twice, so the capture's Count has to compare whole lines, not beginnings.
const std::wstring kClearSourceAbort = L"CBaseSplitterFilter::ClearSourceAbort";
const std::wstring kNoSource = L"CBaseSplitterFilter::ClearSourceAbort, m_pCorvaneSource is NULL";
const std::wstring kNoGraph = L"CBaseSplitterFilter::ClearSourceAbort, m_pGraph is NULL";
const std::wstring kBeginFlush = L"A-I: DeliverBeginFlush";
const std::wstring kEndFlush = L"A-I: DeliverEndFlush";
// The parameter id the fake host source must receive, with the value 1, once per worker cycle.
constexpr DWORD kClearAbortParam = 16;

// The host's abort callback as a 32-bit build hands it over.
struct AbortCall {
    LONG context;
    BOOL stop;
    // Drawn when the call arrives, so it can be placed between log lines and demux events.
    uint64_t sequence;
};
// The callback receives a LONG and no object to record into, hence the globals; the lock covers a
// call that arrives on another thread than the test's.
std::mutex g_abortLock;
std::vector<AbortCall> g_abortCalls;

void RecordAbort(LONG context, BOOL bStop)
{
    std::lock_guard<std::mutex> lock(g_abortLock);
    // The number is drawn while the lock is held, so the order of the list is also the order of
    // the sequence numbers.
    g_abortCalls.push_back({context, bStop, NextEventSequence()});
}

std::vector<AbortCall> AbortCalls()
{
    std::lock_guard<std::mutex> lock(g_abortLock);
    // Hands back a copy, so a test can walk through it without holding the lock.
    return g_abortCalls;
}

void ClearAbortCalls()
{
    std::lock_guard<std::mutex> lock(g_abortLock);
    g_abortCalls.clear();
}

// The callback value a host would store: the real address in a 32-bit build;
// in a 64-bit build a value that is certainly no code, so that calling it
// would crash the test.
LONG CallbackValue()
{
    // This is no template, so both branches are compiled in either build; the narrowing cast
    // simply never runs in a 64-bit one. The other value is not 0, so it counts as a callback that
    // was set, and only the address size can keep it from being called.
    if constexpr (ADDRESSES_FIT_32)
        return static_cast<LONG>(reinterpret_cast<uintptr_t>(&RecordAbort));
    else
        return 0x7FFF1234;
}

TestStream AudioStream()
{
    TestStream stream;
    stream.duration = 3 * SECOND;
    stream.AddTrack(0, TestTrackKind::Audio, 4096);
    // Three one-second packets at 0, 1 and 2 s, each a sync point. A full run therefore gives 3
    // samples and leaves the position at 2 s.
    for (uint32_t i = 0; i < 3; ++i)
        stream.AddSequencedPacket(0, SECOND * i, SECOND * (i + 1), TEST_PACKET_SYNC, i, 64);
    return stream;
}

class SplitterStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the capture every count would be 0, and the checks that a line was not logged
        // would pass without proving anything.
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        LogCapture::Instance().Clear();
        ClearAbortCalls();
    }
    void TearDown() override
    {
        // Tests that never build a graph leave control null. Where there is one, it is stopped
        // before the references go, so that no worker is left running on them.
        if (graph.control)
            graph.control->Stop();
        graph = SplitterGraph();
    }

    void Build(const SplitterGraphOptions &graphOptions = {})
    {
        ASSERT_EQ(S_OK, BuildSplitterGraph(AudioStream().Serialize(), {}, graphOptions, &graph));
        // Borrowed: the graph keeps the filter alive, so this pointer is good only until TearDown
        // replaces the graph.
        splitter = graph.splitter;
    }

    // Seeks on the filter itself, so the flush runs on the calling thread and no graph manager
    // changes the filter's state around it.
    HRESULT SeekTo(REFERENCE_TIME position)
    {
        CComPtr<IMediaSeeking> seeking;
        HRESULT hr = graph.Filter()->QueryInterface(IID_IMediaSeeking, seeking.ppv());
        if (FAILED(hr))
            return hr;
        // SetPositions takes its positions by pointer, so the value needs a variable; the stop
        // position is left as it is.
        LONGLONG target = position;
        return seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }

    // Gives 0 for a text that was not captured. As 0 is below every real number, a missing first
    // line would satisfy a "less than" check, so order checks need a check against 0 beside them.
    static uint64_t Seq(const std::wstring &text) { return LogCapture::Instance().FirstSequence(text); }

    SplitterGraph graph;
    CTestSplitter *splitter = nullptr;
};

// A filter connected to a stand-in upstream pin and to nothing downstream,
// outside any graph.
class LoneSplitter {
public:
    LoneSplitter() : upstream(AudioStream().Serialize(), false)
    {
        filter = CTestSplitter::Create();
        CMediaType mt;
        mt.SetType(&MEDIATYPE_Stream);
        // A constructor cannot use the fatal assertions of gtest, so the result is kept and each
        // test asserts it before going on.
        connected = filter->m_pInputPin->ReceiveConnection(&upstream, &mt);
    }
    ~LoneSplitter()
    {
        // Stopped first, so the worker no longer reads from the upstream pin when the connection
        // is broken; a DirectShow pin also refuses to disconnect while its filter is not stopped.
        filter->Stop();
        filter->m_pInputPin->Disconnect();
    }

    // Declared before the filter and so destroyed after it: the filter's reference goes while the
    // pin it was connected to still exists.
    CFakeReaderPin upstream;
    CComPtr<CTestSplitter> filter;
    HRESULT connected = E_FAIL;
};

// ---- Stop, Pause, Run -----------------------------------------------------------

TEST_F(SplitterStateTest, StopOnAFilterThatNeverRanFlushesThePinsAndSucceeds)
{
    Build();
    // Both values are set, so the address size alone decides whether the callback is called.
    splitter->m_pfnAbort.store(CallbackValue());
    splitter->m_pAbortContext.store(77);
    EXPECT_EQ(S_OK, graph.Filter()->Stop());
    EXPECT_EQ(1, splitter->m_bStopCalled.load());
    EXPECT_FALSE(splitter->ThreadExists());
    EXPECT_FALSE(splitter->m_bFlushing.load());
    // A worker waits for this event after it has answered a command. If the flush of this Stop
    // left it unset, a later worker could wait for an end that never comes.
    EXPECT_TRUE(splitter->m_evFlushDone.Check());

    const uint64_t stop = Seq(kStopMessage);
    const uint64_t begin = Seq(kBeginFlush);
    const uint64_t end = Seq(kEndFlush);
    // A missing line has the number 0 and would pass as the earliest one, so presence is checked
    // before order.
    ASSERT_NE(0u, stop);
    ASSERT_NE(0u, begin);
    ASSERT_NE(0u, end);
    EXPECT_LT(stop, begin);
    EXPECT_LT(begin, end);

    const std::vector<AbortCall> calls = AbortCalls();
    if constexpr (ADDRESSES_FIT_32) {
        // One Stop makes one call even without a worker to interrupt, and it falls between the
        // beginning and the end of the flush.
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(77, calls[0].context);
        EXPECT_EQ(FALSE, calls[0].stop);
        EXPECT_LT(Seq(kAbortMessage), calls[0].sequence);
        EXPECT_LT(begin, calls[0].sequence);
        EXPECT_LT(calls[0].sequence, end);
    } else {
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(LogCapture::Instance().Contains(kAbortMessage));
    }
}

TEST_F(SplitterStateTest, AStopBeforeTheFirstRunLeavesTheSinkReadyForIt)
{
    // Stopping a stopped graph flushes the pins; the sink downstream must see
    // that flush end too, or it would refuse the whole next run.
    Build();
    ASSERT_EQ(S_OK, graph.Stop());
    ASSERT_EQ(S_OK, graph.Stop());
    TlSinkCounters before;
    ASSERT_EQ(S_OK, graph.recorders[0]->GetCounters(&before));
    // Compared with each other and not with a fixed number: what matters is that each flush the
    // sink saw begin has also ended.
    EXPECT_EQ(before.beginFlushes, before.endFlushes);

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(60000));
    TlSinkCounters after;
    ASSERT_EQ(S_OK, graph.recorders[0]->GetCounters(&after));
    EXPECT_EQ(3u, after.samples);
    EXPECT_EQ(0u, after.rejected);
    EXPECT_EQ(1u, after.endOfStreams);
    EXPECT_EQ(S_OK, graph.Stop());
}

TEST_F(SplitterStateTest, PauseFromStoppedStartsOneWorkerAndPauseAgainStartsNone)
{
    LoneSplitter lone;
    ASSERT_EQ(S_OK, lone.connected);
    CTestSplitter *f = lone.filter;
    // Set beforehand, so that the 0 read after Pause shows that Pause cleared it and not that it
    // was never set.
    f->m_bStopCalled.store(1);

    EXPECT_EQ(S_OK, f->Pause());
    EXPECT_EQ(0, f->m_bStopCalled.load());
    EXPECT_EQ(State_Paused, f->m_State.load());
    EXPECT_TRUE(f->ThreadExists());
    EXPECT_EQ(1u, LogCapture::Instance().Count(kPauseMessage));
    // The end-of-stream decision closes the first cycle. Waiting for it lets the seek below meet
    // an idle worker and keeps the list of seek targets steady.
    ASSERT_TRUE(WaitUntil([&] { return f->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));

    // Paused again: the same worker answers the next seek.
    EXPECT_EQ(S_OK, f->Pause());
    EXPECT_EQ(2u, LogCapture::Instance().Count(kPauseMessage));
    LONGLONG target = SECOND;
    ASSERT_EQ(S_OK, f->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    // Read without waiting: the worker answers a seek only after it has repositioned the format,
    // so the target is recorded when SetPositions returns. The unchanged start count shows it was
    // the same worker.
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, SECOND}), f->SeekTargets());
    EXPECT_EQ(1, f->StartCalls());

    // Running from paused does not pause again.
    LogCapture::Instance().Clear();
    EXPECT_EQ(S_OK, f->Run(0));
    EXPECT_EQ(State_Running, f->m_State.load());
    EXPECT_EQ(1u, LogCapture::Instance().Count(kRunMessage));
    EXPECT_EQ(0u, LogCapture::Instance().Count(kPauseMessage));
    EXPECT_EQ(1, f->StartCalls());
}

TEST_F(SplitterStateTest, RunFromStoppedPausesFirstAndStartsAWorker)
{
    LoneSplitter lone;
    ASSERT_EQ(S_OK, lone.connected);
    CTestSplitter *f = lone.filter;
    f->m_bStopCalled.store(1);

    EXPECT_EQ(S_OK, f->Run(0));
    EXPECT_EQ(0, f->m_bStopCalled.load());
    EXPECT_EQ(State_Running, f->m_State.load());
    EXPECT_TRUE(f->ThreadExists());
    const uint64_t run = Seq(kRunMessage);
    const uint64_t pause = Seq(kPauseMessage);
    ASSERT_NE(0u, run);
    ASSERT_NE(0u, pause);
    // Run logs its own line before it goes through Pause, so both messages appear, in this order.
    EXPECT_LT(run, pause);
    // The format is started on the worker, which may not have got that far when Run returns.
    ASSERT_TRUE(WaitUntil([&] { return f->StartCalls() == 1; }));
}

TEST_F(SplitterStateTest, StopEndsTheWorkerAndTheNextPauseStartsAtTheRequestedPosition)
{
    LoneSplitter lone;
    ASSERT_EQ(S_OK, lone.connected);
    CTestSplitter *f = lone.filter;
    ASSERT_EQ(S_OK, f->Pause());
    ASSERT_TRUE(WaitUntil([&] { return f->StartCalls() == 1; }));

    EXPECT_EQ(S_OK, f->Stop());
    EXPECT_FALSE(f->ThreadExists());
    EXPECT_EQ(State_Stopped, f->m_State.load());
    EXPECT_EQ(1, f->m_bStopCalled.load());

    // A seek while stopped only records the position.
    LONGLONG target = 2 * SECOND;
    ASSERT_EQ(S_OK, f->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_EQ(1, f->StartCalls());
    ASSERT_EQ(S_OK, f->Pause());
    EXPECT_EQ(0, f->m_bStopCalled.load());
    ASSERT_TRUE(WaitUntil([&] { return f->SeekTargets().size() == 2; }));
    // 0 comes from the first worker and 2 s from the second. The seek in between found no worker,
    // so it added no target of its own.
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 2 * SECOND}), f->SeekTargets());
    EXPECT_EQ(2, f->StartCalls());
}

TEST_F(SplitterStateTest, StopCalledKeepsARunningCycleFromStartingSegments)
{
    TestStream stream = AudioStream();
    // Far longer than the packets, so the position is nowhere near 99 % of the duration (99 s).
    // With both host counts at 1 the end would then be ignored, and only m_bStopCalled can turn
    // the decision.
    stream.duration = 100 * SECOND;
    ASSERT_EQ(S_OK, BuildSplitterGraph(stream.Serialize(), {}, {}, &graph));
    splitter = graph.splitter;
    ITlRecordingSink *sink = graph.recorders[0];
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));

    // As a Stop sets it before it takes the lock: the next cycle (the seek's)
    // hands out no new segment, so it takes no pin into one, and nothing
    // reaches the sink after the seek's flush; the end of stream is decided
    // although the host's counts would have it ignored, and goes nowhere.
    splitter->m_nBufferEnterCount.store(1);
    splitter->m_nBufferLeaveCount.store(1);
    splitter->m_bStopCalled.store(1);
    // The first cycle has ended, so clearing the sink's log, the capture and the events here
    // leaves only what the seek causes.
    ASSERT_EQ(S_OK, sink->ClearLog());
    LogCapture::Instance().Clear();
    splitter->ClearEvents();
    ASSERT_EQ(S_OK, SeekTo(0));
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    // The packets the cycle demuxed were dropped, not queued, and the
    // position stays where the seek put it.
    for (const TestDemuxEvent &packet : splitter->Events(TestDemuxEvent::PACKET))
        EXPECT_EQ(S_FALSE, packet.result);
    EXPECT_TRUE(splitter->m_ActivePins.empty());
    // Gives a sample or segment that was wrongly queued time to reach the sink before its log is
    // read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<TlSinkEvent> log = Log(sink);
    EXPECT_EQ((std::vector<TlSinkEventKind>{TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH}), EventKinds(log));
    // Current = 0 also shows that the dropped packets, which start at up to 2 s, did not move the
    // position.
    EXPECT_EQ(1u, LogCapture::Instance().Count(
                      L"Will EndOfStream: Start = 0, Stop = 0, Current = 0, nBufferEnterCount = 1, "
                      L"m_nBufferLeaveCount = 1, m_bStopCalled = 1"));
}

// ---- the abort callback -----------------------------------------------------------------

TEST_F(SplitterStateTest, AbortCallbackOnlyWithBothValuesAndOnlyWhereAddressesFit)
{
    // A context of 0 counts as not set, just like a missing callback, so only the first row may
    // call, and only in a 32-bit build.
    const struct {
        const char *name;
        bool callback;
        LONG context;
        bool called;
    } cases[] = {
        {"callback and context", true, 5, ADDRESSES_FIT_32},
        {"context 0", true, 0, false},
        {"no callback", false, 5, false},
        {"neither", false, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Instance().Clear();
        ClearAbortCalls();
        CComPtr<CTestSplitter> filter = CTestSplitter::Create();
        filter->m_pfnAbort.store(c.callback ? CallbackValue() : 0);
        filter->m_pAbortContext.store(c.context);
        // Once directly and once through Stop, hence the 2 calls and 2 log lines expected below.
        filter->Abort(FALSE);
        EXPECT_EQ(S_OK, filter->Stop());
        const std::vector<AbortCall> calls = AbortCalls();
        EXPECT_EQ(c.called ? 2u : 0u, calls.size());
        EXPECT_EQ(c.called ? 2u : 0u, LogCapture::Instance().Count(kAbortMessage));
        for (const AbortCall &call : calls) {
            EXPECT_EQ(c.context, call.context);
            EXPECT_EQ(FALSE, call.stop);
        }
    }
}

TEST_F(SplitterStateTest, SeekCallsTheAbortCallbackBeforeTheWorkerIsInterrupted)
{
    Build();
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    // Set only after the first cycle is over, so the single call expected below belongs to the
    // seek.
    splitter->m_pfnAbort.store(CallbackValue());
    splitter->m_pAbortContext.store(9);
    splitter->ClearEvents();
    LogCapture::Instance().Clear();
    ASSERT_EQ(S_OK, SeekTo(SECOND));
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));

    const std::vector<AbortCall> calls = AbortCalls();
    const std::vector<TestDemuxEvent> seeks = splitter->Events(TestDemuxEvent::SEEK);
    ASSERT_EQ(1u, seeks.size());
    if constexpr (ADDRESSES_FIT_32) {
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(9, calls[0].context);
        EXPECT_LT(Seq(kBeginFlush), calls[0].sequence);
        // The call falls after the flush has begun and before the worker repositions the format,
        // so the host can break off a blocked read that would keep the worker from the command.
        EXPECT_LT(calls[0].sequence, seeks[0].eventSequence);
    } else {
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(LogCapture::Instance().Contains(kAbortMessage));
    }
}

// ---- the host's source filter ------------------------------------------------------------

TEST_F(SplitterStateTest, HostSourceIsClearedAtEveryCycleInTheInterruptionOrder)
{
    SplitterGraphOptions options;
    options.addHostSource = true;
    Build(options);
    CFakeHostSource *host = static_cast<CFakeHostSource *>(graph.host.Get());
    // Compared with the thread of each host call to show that the clearing is not done by the
    // thread that runs or seeks.
    const DWORD testThread = GetCurrentThreadId();

    // The first cycle clears it on the worker before positioning the format.
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    std::vector<HostParamCall> calls = host->Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(kClearAbortParam, calls[0].id);
    EXPECT_EQ(1, calls[0].value);
    EXPECT_NE(testThread, calls[0].threadId);
    std::vector<TestDemuxEvent> seeks = splitter->Events(TestDemuxEvent::SEEK);
    ASSERT_EQ(1u, seeks.size());
    EXPECT_LT(calls[0].sequence, seeks[0].eventSequence);
    EXPECT_LT(Seq(kClearSourceAbort), calls[0].sequence);
    // The abort flag was not set in this cycle, so there was nothing to clear and nothing is
    // logged about it.
    EXPECT_FALSE(LogCapture::Instance().Contains(L"Clear m_bAborted"));

    // A seek, with the host's abort flag set: the calling thread flushes and
    // calls the abort callback; the worker clears the flag, clears the host
    // source and repositions the format; then the flush ends.
    CComPtr<ICorvaneParam> param;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_ICorvaneParam, param.ppv()));
    // Parameter 105 sets m_bAborted to 1 although the value passed is 0.
    ASSERT_EQ(1, param->SetParam(105, 0));
    ASSERT_EQ(1, splitter->m_bAborted.load());
    splitter->m_pfnAbort.store(CallbackValue());
    splitter->m_pAbortContext.store(3);
    LogCapture::Instance().Clear();
    ASSERT_EQ(S_OK, SeekTo(SECOND));
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));

    calls = host->Calls();
    seeks = splitter->Events(TestDemuxEvent::SEEK);
    // The host's calls and the demux events were not cleared after the first cycle, so index 1 is
    // the seek's in both lists.
    ASSERT_EQ(2u, calls.size());
    ASSERT_EQ(2u, seeks.size());
    EXPECT_EQ(0, splitter->m_bAborted.load());
    // The expected chain, one number per step. A 64-bit build makes no abort call, so that step is
    // left out there and the others must still follow one another.
    std::vector<uint64_t> order = {Seq(kBeginFlush)};
    if constexpr (ADDRESSES_FIT_32) {
        ASSERT_EQ(1u, AbortCalls().size());
        order.push_back(AbortCalls()[0].sequence);
    }
    order.push_back(Seq(L"Clear m_bAborted"));
    order.push_back(calls[1].sequence);
    order.push_back(seeks[1].eventSequence);
    order.push_back(Seq(kEndFlush));
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(i);
        // A step that never happened has the number 0; checking each one names the missing step
        // instead of only a wrong order.
        EXPECT_NE(0u, order[i]);
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]);
        }
    }
    EXPECT_EQ(kClearAbortParam, calls[1].id);
    EXPECT_NE(testThread, calls[1].threadId);

    // Stop: the flag, the flush and its end; the worker ends without another cycle.
    LogCapture::Instance().Clear();
    ASSERT_EQ(S_OK, graph.control->Stop());
    // Still the two calls of the run and the seek: the flush of a Stop is not followed by a cycle
    // that would clear the source again.
    EXPECT_EQ(2u, host->Calls().size());
    EXPECT_LT(Seq(kStopMessage), Seq(kBeginFlush));
    EXPECT_LT(Seq(kBeginFlush), Seq(kEndFlush));
    EXPECT_FALSE(splitter->ThreadExists());
}

TEST_F(SplitterStateTest, WithoutHostSourceEveryCycleSaysSo)
{
    Build();
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    EXPECT_EQ(1u, LogCapture::Instance().Count(kNoSource));
    ASSERT_EQ(S_OK, SeekTo(SECOND));
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    // The capture is not cleared in between, so the count adds up: one line for the run and one
    // for the seek.
    EXPECT_EQ(2u, LogCapture::Instance().Count(kNoSource));
    EXPECT_EQ(0u, LogCapture::Instance().Count(kClearSourceAbort));
}

TEST_F(SplitterStateTest, HostSourceWithoutTheParameterInterfaceIsSkipped)
{
    ASSERT_EQ(S_OK, BuildSplitterGraph(AudioStream().Serialize(), {}, {.connectSinks = false}, &graph));
    splitter = graph.splitter;
    // Found by name at a second connection, after it joined the graph.
    CComPtr<CFakeHostSource> host = CFakeHostSource::Create(false);
    ASSERT_EQ(S_OK, graph.graph->AddFilter(static_cast<IBaseFilter *>(host.Get()), L"Corvane Source"));
    CComPtr<IPin> sourceOut = FindPin(graph.source, PINDIR_OUTPUT);
    // The graph's Disconnect breaks one end only, so both pins are disconnected before the filters
    // are connected again. That second connection is what makes the splitter look for the host
    // source.
    ASSERT_EQ(S_OK, graph.graph->Disconnect(sourceOut));
    ASSERT_EQ(S_OK, graph.graph->Disconnect(splitter->m_pInputPin.get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.graph, graph.source, graph.Filter()));
    // Makes sure the source was found; otherwise the empty call list at the end would only show
    // that there was none.
    ASSERT_EQ(static_cast<IBaseFilter *>(host.Get()), splitter->m_pCorvaneSource.Get());

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return !splitter->Events(TestDemuxEvent::SEEK).empty(); }));
    // The attempt is logged before it turns out that the source has no parameter interface, so the
    // line appears although no call is made.
    EXPECT_EQ(1u, LogCapture::Instance().Count(kClearSourceAbort));
    EXPECT_TRUE(host->Calls().empty());
}

TEST_F(SplitterStateTest, OutsideAGraphEveryCycleSaysSo)
{
    LoneSplitter lone;
    ASSERT_EQ(S_OK, lone.connected);
    ASSERT_EQ(S_OK, lone.filter->Pause());
    ASSERT_TRUE(WaitUntil([&] { return lone.filter->SeekTargets().size() == 1; }));
    EXPECT_EQ(1u, LogCapture::Instance().Count(kNoGraph));
    LONGLONG target = SECOND;
    ASSERT_EQ(S_OK,
              lone.filter->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    // No wait is needed: the source is cleared before the format is repositioned, and the seek is
    // answered after that.
    EXPECT_EQ(2u, LogCapture::Instance().Count(kNoGraph));
    // The missing graph ends the step before the source is looked at, so the other message does
    // not appear.
    EXPECT_EQ(0u, LogCapture::Instance().Count(kNoSource));
}

}  // namespace
