// EnqueuePacket's pacing: the worker waits while this pin's queue is over
// 150 MiB (600 MiB when a pin is hungry and audio runs ahead of video, no
// cap while the buffering pin buffers) and while no pin asks for data (the
// filter's dry test, the buffering pin's buffering, the host's minimum
// packet count). The queues are filled with packets that report large sizes
// without holding the bytes; a pending memory seek keeps the delivery
// threads from draining them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/log_capture.h"
#include "tests/splitter/output_pin_harness.h"

using namespace pin_test;

namespace {

constexpr int MiB = 1024 * 1024;
const std::wstring kUpTo600 = L"Size exceed, but IsAnyPinHungry and IsOutOfSync, up size exceed to 600MB";
const std::wstring kNoSizeExceed = L"Buffer: Set no size exceed when buffering.";
const std::wstring kDryingOnBuffering = L"Buffer: Set drying on buffering.";

// An EnqueuePacket on its own thread, standing in for the worker.
class PendingEnqueue {
public:
    PendingEnqueue(CHarnessPin *pin, std::unique_ptr<Packet> packet)
        : m_thread([this, pin, p = std::move(packet)]() mutable {
              const HRESULT hr = pin->EnqueuePacket(std::move(p));
              m_bReleasedFirst = m_bReleased.load();
              m_hr = hr;
              m_bDone = true;
          })
    {
    }
    ~PendingEnqueue()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Done() const { return m_bDone; }

    // Gives the call time to return if it were not held, then checks it is.
    bool HeldFor(int milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return !m_bDone;
    }

    // Runs the release, then waits for the call; its result, and whether the
    // release came first.
    HRESULT Release(const std::function<void()> &release, bool *releasedFirst)
    {
        m_bReleased = true;
        release();
        m_thread.join();
        *releasedFirst = m_bReleasedFirst;
        return m_hr;
    }

private:
    std::atomic<bool> m_bReleased{false};
    std::atomic<bool> m_bReleasedFirst{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<HRESULT> m_hr{E_UNEXPECTED};
    std::thread m_thread;
};

class PacingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        ASSERT_TRUE(graph.Init());
    }

    void TearDown() override
    {
        // Stopped first: the held queues are dropped with the pins, never delivered.
        graph.Destroy();
    }

    CHarnessPin *AddConnectedPin(DWORD track, const CMediaType &type, LPCWSTR name)
    {
        CHarnessPin *pin = graph.AddPin(track, {type}, 1, name);
        if (!pin)
            return nullptr;
        CComPtr<IBaseFilter> sink = CreateRecordingSink();
        if (!sink)
            return nullptr;
        sinks.push_back(sink);
        const std::wstring sinkName = std::wstring(L"Sink ") + name;
        if (FAILED(graph.AddFilter(sink, sinkName.c_str())) ||
            FAILED(graph.Connect(pin, FindPin(sink, PINDIR_INPUT), &type)))
            return nullptr;
        return pin;
    }

    // Starts the graph with the given pins taking part in the segment, and
    // holds their delivery threads.
    void Start(const std::vector<CHarnessPin *> &active)
    {
        // Set before the delivery threads start, so that none drains a packet.
        graph.splitter->m_bMemorySeekPending.store(1);
        ASSERT_EQ(graph.control->Pause(), S_OK);
        graph.splitter->m_ActivePins.assign(active.begin(), active.end());
        LogCapture::Instance().Clear();
    }

    static void PopHead(CHarnessPin *pin)
    {
        CAutoLock lock(pin->Queue().GetLock());
        pin->Queue().Pop();
    }

    PinGraph graph;
    std::vector<CComPtr<IBaseFilter>> sinks;
};

TEST_F(PacingTest, QueueUpTo150MiBTakesMore)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    Start({audio});

    audio->Push(SizedPacket(150 * MiB));
    ASSERT_EQ(audio->QueueSize(), 150 * MiB);
    // Exactly at the cap is not over it.
    EXPECT_EQ(audio->EnqueuePacket(SizedPacket(1)), S_OK);
    EXPECT_EQ(audio->QueueCount(), 2);
    EXPECT_EQ(audio->QueueSize(), 150 * MiB + 1);
}

