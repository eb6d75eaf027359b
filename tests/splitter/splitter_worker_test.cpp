// The splitter's worker thread: command cycles (DemuxStart once, DemuxSeek
// and a new segment per cycle, CMD_SEEK and CMD_EXIT), an idle worker after
// a refused DemuxStart, DemuxRun called again after false, DeliverPacket's
// routing by track, time rebasing, the stop position and discontinuity
// marks, the end-of-stream decision against the host's counts, a command that
// stops the end-of-stream queueing, a command posted during a read seen
// before the next one, the cancel event handed to an ISyncReader,
// and the queue-pressure queries over the active pins.
//
// The worker's own view is tested through the format hooks of CTestSplitter:
// a run hook runs on the worker in place of the script, so DeliverPacket is
// called exactly as a format calls it.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/splitter/fake_reader_pin.h"
#include "tests/splitter/splitter_core_helpers.h"
#include "tests/splitter/splitter_graph_test.h"

using namespace core_test;

namespace {

const std::wstring kStopCrossed =
    L"CBaseSplitter::DeliverPacket, m_rtCurrent > m_rtStop, return E_FAIL to cancel deliver";

std::unique_ptr<Packet> NewPacket(DWORD track, REFERENCE_TIME start, REFERENCE_TIME stop, size_t size = 32)
{
    auto packet = std::make_unique<Packet>();
    packet->TrackNumber = track;
    packet->bSyncPoint = TRUE;
    packet->rtStart = start;
    packet->rtStop = stop;
    packet->SetCount(size);
    return packet;
}

TestStream AudioTracks(int tracks)
{
    TestStream stream;
    stream.duration = 4 * SECOND;
    for (int i = 0; i < tracks; ++i)
        stream.AddTrack(static_cast<DWORD>(i), TestTrackKind::Audio, 4096);
    return stream;
}

// What a run hook saw, handed to the test thread when the hook is done.
struct HookRecord {
    std::mutex lock;
    std::vector<HRESULT> results;
    std::vector<REFERENCE_TIME> currents;
    std::promise<void> done;
    std::atomic<int> calls{0};

    void Add(HRESULT hr, REFERENCE_TIME current)
    {
        std::lock_guard<std::mutex> guard(lock);
        results.push_back(hr);
        currents.push_back(current);
    }
    // Delivers the packet, then notes the result and the filter's current position.
    void Deliver(CTestSplitter &filter, std::unique_ptr<Packet> packet)
    {
        const HRESULT hr = filter.DeliverPacket(std::move(packet));
        Add(hr, filter.m_rtCurrent.load());
    }
    // Delivers the packet, then notes the result and the number of active pins.
    void DeliverCountingActive(CTestSplitter &filter, std::unique_ptr<Packet> packet)
    {
        const HRESULT hr = filter.DeliverPacket(std::move(packet));
        Add(hr, static_cast<REFERENCE_TIME>(filter.m_ActivePins.size()));
    }
};

std::vector<TlSinkEvent> Samples(ITlRecordingSink *recorder) { return OfKind(Log(recorder), TL_SINK_SAMPLE); }

// The sequence number of the first captured line with this text; 0 when none.
uint64_t Seq(const std::wstring &text) { return LogCapture::Instance().FirstSequence(text); }

// The first demux run of the memory-seek tests: six seconds of audio (track 0)
// and video (track 1) from 10 s, video key frames at 10 s and 13 s. After the
// first pair it notes whether both sinks came to hold their first sample at
// the gate, so the rest stays queued.
void DeliverHeldAudioAndVideo(CTestSplitter &f, SinkGate &gateA, SinkGate &gateV, std::atomic<bool> &gatesHeld)
{
    for (int i = 0; i < 6; ++i) {
        const REFERENCE_TIME start = (10 + i) * SECOND;
        f.DeliverPacket(NewPacket(0, start, start + SECOND));
        auto frame = NewPacket(1, start, start + SECOND);
        frame->bSyncPoint = (i == 0 || i == 3) ? TRUE : FALSE;
        f.DeliverPacket(std::move(frame));
        if (i == 0)
            gatesHeld = WaitUntil([&] { return gateA.Waiting() == 1 && gateV.Waiting() == 1; });
    }
}

class SplitterWorkerTest : public SplitterGraphTest {
protected:
    // Runs the graph and waits for the run hook to finish.
    void RunAndWait(HookRecord &record)
    {
        ASSERT_EQ(S_OK, graph.control->Run());
        ASSERT_EQ(std::future_status::ready,
                  record.done.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)));
    }
    // What a seek's flush does with a pending memory seek, for a command
    // sent without one: the cycle it starts carries the memory seek out.
    void TakeOnMemorySeek()
    {
        CAutoLock tracks(&splitter->m_csTrackPins);
        splitter->m_nMemorySeekCarried.store(1);
        splitter->m_bMemorySeekPending.store(1);
    }
};

// ---- command cycles -------------------------------------------------------------

TEST_F(SplitterWorkerTest, EachCycleSeeksTheFormatAndStartsANewSegment)
{
    TestStream stream = AudioTracks(1);
    for (uint32_t i = 0; i < 4; ++i)
        stream.AddSequencedPacket(0, SECOND * i, SECOND * (i + 1), TEST_PACKET_SYNC, i, 64);
    Build(stream);
    ITlRecordingSink *sink = graph.recorders[0];

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));
    std::vector<TlSinkEvent> log = Log(sink);
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ(TL_SINK_NEW_SEGMENT, log[0].kind);
    EXPECT_EQ(0, log[0].segmentStart);
    EXPECT_EQ(0, log[0].segmentStop);
    EXPECT_EQ(1.0, log[0].rate);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TL_SINK_SAMPLE, log[1 + i].kind);
        EXPECT_EQ(SECOND * i, log[1 + i].start);
    }
    EXPECT_EQ(TL_SINK_END_OF_STREAM, log[5].kind);
    EXPECT_EQ(std::vector<REFERENCE_TIME>{0}, splitter->SeekTargets());
    EXPECT_EQ(1, splitter->StartCalls());

    // A seek to 2 s at rate 2: one flush, a new segment there, the packets
    // from 2 s on rebased to it, and a new end of stream; the same worker.
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    ASSERT_EQ(S_OK, seeking->SetRate(2.0));
    ASSERT_EQ(S_OK, sink->ClearLog());
    LONGLONG target = 2 * SECOND;
    ASSERT_EQ(S_OK, seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));
    log = Log(sink);
    const std::vector<TlSinkEventKind> expected = {TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH, TL_SINK_NEW_SEGMENT,
                                                   TL_SINK_SAMPLE,      TL_SINK_SAMPLE,    TL_SINK_END_OF_STREAM};
    EXPECT_EQ(expected, EventKinds(log));
    ASSERT_EQ(expected.size(), log.size());
    EXPECT_EQ(2 * SECOND, log[2].segmentStart);
    EXPECT_EQ(2.0, log[2].rate);
    // The pin divides by the rate: 0..1 s and 1..2 s after the segment start.
    EXPECT_EQ(0, log[3].start);
    EXPECT_EQ(SECOND / 2, log[4].start);
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 2 * SECOND}), splitter->SeekTargets());
    EXPECT_EQ(2 * SECOND, splitter->m_rtStart.load());
    EXPECT_EQ(1, splitter->StartCalls());

    // Stopped and run again: a new worker begins at the last requested position.
    ASSERT_EQ(S_OK, graph.control->Stop());
    EXPECT_FALSE(splitter->ThreadExists());
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));
    EXPECT_EQ(2, splitter->StartCalls());
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 2 * SECOND, 2 * SECOND}), splitter->SeekTargets());
}

