// The runtime end to end: the source (memory buffer or file) through a
// pass-through filter built on our base classes into the recording sink.
// Every byte must arrive once and in order, framed by a new segment and an
// end of stream, the graph must report EC_COMPLETE, and stopping (also in
// the middle of the stream) must be clean and leave the graph runnable.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/passthrough_filter.h"

namespace {

// A hang guard only: every wait here ends long before it in a working graph.
constexpr LONG kHangGuardMs = 30000;

struct SourceCase {
    const char *name;
    bool fromFile;
    size_t size;
    LONG chunk;
    PassThroughRead read;
};

class PassThroughGraph : public ::testing::TestWithParam<SourceCase> {
protected:
    void Build(const std::vector<BYTE> &bytes, const SourceCase &c)
    {
        CComPtr<IBaseFilter> source;
        if (c.fromFile) {
            m_path = WriteTempFile("passthrough", bytes);
            source = CreateFileSource(m_path);
        } else {
            source = CreateMemorySource(bytes);
        }
        ASSERT_TRUE(source);
        CComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CreatePassThroughFilter(PassThroughOptions{c.chunk, c.read}, &filter));
        CComPtr<IBaseFilter> sink = CreateRecordingSink();
        ASSERT_TRUE(sink);
        ASSERT_EQ(S_OK, BuildChain(source, filter, sink, &m_chain));
    }

    void TearDown() override
    {
        m_chain = GraphChain();
        if (!m_path.empty())
            std::filesystem::remove(m_path);
    }

    // Checks that the log is one whole stream of exactly these bytes.
    static void ExpectWholeStream(const std::vector<TlSinkEvent> &log, const std::vector<BYTE> &bytes, LONG chunk)
    {
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(TL_SINK_NEW_SEGMENT, log.front().kind);
        EXPECT_EQ(0, log.front().segmentStart);
        EXPECT_EQ(static_cast<REFERENCE_TIME>(bytes.size()), log.front().segmentStop);
        EXPECT_EQ(1.0, log.front().rate);
        EXPECT_EQ(TL_SINK_END_OF_STREAM, log.back().kind);
        EXPECT_FALSE(log.back().duringFlush);
        std::vector<BYTE> received;
        REFERENCE_TIME expectedStart = 0;
        for (size_t i = 1; i + 1 < log.size(); ++i) {
            const TlSinkEvent &e = log[i];
            ASSERT_EQ(TL_SINK_SAMPLE, e.kind) << "entry " << i;
            ASSERT_TRUE(e.hasStart && e.hasStop);
            EXPECT_EQ(expectedStart, e.start) << "entry " << i;
            EXPECT_EQ(e.start + e.actualLength, e.stop);
            EXPECT_LE(e.actualLength, chunk);
            EXPECT_EQ(i == 1, e.discontinuity);
            EXPECT_TRUE(e.syncPoint);
            EXPECT_FALSE(e.preroll);
            received.insert(received.end(), e.bytes.begin(), e.bytes.end());
            expectedStart = e.stop;
        }
        EXPECT_EQ(bytes.size(), received.size());
        EXPECT_TRUE(bytes == received) << "bytes differ";
    }

    GraphChain m_chain;
    std::string m_path;
};

TEST_P(PassThroughGraph, DeliversEveryByteInOrderThenCompletes)
{
    const SourceCase &c = GetParam();
    const std::vector<BYTE> bytes = PatternBytes(c.size, 7);
    ASSERT_NO_FATAL_FAILURE(Build(bytes, c));
    ASSERT_EQ(S_OK, StartReadLog(m_chain.faults));

    ASSERT_EQ(S_OK, m_chain.control->Run());
    OAFilterState state = -1;
    EXPECT_EQ(S_OK, m_chain.control->GetState(0, &state));
    EXPECT_EQ(State_Running, state);

    LONG code = 0;
    ASSERT_EQ(S_OK, m_chain.events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    // The sink has seen the end of stream when the graph completes.
    ASSERT_EQ(S_OK, m_chain.recorder->WaitForEndOfStream(0));

    // One EC_COMPLETE reaches the application, for the one renderer.
    LONG_PTR p1 = -1, p2 = -1;
    ASSERT_EQ(S_OK, m_chain.events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, p1);
    EXPECT_EQ(E_ABORT, m_chain.events->GetEvent(&code, &p1, &p2, 0));

    ASSERT_EQ(S_OK, m_chain.control->Stop());
    EXPECT_EQ(S_OK, m_chain.control->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);

    ExpectWholeStream(SinkLog(m_chain.sink), bytes, c.chunk);
    TlSinkCounters counters;
    ASSERT_EQ(S_OK, m_chain.recorder->GetCounters(&counters));
    EXPECT_EQ(bytes.size(), counters.bytes);
    EXPECT_EQ(1u, counters.endOfStreams);
    EXPECT_EQ(1u, counters.completeNotified);
    EXPECT_EQ(0u, counters.rejected);

    // The source was read front to back, every byte once.
    LONGLONG next = 0;
    for (const TlReadRecord &r : SourceReadLog(m_chain.source)) {
        EXPECT_EQ(next, r.position);
        EXPECT_EQ(S_OK, r.result);
        next += r.delivered;
    }
    EXPECT_EQ(static_cast<LONGLONG>(bytes.size()), next);
}

TEST_P(PassThroughGraph, RunsAgainAfterStopFromTheStart)
{
    const SourceCase &c = GetParam();
    const std::vector<BYTE> bytes = PatternBytes(c.size, 11);
    ASSERT_NO_FATAL_FAILURE(Build(bytes, c));
    LONG code = 0;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(S_OK, m_chain.recorder->ClearLog());
        ASSERT_EQ(S_OK, m_chain.control->Run());
        ASSERT_EQ(S_OK, m_chain.events->WaitForCompletion(kHangGuardMs, &code)) << "round " << round;
        EXPECT_EQ(EC_COMPLETE, code);
        ASSERT_EQ(S_OK, m_chain.control->Stop());
        ExpectWholeStream(SinkLog(m_chain.sink), bytes, c.chunk);
        // Stopped: completion is over until the next run.
        EXPECT_EQ(VFW_E_WRONG_STATE, m_chain.events->WaitForCompletion(0, &code));
    }
}

