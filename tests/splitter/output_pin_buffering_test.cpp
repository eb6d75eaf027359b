// The buffering engine on the video output pin: buffering by starvation and
// its end after the leave count, nothing delivered meanwhile, no starvation
// after the end of stream, the buffered time (host parameter 104) kept by
// the buffering pin alone, the part buffer, the host counts at 0, an
// audio-only filter, the seek-buffer requests with their thread, and the
// buffering events (36888) in the graph.
#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/log_capture.h"
#include "tests/splitter/output_pin_harness.h"
#include "tests/splitter/splitter_core_helpers.h"

using namespace pin_test;

namespace {

using Events = std::vector<std::pair<LONG, LONG>>;

// How long a test lets the delivery thread run its passes (one a
// millisecond) where it must do nothing: a hundred chances to do wrong.
constexpr DWORD HELD_BACK_MS = 100;

Events Prefix(const Events &events, size_t n)
{
    return Events(events.begin(), events.begin() + std::min(n, events.size()));
}

// The lines appear in this order (others may come between).
bool InOrder(const std::vector<std::wstring> &lines)
{
    uint64_t last = 0;
    const std::vector<CapturedLine> all = LogCapture::Instance().Lines();
    size_t at = 0;
    for (const CapturedLine &line : all) {
        if (at < lines.size() && line.text == lines[at] && line.sequence > last) {
            last = line.sequence;
            ++at;
        }
    }
    return at == lines.size();
}

class BufferingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        ASSERT_TRUE(graph.Init());
    }

    CHarnessPin *AddConnectedPin(DWORD track, const CMediaType &type, LPCWSTR name)
    {
        CHarnessPin *pin = graph.AddPin(track, {type}, 1, name);
        if (!pin)
            return nullptr;
        return SUCCEEDED(graph.AddSink(pin, type, L"Sink", sink, recorder)) ? pin : nullptr;
    }

    void SetCounts(LONG enter, LONG leave)
    {
        graph.splitter->m_nBufferEnterCount.store(enter);
        graph.splitter->m_nBufferLeaveCount.store(leave);
    }

    PinGraph graph;
    CComPtr<IBaseFilter> sink;
    CComPtr<ITlRecordingSink> recorder;
};

TEST_F(BufferingTest, StarvationStartsBufferingAndTheLeaveCountEndsIt)
{
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), video);
    SetCounts(3, 5);
    LogCapture::Instance().Clear();
    ASSERT_EQ(graph.control->Pause(), S_OK);

    // Three empty passes are waited out; the fourth starts the buffering.
    Events events = graph.WaitBufferingEvents(1, WAIT_MS);
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(LONG(1), LONG(0)));
    EXPECT_TRUE(video->IsBuffering());
    EXPECT_TRUE(InOrder({L"Buffer: Wait 1", L"Buffer: Wait 2", L"Buffer: Wait 3", L"StartBuffer: Start the buffer"}));

    // Four packets stay below the leave count. The pin goes on buffering
    // and the delivery thread, free to run its passes (one a millisecond),
    // may deliver none of them: once a pass begun after the last of them
    // has run to its end, none has reached the sink and all are queued.
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(video->EnqueuePacket(MakePacket(i * 100 * MS, (i * 100 + 40) * MS, 64)), S_OK);
    ASSERT_EQ(Prefix(graph.WaitBufferingEvents(5, WAIT_MS), 5), (Events{{1, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}}));
    const uint32_t queuedAt = video->m_nDeliveryPasses.load();
    ASSERT_TRUE(core_test::WaitUntil([&] { return video->m_nDeliveryPasses.load() >= queuedAt + 2; }));
    TlSinkCounters counters;
    ASSERT_EQ(recorder->GetCounters(&counters), S_OK);
    EXPECT_EQ(counters.samples, 0u);
    EXPECT_EQ(video->Queue().GetCount(), 4);
    EXPECT_NE(recorder->WaitForSamples(1, HELD_BACK_MS), S_OK);
    EXPECT_TRUE(video->IsBuffering());
    ASSERT_EQ(video->EnqueuePacket(MakePacket(500 * MS, 540 * MS, 64)), S_OK);
    events = graph.WaitBufferingEvents(7, WAIT_MS);
    EXPECT_EQ(Prefix(events, 7), (Events{{1, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {3, 0}}));
    EXPECT_TRUE(InOrder({L"DoBuffer: Buffer packet 1", L"DoBuffer: Buffer packet 5", L"StopBuffer: Stop the buffer"}));
    EXPECT_FALSE(LogCapture::Instance().Contains(L"StopBuffer: Is part buffer"));
    EXPECT_EQ(LogCapture::Instance().Count(L"Buffer: Wait 4"), 0u);
    // The host's buffered time: the last packet queued, in ms.
    EXPECT_EQ(graph.splitter->m_nBufferedTime.load(), 500);

    // Nothing was delivered while buffering. (The fifth packet is queued
    // after the stop, and a new starvation may hold it.)
    ASSERT_EQ(recorder->WaitForSamples(4, WAIT_MS), S_OK);
    const uint64_t stopped = LogCapture::Instance().FirstSequence(L"StopBuffer: Stop the buffer");
    for (const CapturedLine &line : LogCapture::Instance().WithPrefix(L"V-I: "))
        EXPECT_GT(line.sequence, stopped) << std::string(line.text.begin(), line.text.end());
}