TEST_F(PacingTest, QueueOver150MiBHoldsTheWorkerUntilItShrinks)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    Start({audio});

    audio->Push(SizedPacket(100 * MiB));
    audio->Push(SizedPacket(50 * MiB + 1));
    PendingEnqueue pending(audio, SizedPacket(1000));
    ASSERT_TRUE(pending.HeldFor(50));
    EXPECT_EQ(audio->QueueCount(), 2);
    // A lone audio pin is never out of sync: no 600 MiB allowance.
    EXPECT_EQ(LogCapture::Instance().Count(kUpTo600), 0u);

    bool releasedFirst = false;
    EXPECT_EQ(pending.Release([&] { PopHead(audio); }, &releasedFirst), S_OK);
    EXPECT_TRUE(releasedFirst);
    EXPECT_EQ(audio->QueueCount(), 2);
    EXPECT_EQ(audio->QueueSize(), 50 * MiB + 1 + 1000);
}

TEST_F(PacingTest, AFlushReleasesAHeldWorker)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    Start({audio});
    graph.splitter->m_bMemorySeekPending.store(0);
    // A slow sink holds the delivery thread on the first packet instead.
    CComPtr<ITlRecordingSink> recorder;
    ASSERT_EQ(sinks[0]->QueryInterface(IID_ITlRecordingSink, recorder.ppv()), S_OK);
    ASSERT_EQ(recorder->SetSampleDelay(60000), S_OK);
    ASSERT_EQ(audio->EnqueuePacket(MakePacket(0, MS, 4)), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (audio->QueueCount() != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    audio->Push(SizedPacket(151 * MiB));
    PendingEnqueue pending(audio, SizedPacket(10));
    ASSERT_TRUE(pending.HeldFor(30));
    bool releasedFirst = false;
    EXPECT_EQ(pending.Release([&] { audio->DeliverBeginFlush(); }, &releasedFirst), S_FALSE);
    EXPECT_TRUE(releasedFirst);
    // The flush emptied the queue and the held packet was dropped.
    EXPECT_EQ(audio->QueueCount(), 0);
    audio->DeliverEndFlush();
}

struct SyncCase {
    const char *name;
    REFERENCE_TIME audioDelivered;
    REFERENCE_TIME videoDelivered;
    int queuedMiB;
    bool held;
    bool allowance;  // the 600 MiB message is logged
};

TEST_F(PacingTest, HungryAndOutOfSyncRaiseTheCapTo600MiB)
{
    const std::vector<SyncCase> cases = {
        {"audio 4 s ahead, 200 MiB", 4 * SECOND, 0, 200, false, true},
        {"audio 4 s ahead, 600 MiB", 5 * SECOND, SECOND, 600, false, true},
        {"audio 4 s ahead, over 600 MiB", 4 * SECOND, 0, 601, true, true},
        {"audio exactly 3 s ahead", 3 * SECOND, 0, 200, true, false},
        {"video ahead", 0, 4 * SECOND, 200, true, false},
    };
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    CHarnessPin *video = AddConnectedPin(1, VideoType(), L"Video");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    Start({video, audio});

    for (const SyncCase &c : cases) {
        SCOPED_TRACE(c.name);
        audio->EmptyQueue();
        LogCapture::Instance().Clear();
        audio->m_rtLastDelivered.store(c.audioDelivered);
        video->m_rtLastDelivered.store(c.videoDelivered);
        audio->Push(SizedPacket(c.queuedMiB * MiB));

        PendingEnqueue pending(audio, SizedPacket(10));
        if (c.held) {
            ASSERT_TRUE(pending.HeldFor(50));
            if (c.allowance) {
                // Each turn of the wait asks again.
                EXPECT_TRUE(LogCapture::Instance().WaitFor(kUpTo600, 3, WAIT_MS));
            }
            bool releasedFirst = false;
            EXPECT_EQ(pending.Release([&] { PopHead(audio); }, &releasedFirst), S_OK);
            EXPECT_TRUE(releasedFirst);
        } else {
            bool releasedFirst = true;
            EXPECT_EQ(pending.Release([] {}, &releasedFirst), S_OK);
            EXPECT_EQ(LogCapture::Instance().Count(kUpTo600), 1u);
        }
        EXPECT_EQ(LogCapture::Instance().Count(kUpTo600) > 0, c.allowance);
    }
}

TEST_F(PacingTest, BufferingPinLiftsTheSizeCap)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    CHarnessPin *video = AddConnectedPin(1, VideoType(), L"Video");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), video);
    Start({video, audio});
    video->StartBuffer();
    ASSERT_TRUE(video->IsBuffering());

    audio->Push(SizedPacket(300 * MiB));
    EXPECT_EQ(audio->EnqueuePacket(SizedPacket(10)), S_OK);
    EXPECT_EQ(LogCapture::Instance().Count(kNoSizeExceed), 1u);
    EXPECT_EQ(audio->QueueCount(), 2);
}