// A seek's sender goes on (ends its flush, lets the host deliver again) only
// once the format is repositioned: the worker answers after DemuxSeek. The
// seek hook keeps DemuxSeek going until the seek call returns, or for a
// fifth of a second: it must not return in that time.
TEST_F(SplitterWorkerTest, SeekIsAnsweredOnlyAfterTheFormatIsRepositioned)
{
    TestStream stream = AudioTracks(1);
    for (uint32_t i = 0; i < 4; ++i)
        stream.AddSequencedPacket(0, SECOND * i, SECOND * (i + 1), TEST_PACKET_SYNC, i, 64);
    Build(stream);
    ITlRecordingSink *sink = graph.recorders[0];
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));

    std::atomic<bool> returned{false};
    std::atomic<int> seeksHooked{0};
    std::atomic<bool> returnedDuringSeek{false};
    std::promise<void> hookDone;
    splitter->SetSeekHook([&](REFERENCE_TIME) {
        if (++seeksHooked != 1)
            return;
        returnedDuringSeek = WaitUntil([&] { return returned.load(); }, 200);
        hookDone.set_value();
    });
    struct ClearHook {
        CTestSplitter *s;
        ~ClearHook() { s->SetSeekHook(nullptr); }
    } clearHook{splitter};

    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    std::promise<HRESULT> seekResult;
    std::thread sender([&] {
        LONGLONG target = 2 * SECOND;
        const HRESULT hr =
            seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        returned = true;
        seekResult.set_value(hr);
    });
    // The hook is done before anything it uses goes (a hang guard: it ends
    // after a fifth of a second at most).
    const bool hooked =
        hookDone.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready;
    std::future<HRESULT> result = seekResult.get_future();
    const bool ended = result.wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready;
    sender.join();
    ASSERT_TRUE(hooked);
    ASSERT_TRUE(ended);
    EXPECT_EQ(S_OK, result.get());
    EXPECT_EQ(1, seeksHooked.load());
    EXPECT_FALSE(returnedDuringSeek.load());
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 2 * SECOND}), splitter->SeekTargets());
}

// A flush that begins before the worker hands out the new segments (the
// next seek's, while this cycle has just been answered) stops it: a new
// segment would reach the sinks inside that flush, ahead of the segment the
// next cycle starts. The test plays the host's calls by hand: the first
// seek's flush ends and the next one begins while the worker is in
// DemuxSeek, before its answer.
TEST_F(SplitterWorkerTest, NoNewSegmentIsHandedOutOnceAFlushHasBegun)
{
    TestStream stream = AudioTracks(2);
    Build(stream);
    splitter->SetRunHook([](CTestSplitter &) { return true; });
    ASSERT_EQ(S_OK, graph.control->Run());
    for (ITlRecordingSink *sink : graph.recorders) {
        ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));
        ASSERT_EQ(S_OK, sink->ClearLog());
    }

    std::promise<void> inSeek;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    splitter->SetSeekHook([&inSeek, goSignal](REFERENCE_TIME) {
        inSeek.set_value();
        goSignal.wait_for(std::chrono::milliseconds(HANG_GUARD_MS));
    });
    struct Release {
        std::promise<void> &go;
        CTestSplitter *s;
        bool done = false;
        ~Release()
        {
            if (!done)
                go.set_value();
            s->SetSeekHook(nullptr);
        }
    } release{go, splitter};

    splitter->DeliverBeginFlush(CBaseSplitterFilter::FlushFor::Seek);
    std::thread sender([this] { splitter->CallWorker(CMD_SEEK); });
    const bool hooked =
        inSeek.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready;
    if (hooked) {
        splitter->DeliverEndFlush();
        splitter->DeliverBeginFlush(CBaseSplitterFilter::FlushFor::Seek);
    }
    release.done = true;
    go.set_value();
    sender.join();
    ASSERT_TRUE(hooked);
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 2; }));
    splitter->DeliverEndFlush();

    const std::vector<TlSinkEventKind> expected = {TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH, TL_SINK_BEGIN_FLUSH,
                                                   TL_SINK_END_FLUSH};
    for (ITlRecordingSink *sink : graph.recorders)
        EXPECT_EQ(expected, EventKinds(Log(sink)));
    EXPECT_TRUE(splitter->m_ActivePins.empty());
}

TEST_F(SplitterWorkerTest, RefusedStartLeavesAWorkerThatOnlyAnswersCommands)
{
    TestStream stream = AudioTracks(1);
    stream.AddSequencedPacket(0, 0, SECOND, TEST_PACKET_SYNC, 0, 64);
    TestSplitterOptions options;
    options.demuxStartResult = false;
    Build(stream, options);
    ITlRecordingSink *sink = graph.recorders[0];

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return splitter->StartCalls() == 1; }));
    EXPECT_TRUE(splitter->ThreadExists());

    // The seek is answered; nothing is demuxed, no segment starts.
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    LONGLONG target = SECOND;
    EXPECT_EQ(S_OK, seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_TRUE(splitter->SeekTargets().empty());
    EXPECT_EQ(0, splitter->RunCalls());
    EXPECT_EQ((std::vector<TlSinkEventKind>{TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH}), EventKinds(Log(sink)));

    // CMD_EXIT ends it, and a new one can start.
    ASSERT_EQ(S_OK, graph.control->Stop());
    EXPECT_FALSE(splitter->ThreadExists());
    ASSERT_EQ(S_OK, graph.control->Pause());
    ASSERT_TRUE(WaitUntil([&] { return splitter->StartCalls() == 2; }));
    EXPECT_TRUE(splitter->ThreadExists());
}