// Empty passes count in a row: a delivery starts the count again, so short
// gaps between deliveries never add up to starvation. Whenever the count
// reaches 2 (of an enter count of 3), the delivery thread itself is handed a
// packet (at its "Buffer: Wait 2" line); after the last round the counts go
// to 0, so the gaps that follow count for nothing.
TEST_F(BufferingTest, GapsBetweenDeliveriesDoNotAddUp)
{
    constexpr int ROUNDS = 20;
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), video);
    std::atomic<int> rounds{0};
    LogCapture::Instance().SetLineHook([&](const std::wstring &line) {
        if (line != L"Buffer: Wait 2")
            return;
        const int round = ++rounds;
        if (round <= ROUNDS)
            video->Push(MakePacket(round * 100 * MS, (round * 100 + 40) * MS, 64));
        else
            SetCounts(0, 0);
    });
    struct Unhook {
        ~Unhook() { LogCapture::Instance().SetLineHook(nullptr); }
    } unhook;
    SetCounts(3, 5);
    LogCapture::Instance().Clear();
    ASSERT_EQ(graph.control->Pause(), S_OK);

    ASSERT_EQ(recorder->WaitForSamples(ROUNDS, WAIT_MS), S_OK);
    ASSERT_TRUE(core_test::WaitUntil([&] { return rounds.load() > ROUNDS; }));
    EXPECT_TRUE(graph.WaitBufferingEvents(1, HELD_BACK_MS).empty());
    EXPECT_FALSE(video->IsBuffering());
    EXPECT_EQ(LogCapture::Instance().Count(L"Buffer: Wait 3"), 0u);
    EXPECT_EQ(LogCapture::Instance().CountPrefix(L"StartBuffer"), 0u);
}