const SourceCase kSourceCases[] = {
    {"MemoryRequests", false, 300 * 1024 + 123, 4096, PassThroughRead::Request},
    {"MemorySyncReads", false, 300 * 1024 + 123, 4096, PassThroughRead::Sync},
    {"FileRequests", true, 256 * 1024 + 7, 65536, PassThroughRead::Request},
    {"FileSyncReads", true, 100 * 1000, 1000, PassThroughRead::Sync},
    {"SmallerThanAChunk", false, 100, 4096, PassThroughRead::Request},
};

INSTANTIATE_TEST_SUITE_P(Sources, PassThroughGraph, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase> &info) { return info.param.name; });

class PassThroughGraphTiming : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bytes = PatternBytes(64 * 1024, 3);
        CComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CreatePassThroughFilter(PassThroughOptions{1024, PassThroughRead::Request}, &filter));
        ASSERT_EQ(S_OK, BuildChain(CreateMemorySource(m_bytes), filter, CreateRecordingSink(), &m_chain));
    }

    std::vector<BYTE> m_bytes;
    GraphChain m_chain;
};

TEST_F(PassThroughGraphTiming, SlowSinkStillGetsEveryByte)
{
    ASSERT_EQ(S_OK, m_chain.recorder->SetSampleDelay(2));
    ASSERT_EQ(S_OK, m_chain.control->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, m_chain.events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    ASSERT_EQ(S_OK, m_chain.control->Stop());
    EXPECT_TRUE(SinkBytes(m_chain.sink) == m_bytes);
    const std::vector<TlSinkEvent> log = SinkLog(m_chain.sink);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(TL_SINK_END_OF_STREAM, log.back().kind);
}

TEST_F(PassThroughGraphTiming, StopWhileRunningIsCleanAndKeepsWhatArrivedInOrder)
{
    // Slow enough that the stop lands in the middle of the stream.
    ASSERT_EQ(S_OK, m_chain.recorder->SetSampleDelay(5));
    ASSERT_EQ(S_OK, m_chain.control->Run());
    ASSERT_EQ(S_OK, m_chain.recorder->WaitForSamples(3, kHangGuardMs));
    ASSERT_EQ(S_OK, m_chain.control->Stop());

    const std::vector<TlSinkEvent> log = SinkLog(m_chain.sink);
    const std::vector<BYTE> received = SinkBytes(m_chain.sink);
    ASSERT_LT(received.size(), m_bytes.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), m_bytes.begin())) << "not a prefix of the stream";
    for (const TlSinkEvent &e : log)
        EXPECT_NE(TL_SINK_END_OF_STREAM, e.kind);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_EQ(E_ABORT, m_chain.events->GetEvent(&code, &p1, &p2, 0)) << "no completion after a stop";

    // The streaming thread has ended with the stop: the log is final.
    TlSinkCounters counters;
    ASSERT_EQ(S_OK, m_chain.recorder->GetCounters(&counters));
    EXPECT_EQ(received.size(), counters.bytes);

    // And the graph runs the whole stream again.
    ASSERT_EQ(S_OK, m_chain.recorder->SetSampleDelay(0));
    ASSERT_EQ(S_OK, m_chain.recorder->ClearLog());
    ASSERT_EQ(S_OK, m_chain.control->Run());
    ASSERT_EQ(S_OK, m_chain.events->WaitForCompletion(kHangGuardMs, &code));
    ASSERT_EQ(S_OK, m_chain.control->Stop());
    EXPECT_TRUE(SinkBytes(m_chain.sink) == m_bytes);
}

TEST_F(PassThroughGraphTiming, PausedGraphStreamsAndCompletesOnRun)
{
    // A renderer at the end of the stream while paused reports it when run.
    ASSERT_EQ(S_OK, m_chain.control->Pause());
    ASSERT_EQ(S_OK, m_chain.recorder->WaitForEndOfStream(kHangGuardMs));
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    EXPECT_EQ(E_ABORT, m_chain.events->GetEvent(&code, &p1, &p2, 0));
    ASSERT_EQ(S_OK, m_chain.control->Run());
    ASSERT_EQ(S_OK, m_chain.events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    ASSERT_EQ(S_OK, m_chain.control->Stop());
    EXPECT_TRUE(SinkBytes(m_chain.sink) == m_bytes);
}

TEST_F(PassThroughGraphTiming, ReadFailureAbortsTheStreamWithErrorAbort)
{
    ASSERT_EQ(S_OK, m_chain.faults->SetFailReadAt(10000, E_FAIL));
    ASSERT_EQ(S_OK, m_chain.control->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, m_chain.events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(EC_ERRORABORT, code);
    LONG_PTR p1 = 0, p2 = 0;
    ASSERT_EQ(S_OK, m_chain.events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_ERRORABORT, code);
    EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));
    ASSERT_EQ(S_OK, m_chain.control->Stop());
    // Everything before the failing chunk arrived, nothing after it.
    const std::vector<BYTE> received = SinkBytes(m_chain.sink);
    EXPECT_EQ(9216u, received.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), m_bytes.begin()));
}

}  // namespace