TEST_F(PacingTest, OutOfSyncTestDecidesEvenWhileBuffering)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    CHarnessPin *video = AddConnectedPin(1, VideoType(), L"Video");
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    Start({video, audio});
    video->StartBuffer();
    audio->m_rtLastDelivered.store(10 * SECOND);

    audio->Push(SizedPacket(700 * MiB));
    PendingEnqueue pending(audio, SizedPacket(10));
    ASSERT_TRUE(pending.HeldFor(50));
    EXPECT_GE(LogCapture::Instance().Count(kNoSizeExceed), 1u);
    EXPECT_GE(LogCapture::Instance().Count(kUpTo600), 1u);
    bool releasedFirst = false;
    EXPECT_EQ(pending.Release([&] { PopHead(audio); }, &releasedFirst), S_OK);
    EXPECT_TRUE(releasedFirst);
}

// 100 packets of 60,000 bytes: no pin is drying (at least 100 packets and
// 256 KiB each) and the totals are over 5 MiB, so the filter asks for nothing.
void FillToSatiety(CHarnessPin *pin)
{
    for (int i = 0; i < 100; ++i)
        pin->Push(SizedPacket(60000, i * MS));
}

TEST_F(PacingTest, NoDemandHoldsTheWorkerUntilAPinDries)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    Start({audio});
    FillToSatiety(audio);

    PendingEnqueue pending(audio, SizedPacket(10));
    ASSERT_TRUE(pending.HeldFor(50));
    bool releasedFirst = false;
    // 99 packets: the pin is drying.
    EXPECT_EQ(pending.Release([&] { PopHead(audio); }, &releasedFirst), S_OK);
    EXPECT_TRUE(releasedFirst);
    EXPECT_EQ(audio->QueueCount(), 100);
}

TEST_F(PacingTest, BufferingPinIsDemand)
{
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    Start({video});
    FillToSatiety(video);
    video->StartBuffer();
    EXPECT_EQ(video->EnqueuePacket(SizedPacket(10)), S_OK);
    EXPECT_EQ(LogCapture::Instance().Count(kDryingOnBuffering), 1u);
}

TEST_F(PacingTest, HostMinimumPacketCountIsDemand)
{
    struct Case {
        const char *name;
        LONG minPackets;
        bool held;
    };
    const std::vector<Case> cases = {
        {"minimum above the queued count", 101, false},
        {"minimum equal to the queued count", 100, true},
        {"no minimum", 0, true},
    };
    CHarnessPin *video = AddConnectedPin(0, VideoType(), L"Video");
    ASSERT_NE(video, nullptr);
    Start({video});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        video->EmptyQueue();
        FillToSatiety(video);
        graph.splitter->m_nBufferMinPackets.store(c.minPackets);
        PendingEnqueue pending(video, SizedPacket(10));
        bool releasedFirst = false;
        if (c.held) {
            ASSERT_TRUE(pending.HeldFor(50));
            EXPECT_EQ(pending.Release([&] { PopHead(video); }, &releasedFirst), S_OK);
            EXPECT_TRUE(releasedFirst);
        } else {
            EXPECT_EQ(pending.Release([] {}, &releasedFirst), S_OK);
        }
    }
    graph.splitter->m_nBufferMinPackets.store(0);
}

TEST_F(PacingTest, MinimumPacketCountNeedsABufferingPin)
{
    CHarnessPin *audio = AddConnectedPin(0, AudioType(), L"Audio");
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), nullptr);
    Start({audio});
    FillToSatiety(audio);
    graph.splitter->m_nBufferMinPackets.store(1000);
    PendingEnqueue pending(audio, SizedPacket(10));
    ASSERT_TRUE(pending.HeldFor(50));
    bool releasedFirst = false;
    EXPECT_EQ(pending.Release([&] { PopHead(audio); }, &releasedFirst), S_OK);
    EXPECT_TRUE(releasedFirst);
    graph.splitter->m_nBufferMinPackets.store(0);
}

}  // namespace