TEST_F(BufferingTest, PartBufferSkipsTheNextStartOnce)
{
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    SetCounts(3, 5);
    LogCapture::Instance().Clear();
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_EQ(graph.WaitBufferingEvents(1, WAIT_MS).size(), 1u);

    ASSERT_EQ(video->EnqueuePacket(MakePacket(0, MS, 64)), S_OK);
    ASSERT_EQ(video->EnqueuePacket(MakePacket(MS, 2 * MS, 64)), S_OK);
    // As the worker does before the end of stream. The delivery thread is
    // held (as during a memory seek) from its first pass after the stop on,
    // so that no new starvation start changes the state before it is read.
    graph.splitter->m_bMemorySeekPending.store(1);
    video->StopBuffer();
    EXPECT_FALSE(video->IsBuffering());
    EXPECT_EQ(video->m_bPartBuffer.load(), 1);
    EXPECT_EQ(video->m_nBufferedPackets.load(), 0);
    graph.splitter->m_bMemorySeekPending.store(0);

    const Events events = graph.WaitBufferingEvents(5, WAIT_MS);
    EXPECT_EQ(Prefix(events, 5), (Events{{1, 0}, {2, 1}, {2, 2}, {3, 0}, {1, 0}}));
    EXPECT_TRUE(InOrder({L"StopBuffer: Stop the buffer", L"StopBuffer: Is part buffer",
                         L"StartBuffer: After part buffer, not start buffer", L"StartBuffer: Start the buffer"}));
    EXPECT_EQ(LogCapture::Instance().Count(L"StartBuffer: After part buffer, not start buffer"), 1u);
    EXPECT_EQ(video->m_bPartBuffer.load(), 0);
}

// The end-of-stream flag tells whether the last entry delivered was the end
// of stream: any later delivery clears it, so starvation counts again.
TEST_F(BufferingTest, OnlyTheLastDeliveryBeingTheEndOfStreamHoldsStarvationOff)
{
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), video);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    ASSERT_EQ(video->QueueEndOfStream(), S_OK);
    ASSERT_EQ(recorder->WaitForEndOfStream(WAIT_MS), S_OK);
    EXPECT_EQ(video->m_bEndOfStream.load(), 1);

    // A seek's flush and new segment, then a packet.
    EXPECT_EQ(video->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(video->DeliverEndFlush(), S_OK);
    EXPECT_EQ(video->DeliverNewSegment(0, 0, 1.0), S_OK);
    ASSERT_EQ(video->EnqueuePacket(MakePacket(0, MS, 64)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(1, WAIT_MS), S_OK);
    EXPECT_EQ(video->m_bEndOfStream.load(), 0);

    LogCapture::Instance().Clear();
    SetCounts(3, 5);
    const Events events = graph.WaitBufferingEvents(1, WAIT_MS);
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0], std::make_pair(LONG(1), LONG(0)));
    EXPECT_TRUE(InOrder({L"Buffer: Wait 1", L"Buffer: Wait 3", L"StartBuffer: Start the buffer"}));
}

// Once the end of stream is the last thing delivered, empty passes are no
// starvation: the stream is over, and a buffering event would tell the host
// it waits for data that cannot come.
TEST_F(BufferingTest, NoStarvationBufferingAfterTheEndOfStream)
{
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), video);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_EQ(video->EnqueuePacket(MakePacket(0, MS, 64)), S_OK);
    ASSERT_EQ(video->QueueEndOfStream(), S_OK);
    ASSERT_EQ(recorder->WaitForEndOfStream(WAIT_MS), S_OK);
    ASSERT_EQ(video->m_bEndOfStream.load(), 1);

    LogCapture::Instance().Clear();
    SetCounts(3, 5);
    EXPECT_TRUE(graph.WaitBufferingEvents(1, HELD_BACK_MS).empty());
    EXPECT_FALSE(video->IsBuffering());
    EXPECT_EQ(LogCapture::Instance().CountPrefix(L"Buffer: Wait"), 0u);
    EXPECT_EQ(LogCapture::Instance().CountPrefix(L"StartBuffer"), 0u);
}