TEST_F(SplitterWorkerTest, DemuxRunReturningFalseIsCalledAgain)
{
    TestStream stream = AudioTracks(1);
    for (uint32_t i = 0; i < 3; ++i)
        stream.AddSequencedPacket(0, SECOND * i, SECOND * (i + 1), TEST_PACKET_SYNC, i, 64);
    TestSplitterOptions options;
    options.demuxRunFailures = 3;
    Build(stream, options);

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    EXPECT_EQ(4, splitter->RunCalls());
    std::vector<HRESULT> ends;
    for (const TestDemuxEvent &event : splitter->Events(TestDemuxEvent::RUN_END))
        ends.push_back(event.result);
    EXPECT_EQ((std::vector<HRESULT>{0, 0, 0, 1}), ends);
    EXPECT_EQ(3u, Samples(graph.recorders[0]).size());
    EXPECT_EQ(0, splitter->m_bDemuxing.load());
}

TEST_F(SplitterWorkerTest, EachCycleStartsAtNormalPriorityAndDemuxesFlagged)
{
    Build(AudioTracks(1));
    struct Seen {
        int threadPriority;
        int deliveryPriority;
        LONG demuxing;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::promise<void> second;
    splitter->SetRunHook([&](CTestSplitter &f) {
        {
            std::lock_guard<std::mutex> guard(lock);
            seen.push_back({f.GetPriority(), f.m_nDeliveryPriority.load(), f.m_bDemuxing.load()});
            if (seen.size() == 2)
                second.set_value();
        }
        // Left low for the next cycle to put right.
        f.SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
        f.m_nDeliveryPriority.store(-1);
        return true;
    });
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    LONGLONG target = SECOND;
    ASSERT_EQ(S_OK, seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    ASSERT_EQ(std::future_status::ready, second.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)));

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(2u, seen.size());
    for (const Seen &cycle : seen) {
        EXPECT_EQ(THREAD_PRIORITY_NORMAL, cycle.threadPriority);
        EXPECT_EQ(0, cycle.deliveryPriority);
        EXPECT_EQ(1, cycle.demuxing);
    }
}

TEST_F(SplitterWorkerTest, MemorySeekCycleTrimsTheQueuesInsteadOfRepositioningTheFormat)
{
    // An audio and a video pin whose sinks hold their first sample at a gate,
    // so that the packets after it stay queued. The segment starts at 10 s;
    // the video pin has key frames at 0 and 3 s (segment times).
    SinkGate gateA(false);
    SinkGate gateV(false);
    std::atomic<bool> gatesHeld{false};
    std::vector<REFERENCE_TIME> audioLeft;
    std::vector<REFERENCE_TIME> videoLeft;
    LONG pendingWhileDemuxing = -1;
    std::promise<void> trimmed;
    TestStream stream;
    stream.duration = 100 * SECOND;
    stream.AddTrack(0, TestTrackKind::Audio).AddTrack(1, TestTrackKind::Video);
    Build(stream);
    // However the test ends, the graph stops (gates open) before what the run hook uses goes.
    struct StopFirst {
        SinkGate &a, &v;
        SplitterGraph &g;
        ~StopFirst()
        {
            a.Open();
            v.Open();
            g.Stop();
        }
    } stopFirst{gateA, gateV, graph};
    ASSERT_EQ(S_OK, gateA.Attach(graph.recorders[0]));
    ASSERT_EQ(S_OK, gateV.Attach(graph.recorders[1]));
    CTestOutputPin *audio = splitter->OutputPin(0);
    CTestOutputPin *video = splitter->OutputPin(1);
    splitter->m_rtSeekStart.store(10 * SECOND);

    splitter->SetRunHook([&, audio, video](CTestSplitter &f) {
        if (f.RunCalls() == 1) {
            DeliverHeldAudioAndVideo(f, gateA, gateV, gatesHeld);
        } else if (f.RunCalls() == 2) {
            audioLeft = audio->QueuedStarts();
            videoLeft = video->QueuedStarts();
            pendingWhileDemuxing = f.m_bMemorySeekPending.load();
            trimmed.set_value();
        }
        return true;
    });

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    ASSERT_TRUE(gatesHeld.load());
    ASSERT_EQ((std::vector<REFERENCE_TIME>{SECOND, 2 * SECOND, 3 * SECOND, 4 * SECOND, 5 * SECOND}),
              audio->QueuedStarts());
    LogCapture::Instance().Clear();

    // The host's memory seek to the key frame at 3 s, then a command without a flush.
    splitter->m_rtMemoryPosition.store(3 * SECOND);
    TakeOnMemorySeek();
    std::thread sender([this] { splitter->CallWorker(CMD_SEEK); });
    sender.join();
    splitter->m_evFlushDone.Set();
    ASSERT_EQ(std::future_status::ready, trimmed.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)));

    // Not repositioned; the video queue starts at its key frame, the audio
    // queue after the position, both rebased on it; the flag is cleared
    // before the demux loop.
    EXPECT_EQ(std::vector<REFERENCE_TIME>{10 * SECOND}, splitter->SeekTargets());
    EXPECT_EQ((std::vector<REFERENCE_TIME>{SECOND, 2 * SECOND}), audioLeft);
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, SECOND, 2 * SECOND}), videoLeft);
    EXPECT_EQ(0, pendingWhileDemuxing);
    const uint64_t noRealSeek = Seq(L"V-Input: Is memory seek, do not need real seek, m_rtStart = 100000000");
    ASSERT_NE(0u, noRealSeek);
    EXPECT_LT(noRealSeek, Seq(L"CBaseSplitterFilter::ClearSourceAbort, m_pCorvaneSource is NULL"));
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"V-Input: is memory seek, increase memory seek count"));

    // Both pins got the new segment; the trimmed queues play on.
    gateA.Open();
    gateV.Open();
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForSamples(3, HANG_GUARD_MS));
    ASSERT_EQ(S_OK, graph.recorders[1]->WaitForSamples(4, HANG_GUARD_MS));
    for (ITlRecordingSink *sink : {graph.recorders[0].Get(), graph.recorders[1].Get()}) {
        const std::vector<TlSinkEvent> segments = OfKind(Log(sink), TL_SINK_NEW_SEGMENT);
        ASSERT_EQ(2u, segments.size());
        EXPECT_EQ(10 * SECOND, segments[1].segmentStart);
    }
    auto starts = [](ITlRecordingSink *sink) {
        std::vector<REFERENCE_TIME> times;
        for (const TlSinkEvent &sample : Samples(sink))
            times.push_back(sample.start);
        return times;
    };
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, SECOND, 2 * SECOND}), starts(graph.recorders[0]));
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 0, SECOND, 2 * SECOND}), starts(graph.recorders[1]));
}