// Host parameter 104 is the buffering pin's last queued time: packets of
// any other pin leave it alone, and a filter without a buffering pin keeps
// it at 0.
TEST_F(BufferingTest, OnlyTheBufferingPinSetsTheBufferedTime)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), nullptr);
    CComPtr<ICorvaneParam> param;
    ASSERT_EQ(graph.splitterRef->QueryInterface(IID_ICorvaneParam, param.ppv()), S_OK);
    auto bufferedTime = [&param] {
        LONG value = -1;
        EXPECT_EQ(param->GetParam(104, &value), 1);
        return value;
    };
    ASSERT_EQ(graph.control->Pause(), S_OK);
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(audio->EnqueuePacket(MakePacket(i * 100 * MS, (i * 100 + 40) * MS, 64)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(3, WAIT_MS), S_OK);
    EXPECT_EQ(bufferedTime(), 0);
    ASSERT_EQ(graph.control->Stop(), S_OK);

    // With a video pin beside it, only the video pin's packets count.
    const CMediaType type = VideoType();
    CHarnessPin *video = graph.AddPin(1, {type}, 1, L"Video");
    ASSERT_NE(video, nullptr);
    CComPtr<IBaseFilter> videoSink;
    CComPtr<ITlRecordingSink> videoRecorder;
    ASSERT_EQ(graph.AddSink(video, type, L"Video sink", videoSink, videoRecorder), S_OK);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), video);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_EQ(video->EnqueuePacket(MakePacket(200 * MS, 240 * MS, 64)), S_OK);
    ASSERT_EQ(videoRecorder->WaitForSamples(1, WAIT_MS), S_OK);
    EXPECT_EQ(bufferedTime(), 200);
    ASSERT_EQ(audio->EnqueuePacket(MakePacket(700 * MS, 740 * MS, 64)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(4, WAIT_MS), S_OK);
    EXPECT_EQ(bufferedTime(), 200);
}

TEST_F(BufferingTest, EitherCountAtZeroNeverBuffers)
{
    const std::vector<std::pair<LONG, LONG>> counts = {{0, 5}, {3, 0}, {0, 0}};
    for (const auto &c : counts) {
        SCOPED_TRACE(testing::Message() << c.first << "/" << c.second);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        const CMediaType type = VideoType();
        CHarnessPin *video = local.AddPin(0, {type});
        CComPtr<IBaseFilter> localSink;
        CComPtr<ITlRecordingSink> localRecorder;
        ASSERT_EQ(local.AddSink(video, type, L"Sink", localSink, localRecorder), S_OK);
        local.splitter->m_nBufferEnterCount.store(c.first);
        local.splitter->m_nBufferLeaveCount.store(c.second);
        LogCapture::Instance().Clear();
        ASSERT_EQ(local.control->Pause(), S_OK);

        ASSERT_EQ(video->EnqueuePacket(MakePacket(0, MS, 64)), S_OK);
        ASSERT_EQ(localRecorder->WaitForSamples(1, WAIT_MS), S_OK);
        // Many empty passes go by.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_FALSE(video->IsBuffering());
        EXPECT_TRUE(local.TakeBufferingEvents().empty());
        EXPECT_EQ(LogCapture::Instance().CountPrefix(L"Buffer: Wait"), 0u);
        EXPECT_EQ(LogCapture::Instance().CountPrefix(L"StartBuffer"), 0u);
    }
}

TEST_F(BufferingTest, AudioOnlyFilterNeverNotifies)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(graph.splitter->m_pBufferPin.load(), nullptr);
    SetCounts(3, 5);
    LogCapture::Instance().Clear();
    ASSERT_EQ(graph.control->Pause(), S_OK);

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(audio->EnqueuePacket(MakePacket(i * MS, (i + 1) * MS, 64)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(3, WAIT_MS), S_OK);
    // A seek through the filter: no buffering pin to reset or ask.
    LONGLONG target = 2 * SECOND;
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(graph.splitterRef->QueryInterface(IID_IMediaSeeking, seeking.ppv()), S_OK);
    EXPECT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(audio->EnqueuePacket(MakePacket(0, MS, 64)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(4, WAIT_MS), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));

    EXPECT_TRUE(graph.TakeBufferingEvents().empty());
    EXPECT_FALSE(audio->IsBuffering());
    EXPECT_EQ(LogCapture::Instance().CountPrefix(L"Buffer: Wait"), 0u);
    EXPECT_EQ(LogCapture::Instance().Count(L"Post a SeekBufferRequest!"), 0u);
}

TEST_F(BufferingTest, StartAndStopOnlyChangeWhatIsThere)
{
    CHarnessPin *video = graph.AddPin(0, {VideoType()});
    ASSERT_NE(video, nullptr);
    SetCounts(1, 5);
    LogCapture::Instance().Clear();

    video->StopBuffer();  // not buffering: nothing
    video->DoBuffer();    // not buffering, no request: nothing
    video->ResetBufferCount();
    EXPECT_TRUE(graph.TakeBufferingEvents().empty());
    EXPECT_EQ(LogCapture::Instance().Size(), 0u);

    video->StartBuffer();
    video->StartBuffer();  // already buffering: nothing
    EXPECT_TRUE(video->IsBuffering());
    EXPECT_EQ(LogCapture::Instance().Count(L"StartBuffer: Start the buffer"), 1u);

    video->DoBuffer();
    video->DoBuffer();
    EXPECT_EQ(video->m_nBufferedPackets.load(), 2);
    video->ResetBufferCount();
    EXPECT_EQ(video->m_nBufferedPackets.load(), 0);
    EXPECT_EQ(video->m_nEmptyPasses.load(), 0);
    EXPECT_TRUE(video->IsBuffering());
    EXPECT_TRUE(LogCapture::Instance().Contains(L"ResetBufferCount: Notify buffer packet 0"));

    EXPECT_EQ(graph.TakeBufferingEvents(), (Events{{1, 0}, {2, 1}, {2, 2}, {2, 0}}));
}

TEST_F(BufferingTest, TwoSeekBufferRequestsWithinTheDelay)
{
    CHarnessPin *video = graph.AddPin(0, {VideoType()});
    ASSERT_NE(video, nullptr);
    graph.splitter->m_bDemuxing.store(1);
    graph.splitter->m_nSeekBufferDelay.store(600000);
    LogCapture::Instance().Clear();

    video->PostSeekBufferRequest();
    ASSERT_TRUE(LogCapture::Instance().WaitFor(L"Delay 600000 ms by SeekBufferRequest", 1, WAIT_MS));
    // The second request cuts the first delay short and gets a delay of its own.
    graph.splitter->m_nSeekBufferDelay.store(40);
    video->PostSeekBufferRequest();
    ASSERT_TRUE(LogCapture::Instance().WaitFor(L"SeekBufferThreadProc: Start the buffer", 1, WAIT_MS));
    EXPECT_TRUE(video->IsBuffering());
    EXPECT_EQ(video->m_bSeekBufferRequest.load(), 0);

    EXPECT_TRUE(InOrder({
        L"Post a SeekBufferRequest!",
        L"No SeekBuffer thread, create it!",
        L"CreateSeekBufferThread",
        L"SeekBufferThreadProc begin",
        L"Received a SeekBufferRequest!",
        L"Delay 600000 ms by SeekBufferRequest",
        L"Post a SeekBufferRequest!",
        L"Have a old SeekBufferRequest, abort it.",
        L"SeekBufferThreadProc delay end by abort, do nothing",
        L"Received a SeekBufferRequest!",
        L"Delay 40 ms by SeekBufferRequest",
        L"SeekBufferThreadProc delay end, SeekBufferRequest exists, clean request and notify "
        L"ECTYPE_SEEKBUFFERSTART!",
        L"SeekBufferThreadProc: Start the buffer",
    }));
    // One thread for both requests.
    EXPECT_EQ(LogCapture::Instance().Count(L"No SeekBuffer thread, create it!"), 1u);
    EXPECT_EQ(graph.WaitBufferingEvents(1, WAIT_MS), (Events{{10, 0}}));

    // The pin's end stops the thread.
    graph.Destroy();
    EXPECT_TRUE(InOrder({L"StopSeekBufferThread begin", L"SeekBufferThreadProc end", L"StopSeekBufferThread end"}));
}