// The memory-seek flag holds every delivery thread back (DrainQueue waits
// while it is set) until the worker has trimmed every queue: a thread let go
// before would deliver the head of its queue, which the trimming was to drop.
// The audio pin is trimmed first; while the worker is in that trimming (at
// its log line, the audio queue locked) the video sink's gate opens and the
// test gives the video delivery thread time to deliver what it may. It may
// deliver nothing until its own queue starts at the key frame.
TEST_F(SplitterWorkerTest, MemorySeekKeepsEveryDeliveryThreadWaitingUntilAllQueuesAreTrimmed)
{
    SinkGate gateA(false);
    SinkGate gateV(false);
    std::atomic<bool> gatesHeld{false};
    std::atomic<LONG> pendingAtAudioTrim{-1};
    std::atomic<LONG> pendingAtVideoTrim{-1};
    std::promise<void> trimmed;
    TestStream stream;
    stream.duration = 100 * SECOND;
    stream.AddTrack(0, TestTrackKind::Audio).AddTrack(1, TestTrackKind::Video);
    Build(stream);
    struct StopFirst {
        SinkGate &a, &v;
        SplitterGraph &g;
        ~StopFirst()
        {
            LogCapture::Instance().SetLineHook(nullptr);
            a.Open();
            v.Open();
            g.Stop();
        }
    } stopFirst{gateA, gateV, graph};
    ASSERT_EQ(S_OK, gateA.Attach(graph.recorders[0]));
    ASSERT_EQ(S_OK, gateV.Attach(graph.recorders[1]));
    ASSERT_EQ(MEDIATYPE_Audio, splitter->OutputPin(0)->MajorType());
    ASSERT_EQ(MEDIATYPE_Video, splitter->OutputPin(1)->MajorType());
    splitter->m_rtSeekStart.store(10 * SECOND);

    splitter->SetRunHook([&](CTestSplitter &f) {
        if (f.RunCalls() == 1) {
            DeliverHeldAudioAndVideo(f, gateA, gateV, gatesHeld);
        } else if (f.RunCalls() == 2) {
            trimmed.set_value();
        }
        return true;
    });

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 1; }));
    ASSERT_TRUE(gatesHeld.load());

    ITlRecordingSink *videoSink = graph.recorders[1];
    LogCapture::Instance().SetLineHook([&](const std::wstring &line) {
        if (line.rfind(L"A-Input: DropToTimePosition, rtPosition", 0) == 0) {
            pendingAtAudioTrim = splitter->m_bMemorySeekPending.load();
            gateV.Open();
            // The held first sample goes; a second one would be a packet the
            // trimming drops. A fault shows within a few polls of DrainQueue.
            videoSink->WaitForSamples(2, 200);
        } else if (line.rfind(L"V-Input: DropToKeyFrame, rtKeyFrame", 0) == 0) {
            pendingAtVideoTrim = splitter->m_bMemorySeekPending.load();
        }
    });

    splitter->m_rtMemoryPosition.store(3 * SECOND);
    TakeOnMemorySeek();
    std::thread sender([this] { splitter->CallWorker(CMD_SEEK); });
    sender.join();
    splitter->m_evFlushDone.Set();
    ASSERT_EQ(std::future_status::ready, trimmed.get_future().wait_for(std::chrono::milliseconds(HANG_GUARD_MS)));
    LogCapture::Instance().SetLineHook(nullptr);

    EXPECT_EQ(1, pendingAtAudioTrim.load());
    EXPECT_EQ(1, pendingAtVideoTrim.load());
    gateA.Open();
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForSamples(3, HANG_GUARD_MS));
    ASSERT_EQ(S_OK, graph.recorders[1]->WaitForSamples(4, HANG_GUARD_MS));
    auto starts = [](ITlRecordingSink *sink) {
        std::vector<REFERENCE_TIME> times;
        for (const TlSinkEvent &sample : Samples(sink))
            times.push_back(sample.start);
        return times;
    };
    // The held sample of the first segment, then the trimmed queues rebased
    // on the key frame at 3 s.
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, SECOND, 2 * SECOND}), starts(graph.recorders[0]));
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 0, SECOND, 2 * SECOND}), starts(graph.recorders[1]));
}

// A command posted while the format reads is seen at the check before its
// next read: the read hook posts a seek in the third read of the first run
// and returns once the sender has posted it; that run reads nothing more.
TEST_F(SplitterWorkerTest, ACommandPostedDuringAReadIsSeenBeforeTheNextRead)
{
    constexpr size_t kPostingRead = 2;
    TestStream stream = AudioTracks(1);
    for (uint32_t i = 0; i < 8; ++i)
        stream.AddSequencedPacket(0, SECOND / 2 * i, SECOND / 2 * (i + 1), TEST_PACKET_SYNC, i, 64);
    Build(stream);

    std::promise<void> inRead;
    std::atomic<size_t> firstRunReads{0};
    std::atomic<bool> posted{false};
    splitter->SetReadHook([&](size_t read) {
        if (splitter->RunCalls() != 1)
            return;
        ++firstRunReads;
        if (read != kPostingRead)
            return;
        inRead.set_value();
        posted = WaitForSingleObject(splitter->GetRequestHandle(), HANG_GUARD_MS) == WAIT_OBJECT_0;
    });
    struct ClearHook {
        CTestSplitter *s;
        ~ClearHook() { s->SetReadHook(nullptr); }
    } clearHook{splitter};

    std::future<void> reading = inRead.get_future();
    std::atomic<DWORD> reply{static_cast<DWORD>(E_FAIL)};
    std::thread sender([&] {
        if (reading.wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready)
            reply = splitter->CallWorker(CMD_SEEK);
    });
    ASSERT_EQ(S_OK, graph.control->Run());
    // The reply comes in the next cycle, after the first run has returned.
    sender.join();
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(static_cast<DWORD>(S_OK), reply.load());
    EXPECT_EQ(kPostingRead + 1, firstRunReads.load());

    // The worker waits for the end of a flush that this test never began.
    splitter->m_evFlushDone.Set();
    ASSERT_EQ(S_OK, graph.Stop());
}

TEST_F(SplitterWorkerTest, HandsTheRequestEventToTheSyncReader)
{
    TestStream stream = AudioTracks(1);
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    CFakeReaderPin upstream(stream.Serialize(), true);
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
    ASSERT_EQ(S_OK, filter->Pause());
    ASSERT_TRUE(WaitUntil([&] { return filter->StartCalls() == 1; }));
    EXPECT_EQ(1, upstream.CancelEventCalls());
    EXPECT_EQ(filter->GetRequestHandle(), upstream.CancelEvent());
    ASSERT_EQ(S_OK, filter->Stop());
    ASSERT_EQ(S_OK, filter->m_pInputPin->Disconnect());
}

// ---- DeliverPacket ---------------------------------------------------------------

TEST_F(SplitterWorkerTest, DeliverPacketRoutesByTrackToConnectedActivePins)
{
    SplitterGraphOptions graphOptions;
    graphOptions.sinkCount = 1;  // track 1's pin stays unconnected
    Build(AudioTracks(2), {}, graphOptions);
    HookRecord record;
    splitter->SetRunHook([&record](CTestSplitter &f) {
        record.Deliver(f, NewPacket(0, 0, SECOND));
        record.Deliver(f, NewPacket(1, 0, SECOND));
        record.Deliver(f, NewPacket(9, 0, SECOND));
        // Out of the current segment: dropped, unless a memory seek is pending.
        std::vector<CBaseSplitterOutputPin *> active = f.m_ActivePins;
        f.m_ActivePins.clear();
        record.Deliver(f, NewPacket(0, SECOND, 2 * SECOND));
        f.m_bMemorySeekPending.store(1);
        record.Deliver(f, NewPacket(0, 2 * SECOND, 3 * SECOND));
        // Not for an unconnected pin: dropped before it moves the position.
        record.Deliver(f, NewPacket(1, 5 * SECOND, 6 * SECOND));
        f.m_bMemorySeekPending.store(0);
        f.m_ActivePins = active;
        record.Deliver(f, NewPacket(0, 3 * SECOND, 4 * SECOND));
        record.Deliver(f, nullptr);
        record.done.set_value();
        return true;
    });
    RunAndWait(record);
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));

    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_FALSE, S_FALSE, S_FALSE, S_OK, S_FALSE, S_OK, S_FALSE}), record.results);
    // Dropped packets do not move the current position.
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 0, 0, 0, 2 * SECOND, 2 * SECOND, 3 * SECOND, 3 * SECOND}),
              record.currents);
    std::vector<REFERENCE_TIME> starts;
    for (const TlSinkEvent &sample : Samples(graph.recorders[0]))
        starts.push_back(sample.start);
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 2 * SECOND, 3 * SECOND}), starts);
}

TEST_F(SplitterWorkerTest, DeliverPacketRebasesTimesOnTheSegmentStart)
{
    Build(AudioTracks(1));
    splitter->m_rtSeekStart.store(10 * SECOND);
    HookRecord record;
    splitter->SetRunHook([&record](CTestSplitter &f) {
        record.Deliver(f, NewPacket(0, 12 * SECOND, 12 * SECOND + SECOND / 2));
        // No time of its own: times kept, current position unchanged.
        record.Deliver(f, NewPacket(0, Packet::INVALID_TIME, Packet::INVALID_TIME));
        // Before the segment start: negative after rebasing.
        record.Deliver(f, NewPacket(0, 9 * SECOND, 9 * SECOND + SECOND / 2));
        record.done.set_value();
        return true;
    });
    RunAndWait(record);
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));

    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK}), record.results);
    EXPECT_EQ((std::vector<REFERENCE_TIME>{12 * SECOND, 12 * SECOND, 9 * SECOND}), record.currents);
    EXPECT_EQ(std::vector<REFERENCE_TIME>{10 * SECOND}, splitter->SeekTargets());
    const std::vector<TlSinkEvent> log = Log(graph.recorders[0]);
    const std::vector<TlSinkEvent> segments = OfKind(log, TL_SINK_NEW_SEGMENT);
    ASSERT_EQ(1u, segments.size());
    EXPECT_EQ(10 * SECOND, segments[0].segmentStart);
    const std::vector<TlSinkEvent> samples = OfKind(log, TL_SINK_SAMPLE);
    ASSERT_EQ(3u, samples.size());
    EXPECT_TRUE(samples[0].hasStart);
    EXPECT_EQ(2 * SECOND, samples[0].start);
    EXPECT_EQ(2 * SECOND + SECOND / 2, samples[0].stop);
    EXPECT_FALSE(samples[1].hasStart);
    EXPECT_EQ(-SECOND, samples[2].start);
    EXPECT_EQ(-SECOND / 2, samples[2].stop);
}

TEST_F(SplitterWorkerTest, StopPositionEndsTheLoopAfterTheCrossingPacket)
{
    const struct {
        const char *name;
        REFERENCE_TIME stop;
        std::vector<REFERENCE_TIME> starts;
        std::vector<HRESULT> results;
    } cases[] = {
        {"stop at 2 s", 2 * SECOND, {0, SECOND, 2 * SECOND, 25 * SECOND / 10, 3 * SECOND}, {S_OK, S_OK, S_OK, E_FAIL}},
        {"no stop", 0, {0, 1000 * SECOND}, {S_OK, S_OK}},
        {"negative stop is none", -SECOND, {0, 1000 * SECOND}, {S_OK, S_OK}},
        {"first packet beyond", SECOND / 2, {SECOND, 2 * SECOND}, {E_FAIL}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Instance().Clear();
        TestStream stream = AudioTracks(1);
        uint32_t sequence = 0;
        for (REFERENCE_TIME start : c.starts)
            stream.AddSequencedPacket(0, start, start + SECOND / 2, TEST_PACKET_SYNC, sequence++, 64);
        Build(stream);
        splitter->m_rtSeekStop.store(c.stop);
        ASSERT_EQ(S_OK, graph.control->Run());
        ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));

        std::vector<HRESULT> results;
        for (const TestDemuxEvent &event : splitter->Events(TestDemuxEvent::PACKET))
            results.push_back(event.result);
        EXPECT_EQ(c.results, results);
        // The crossing packet was queued and delivered.
        EXPECT_EQ(c.results.size(), Samples(graph.recorders[0]).size());
        const bool crossed = c.results.back() == E_FAIL;
        EXPECT_EQ(crossed ? 1u : 0u, LogCapture::Instance().Count(kStopCrossed));
        const std::vector<TlSinkEvent> segments = OfKind(Log(graph.recorders[0]), TL_SINK_NEW_SEGMENT);
        ASSERT_EQ(1u, segments.size());
        EXPECT_EQ(c.stop, segments[0].segmentStop);
        TearDown();
    }
}