TEST_F(BufferingTest, SeekBufferRequestStopsABufferingPinThenStartsAgain)
{
    struct Case {
        const char *name;
        bool demuxing;
        Events events;
    };
    const std::vector<Case> cases = {
        {"demuxing", true, {{1, 0}, {11, 0}, {10, 0}}},
        {"not demuxing", false, {{1, 0}, {11, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        CHarnessPin *video = local.AddPin(0, {VideoType()});
        local.splitter->m_bDemuxing.store(c.demuxing ? 1 : 0);
        local.splitter->m_nSeekBufferDelay.store(30);
        LogCapture::Instance().Clear();

        video->StartBuffer();
        video->PostSeekBufferRequest();
        ASSERT_TRUE(LogCapture::Instance().WaitFor(
            L"SeekBufferThreadProc delay end, SeekBufferRequest exists, clean request and notify "
            L"ECTYPE_SEEKBUFFERSTART!",
            1, WAIT_MS));
        if (c.demuxing) {
            ASSERT_TRUE(LogCapture::Instance().WaitFor(L"SeekBufferThreadProc: Start the buffer", 1, WAIT_MS));
        }
        EXPECT_TRUE(LogCapture::Instance().Contains(L"Stop buffer by SeekBufferRequest!"));
        EXPECT_EQ(video->IsBuffering(), c.demuxing);
        EXPECT_EQ(LogCapture::Instance().Contains(L"SeekBufferThreadProc: Start the buffer"), c.demuxing);
        EXPECT_EQ(local.WaitBufferingEvents(c.events.size(), WAIT_MS), c.events);
    }
}

TEST_F(BufferingTest, QueueingOrStoppingCancelsAPendingRequest)
{
    struct Case {
        const char *name;
        bool buffering;  // StopBuffer cancels it; otherwise DoBuffer does
        std::wstring cancel;
    };
    const std::vector<Case> cases = {
        {"a packet queued while not buffering", false, L"DoBuffer: but not in buffering, cancel SeekBufferRequest"},
        {"the buffering stopped", true, L"StopBuffer: cancel SeekBufferRequest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        CHarnessPin *video = local.AddPin(0, {VideoType()});
        local.splitter->m_bDemuxing.store(1);
        local.splitter->m_nSeekBufferDelay.store(600000);
        local.splitter->m_nBufferLeaveCount.store(5);
        LogCapture::Instance().Clear();

        video->PostSeekBufferRequest();
        ASSERT_TRUE(LogCapture::Instance().WaitFor(L"Delay 600000 ms by SeekBufferRequest", 1, WAIT_MS));
        if (c.buffering) {
            video->StartBuffer();
            video->StopBuffer();
        } else {
            video->DoBuffer();
        }
        EXPECT_TRUE(LogCapture::Instance().Contains(c.cancel));
        ASSERT_TRUE(
            LogCapture::Instance().WaitFor(L"SeekBufferThreadProc delay end, SeekBufferRequest canceled, do nothing.",
                                           1, WAIT_MS));
        EXPECT_FALSE(video->IsBuffering());
        EXPECT_FALSE(LogCapture::Instance().Contains(L"SeekBufferThreadProc: Start the buffer"));
    }
}

TEST_F(BufferingTest, SeekOnAFilterWithAVideoPinResetsAndRequests)
{
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    SetCounts(1000000, 5);
    graph.splitter->m_nSeekBufferDelay.store(600000);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    video->StartBuffer();
    video->DoBuffer();
    LogCapture::Instance().Clear();

    LONGLONG target = SECOND;
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(graph.splitterRef->QueryInterface(IID_IMediaSeeking, seeking.ppv()), S_OK);
    EXPECT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    EXPECT_TRUE(InOrder({L"ResetBufferCount: Notify buffer packet 0", L"Post a SeekBufferRequest!"}));
    ASSERT_TRUE(LogCapture::Instance().WaitFor(L"Stop buffer by SeekBufferRequest!", 1, WAIT_MS));
    const Events events = graph.WaitBufferingEvents(4, WAIT_MS);
    EXPECT_EQ(Prefix(events, 4), (Events{{1, 0}, {2, 1}, {2, 0}, {11, 0}}));
}

}  // namespace