TEST_F(SplitterWorkerTest, FirstPacketOfEachTrackPerRunIsDiscontinuous)
{
    Build(AudioTracks(2));
    HookRecord record;
    splitter->SetRunHook([&record](CTestSplitter &f) {
        const int call = ++record.calls;
        if (call == 1) {
            f.DeliverPacket(NewPacket(0, 0, SECOND));
            f.DeliverPacket(NewPacket(1, 0, SECOND));
            return false;  // called again: the marks start over
        }
        if (call == 2) {
            f.DeliverPacket(NewPacket(0, SECOND, 2 * SECOND));
            auto flagged = NewPacket(0, 2 * SECOND, 3 * SECOND);
            flagged->bDiscontinuity = TRUE;  // the format's own mark stays
            f.DeliverPacket(std::move(flagged));
            f.DeliverPacket(NewPacket(0, 3 * SECOND, 4 * SECOND));
            f.DeliverPacket(NewPacket(1, SECOND, 2 * SECOND));
            f.DeliverPacket(NewPacket(1, 2 * SECOND, 3 * SECOND));
            record.done.set_value();
            return true;
        }
        f.DeliverPacket(NewPacket(0, 0, SECOND));
        f.DeliverPacket(NewPacket(0, SECOND, 2 * SECOND));
        f.DeliverPacket(NewPacket(1, 0, SECOND));
        return true;
    });
    RunAndWait(record);
    for (ITlRecordingSink *sink : {graph.recorders[0].Get(), graph.recorders[1].Get()})
        ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));

    auto marks = [](ITlRecordingSink *sink) {
        std::vector<bool> flags;
        for (const TlSinkEvent &sample : Samples(sink))
            flags.push_back(sample.discontinuity);
        return flags;
    };
    EXPECT_EQ((std::vector<bool>{true, true, true, false}), marks(graph.recorders[0]));
    EXPECT_EQ((std::vector<bool>{true, true, false}), marks(graph.recorders[1]));

    // After a seek the first packet of each track is marked again.
    for (ITlRecordingSink *sink : {graph.recorders[0].Get(), graph.recorders[1].Get()})
        sink->ClearLog();
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, graph.Filter()->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    LONGLONG target = 0;
    ASSERT_EQ(S_OK, seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    for (ITlRecordingSink *sink : {graph.recorders[0].Get(), graph.recorders[1].Get()})
        ASSERT_EQ(S_OK, sink->WaitForEndOfStream(HANG_GUARD_MS));
    EXPECT_EQ((std::vector<bool>{true, false}), marks(graph.recorders[0]));
    EXPECT_EQ((std::vector<bool>{true}), marks(graph.recorders[1]));
    EXPECT_EQ(3, record.calls.load());
}

TEST_F(SplitterWorkerTest, FailedQueueingDropsOnlyThatPinFromTheSegment)
{
    Build(AudioTracks(2));
    // Taken here: the worker never takes the filter lock, and OutputPin does.
    CTestOutputPin *a = splitter->OutputPin(0);
    CTestOutputPin *b = splitter->OutputPin(1);
    HookRecord record;
    splitter->SetRunHook([&record, a, b](CTestSplitter &f) {
        // A delivery failure on pin A: B still takes part, so the loop goes on.
        a->m_hrDelivery.store(E_FAIL);
        record.DeliverCountingActive(f, NewPacket(0, 0, SECOND));
        record.DeliverCountingActive(f, NewPacket(0, SECOND, 2 * SECOND));
        // The last pin failing hands its result back.
        b->m_hrDelivery.store(VFW_E_WRONG_STATE);
        record.DeliverCountingActive(f, NewPacket(1, 0, SECOND));
        a->m_hrDelivery.store(S_OK);
        b->m_hrDelivery.store(S_OK);
        record.done.set_value();
        return true;
    });
    RunAndWait(record);
    EXPECT_EQ((std::vector<HRESULT>{S_OK, S_FALSE, VFW_E_WRONG_STATE}), record.results);
    EXPECT_EQ((std::vector<REFERENCE_TIME>{1, 1, 0}), record.currents);
}

// ---- the end-of-stream decision ---------------------------------------------------

TEST_F(SplitterWorkerTest, EndOfStreamDecisionFollowsTheHostCounts)
{
    const struct {
        const char *name;
        LONG enter, leave;
        REFERENCE_TIME start, stop, duration, current;
        LONG stopCalled;
        bool decision;
        bool fixEnd;
        const wchar_t *text;
    } cases[] = {
        {"buffering, half way", 1, 1, 0, 0, 100000000, 50000000, 0, false, true,
         L"Ignore EndOfStream: Start = 0, Stop = 0, Current = 5000, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"buffering, at 99 %", 1, 1, 0, 0, 100000000, 99000000, 0, true, true,
         L"Will EndOfStream: Start = 0, Stop = 0, Current = 9900, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"no enter count", 0, 1, 0, 0, 100000000, 50000000, 0, true, true,
         L"Will EndOfStream: Start = 0, Stop = 0, Current = 5000, nBufferEnterCount = 0, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"no leave count", 1, 0, 0, 0, 100000000, 50000000, 0, true, true,
         L"Will EndOfStream: Start = 0, Stop = 0, Current = 5000, nBufferEnterCount = 1, m_nBufferLeaveCount = 0, m_bStopCalled = 0"},
        {"stop called", 1, 1, 0, 0, 100000000, 50000000, 1, true, true,
         L"Will EndOfStream: Start = 0, Stop = 0, Current = 5000, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 1"},
        {"empty span", 1, 1, 50 * SECOND, 40 * SECOND, 100 * SECOND, 0, 0, true, false,
         L"Will EndOfStream: Start = 50000, Stop = 40000, Current = 0, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        // A segment that starts where it ends, the position still below it.
        {"a span of nothing", 1, 1, 30 * SECOND, 30 * SECOND, 100 * SECOND, 10 * SECOND, 0, true, false,
         L"Will EndOfStream: Start = 30000, Stop = 30000, Current = 10000, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"99 % of the span", 2, 3, 10 * SECOND, 20 * SECOND, 1000 * SECOND, 199 * SECOND / 10, 0, true, false,
         L"Will EndOfStream: Start = 10000, Stop = 20000, Current = 19900, nBufferEnterCount = 2, m_nBufferLeaveCount = 3, m_bStopCalled = 0"},
        {"short of 99 % of the span", 2, 3, 10 * SECOND, 20 * SECOND, 1000 * SECOND, 19890 * MS, 0, false, false,
         L"Ignore EndOfStream: Start = 10000, Stop = 20000, Current = 19890, nBufferEnterCount = 2, m_nBufferLeaveCount = 3, m_bStopCalled = 0"},
        {"99 % of the duration", 1, 1, 0, 100 * SECOND, 50 * SECOND, 495 * SECOND / 10, 0, true, false,
         L"Will EndOfStream: Start = 0, Stop = 100000, Current = 49500, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"short of 99 % of the duration", 1, 1, 0, 100 * SECOND, 50 * SECOND, 494 * SECOND / 10, 0, false, false,
         L"Ignore EndOfStream: Start = 0, Stop = 100000, Current = 49400, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"negative start", 1, 1, -SECOND, 0, 10 * SECOND, 5 * SECOND, 0, false, true,
         L"Ignore EndOfStream: Start = -1000, Stop = 0, Current = 5000, nBufferEnterCount = 1, m_nBufferLeaveCount = 1, m_bStopCalled = 0"},
        {"milliseconds beyond 32 bits", 0, 0, 0, 3000000 * SECOND, 0, 0, 0, true, false,
         L"Will EndOfStream: Start = 0, Stop = -1294967296, Current = 0, nBufferEnterCount = 0, m_nBufferLeaveCount = 0, m_bStopCalled = 0"},
    };
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Instance().Clear();
        filter->m_nBufferEnterCount.store(c.enter);
        filter->m_nBufferLeaveCount.store(c.leave);
        filter->m_rtStart.store(c.start);
        filter->m_rtStop.store(c.stop);
        filter->m_rtDuration.store(c.duration);
        filter->m_rtCurrent.store(c.current);
        filter->m_bStopCalled.store(c.stopCalled);
        EXPECT_EQ(c.decision ? TRUE : FALSE, filter->ShouldDeliverEndOfStream());
        std::vector<std::wstring> expected;
        if (c.fixEnd)
            expected.push_back(L"rtEnd is zero, fix to m_rtDuration");
        expected.push_back(c.text);
        EXPECT_EQ(expected, LogCapture::Instance().Texts());
    }
}

TEST_F(SplitterWorkerTest, IgnoredEndOfStreamLeavesThePinsWithout)
{
    TestStream stream = AudioTracks(1);
    stream.duration = 100 * SECOND;
    for (uint32_t i = 0; i < 3; ++i)
        stream.AddSequencedPacket(0, SECOND * i, SECOND * (i + 1), TEST_PACKET_SYNC, i, 64);
    Build(stream);
    splitter->m_nBufferEnterCount.store(1);
    splitter->m_nBufferLeaveCount.store(1);
    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(WaitUntil([&] { return !splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).empty(); }));
    EXPECT_EQ(1u, LogCapture::Instance().Count(
                      L"Ignore EndOfStream: Start = 0, Stop = 0, Current = 2000, nBufferEnterCount = 1, "
                      L"m_nBufferLeaveCount = 1, m_bStopCalled = 0"));

    // A command without a flush starts a second pass over the same packets;
    // a marker queued by the first pass would reach the sink before them.
    std::thread sender([this] { splitter->CallWorker(CMD_SEEK); });
    sender.join();
    splitter->m_evFlushDone.Set();
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForSamples(6, HANG_GUARD_MS));
    ASSERT_TRUE(WaitUntil([&] { return splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION).size() == 2; }));
    for (const TestDemuxEvent &decision : splitter->Events(TestDemuxEvent::END_OF_STREAM_DECISION))
        EXPECT_EQ(0, decision.result);
    EXPECT_EQ(0u, CountKind(Log(graph.recorders[0]), TL_SINK_END_OF_STREAM));
}

TEST_F(SplitterWorkerTest, PendingCommandStopsTheEndOfStreamQueueingBeforeTheNextPin)
{
    // Two audio pins whose sinks each hold their first sample at a gate. The
    // run hook queues 100 more packets of 30000 bytes on each pin, so the
    // pins are full and the totals above 5 MiB: the first pin's end of stream
    // waits in its queueing until that pin drains. The first pin is put into
    // the buffering state at the end of the run, so the worker logs when it
    // has passed the command check for that pin.
    SinkGate gateA(false);
    SinkGate gateB(false);
    TestStream stream;
    stream.AddTrack(0, TestTrackKind::Audio, 30000).AddTrack(1, TestTrackKind::Audio, 30000);
    Build(stream);
    ASSERT_EQ(S_OK, gateA.Attach(graph.recorders[0]));
    ASSERT_EQ(S_OK, gateB.Attach(graph.recorders[1]));
    CTestOutputPin *a = splitter->OutputPin(0);
    CTestOutputPin *b = splitter->OutputPin(1);
    constexpr int kQueued = 100;
    std::atomic<bool> gatesHeld{false};
    splitter->SetRunHook([&](CTestSplitter &f) {
        if (f.RunCalls() > 1)
            return true;
        f.DeliverPacket(NewPacket(0, 0, SECOND / 10, 30000));
        f.DeliverPacket(NewPacket(1, 0, SECOND / 10, 30000));
        gatesHeld = WaitUntil([&] { return gateA.Waiting() == 1 && gateB.Waiting() == 1; });
        for (int i = 1; i <= kQueued; ++i) {
            f.DeliverPacket(NewPacket(0, SECOND / 10 * i, SECOND / 10 * (i + 1), 30000));
            f.DeliverPacket(NewPacket(1, SECOND / 10 * i, SECOND / 10 * (i + 1), 30000));
        }
        a->StartBuffer();
        return true;
    });

    ASSERT_EQ(S_OK, graph.control->Run());
    ASSERT_TRUE(LogCapture::Instance().WaitFor(L"Buffer: QueueEndOfStream, Need stop buffer.", 1, HANG_GUARD_MS));
    ASSERT_TRUE(gatesHeld.load());
    EXPECT_EQ(kQueued, a->QueueCount());
    EXPECT_EQ(0, a->QueuedMarkers());

    // A command without a flush arrives while the worker waits on pin A.
    std::thread sender([this] { splitter->CallWorker(CMD_SEEK); });
    ASSERT_TRUE(WaitUntil([&] { return splitter->CheckRequest(nullptr) != FALSE; }));
    gateA.Open();
    sender.join();  // the worker has left the end-of-stream step and replied in its next cycle
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    EXPECT_EQ(static_cast<size_t>(kQueued + 1), Samples(graph.recorders[0]).size());
    EXPECT_EQ(0, b->QueuedMarkers());
    EXPECT_EQ(kQueued, b->QueueCount());
    EXPECT_EQ(0u, CountKind(Log(graph.recorders[1]), TL_SINK_END_OF_STREAM));
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Buffer: QueueEndOfStream, Need stop buffer."));

    // The worker waits for the end of a flush that this test never began.
    gateB.Open();
    splitter->m_evFlushDone.Set();
    ASSERT_EQ(S_OK, graph.control->Stop());
}

// ---- the queue-pressure queries -------------------------------------------------------

class QueuePressureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        filter = CTestSplitter::Create();
        audio = AddPin(0, TestTrackKind::Audio);
        video = AddPin(1, TestTrackKind::Video);
        subtitle = AddPin(2, TestTrackKind::Subtitle);
    }

    CTestOutputPin *AddPin(DWORD track, TestTrackKind kind)
    {
        TestTrack description;
        description.number = track;
        description.kind = kind;
        HRESULT hr = S_OK;
        auto pin = std::make_unique<CTestOutputPin>(std::vector<CMediaType>{TestTrackMediaType(description)}, L"Pin",
                                                    filter, filter, &hr, 1);
        CTestOutputPin *raw = pin.get();
        EXPECT_EQ(S_OK, filter->RegisterOutputPin(track, std::move(pin)));
        return raw;
    }

    static void Fill(CTestOutputPin *pin, int packets, size_t bytes)
    {
        pin->ClearQueue();
        for (int i = 0; i < packets; ++i)
            pin->m_PacketQueue.Push(NewPacket(0, i, i + 1, bytes));
    }

    void Activate(std::initializer_list<CTestOutputPin *> pins)
    {
        filter->m_ActivePins.assign(pins.begin(), pins.end());
    }

    CComPtr<CTestSplitter> filter;
    CTestOutputPin *audio = nullptr;
    CTestOutputPin *video = nullptr;
    CTestOutputPin *subtitle = nullptr;
};

TEST_F(QueuePressureTest, AnyPinDryByCountsSizesAndTotals)
{
    const struct {
        const char *name;
        int audioPackets;
        size_t audioBytes;
        int videoPackets;
        size_t videoBytes;
        int subtitlePackets;
        size_t subtitleBytes;
        bool dry;
    } cases[] = {
        {"a pin below 100 packets", 99, 4000, 200, 4000, 0, 0, true},
        {"a pin below 256 KiB", 100, 2000, 200, 4000, 0, 0, true},
        {"both full, totals low", 100, 3000, 100, 3000, 0, 0, true},
        {"totals at 5 MiB", 100, 30000, 100, 30000, 0, 0, false},
        {"totals at 10000 packets", 5000, 60, 5000, 60, 0, 0, false},
        {"an empty sparse pin is not tested", 100, 30000, 100, 30000, 0, 0, false},
        {"a sparse pin's bytes count", 100, 24000, 100, 24000, 10, 50000, false},
        {"without them the totals ask for more", 100, 24000, 100, 24000, 0, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fill(audio, c.audioPackets, c.audioBytes);
        Fill(video, c.videoPackets, c.videoBytes);
        Fill(subtitle, c.subtitlePackets, c.subtitleBytes);
        Activate({audio, video, subtitle});
        EXPECT_EQ(c.dry, filter->IsAnyPinDry());
    }
    Activate({});
    EXPECT_TRUE(filter->IsAnyPinDry());
}

TEST_F(QueuePressureTest, StarvingPinLowersThePriorityAndFullTotalsRestoreIt)
{
    Activate({audio, video});
    // Drying but not starving: the priority stays.
    Fill(audio, 50, 4000);
    Fill(video, 200, 4000);
    EXPECT_TRUE(filter->IsAnyPinDry());
    EXPECT_EQ(0, filter->m_nDeliveryPriority.load());
    // Starving by count, then by size.
    Fill(audio, 32, 100000);
    EXPECT_TRUE(filter->IsAnyPinDry());
    EXPECT_EQ(-1, filter->m_nDeliveryPriority.load());
    filter->m_nDeliveryPriority.store(0);
    Fill(audio, 500, 100);
    EXPECT_TRUE(filter->IsAnyPinDry());
    EXPECT_EQ(-1, filter->m_nDeliveryPriority.load());
    // Full pins with totals at or below the restore line keep it low ...
    Fill(audio, 100, 17000);
    Fill(video, 100, 17000);
    EXPECT_TRUE(filter->IsAnyPinDry());
    EXPECT_EQ(-1, filter->m_nDeliveryPriority.load());
    // ... above it (3,495,253 bytes) bring it back.
    Fill(audio, 100, 17500);
    Fill(video, 100, 17500);
    EXPECT_TRUE(filter->IsAnyPinDry());
    EXPECT_EQ(0, filter->m_nDeliveryPriority.load());
    // By packets (more than 6666).
    filter->m_nDeliveryPriority.store(-1);
    Fill(audio, 3334, 100);
    Fill(video, 3333, 100);
    EXPECT_TRUE(filter->IsAnyPinDry());
    EXPECT_EQ(0, filter->m_nDeliveryPriority.load());
}

TEST_F(QueuePressureTest, AnyPinHungryBelowTenPacketsLeavingSparsePinsOut)
{
    Activate({audio, video, subtitle});
    Fill(audio, 10, 10);
    Fill(video, 10, 10);
    Fill(subtitle, 0, 0);
    EXPECT_FALSE(filter->IsAnyPinHungry());
    Fill(video, 9, 10);
    EXPECT_TRUE(filter->IsAnyPinHungry());
    // Only the active pins count.
    Activate({audio, subtitle});
    EXPECT_FALSE(filter->IsAnyPinHungry());
}

TEST_F(QueuePressureTest, OutOfSyncWhenTheLastAudioLeadsTheLastVideoByMoreThanThreeSeconds)
{
    CTestOutputPin *audio2 = AddPin(3, TestTrackKind::Audio);
    const struct {
        const char *name;
        std::vector<CTestOutputPin *> active;
        REFERENCE_TIME audioTime, videoTime, audio2Time;
        bool outOfSync;
    } cases[] = {
        {"4 s ahead", {audio, video}, 5 * SECOND, SECOND, 0, true},
        {"exactly 3 s", {audio, video}, 4 * SECOND, SECOND, 0, false},
        {"no video pin", {audio}, 4 * SECOND, 0, 0, true},
        {"video ahead", {audio, video}, SECOND, 9 * SECOND, 0, false},
        {"the last audio pin met", {audio, audio2}, 10 * SECOND, 0, SECOND, false},
        {"the last audio pin met, ahead", {audio2, audio}, 10 * SECOND, 0, SECOND, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audio->m_rtLastDelivered.store(c.audioTime);
        video->m_rtLastDelivered.store(c.videoTime);
        audio2->m_rtLastDelivered.store(c.audio2Time);
        subtitle->m_rtLastDelivered.store(100 * SECOND);
        filter->m_ActivePins.assign(c.active.begin(), c.active.end());
        EXPECT_EQ(c.outOfSync, filter->IsOutOfSync());
    }
}

}  // namespace
