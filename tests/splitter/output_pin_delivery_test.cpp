// The output pin's delivery: the delivery thread's life, EnqueuePacket in and
// out of flushes, the samples it makes (properties, bit rates, rate, the
// allocator's growth, media type changes, statistics), flush, new segment
// and end of stream downstream, the activity walk through a stream
// switcher, the script command renderer's blank command, that nothing
// queued before a flush reaches the peer after it, and the flush-done flag
// that spares the delivery thread its wait, with a flush begun between the
// thread's read of it and its decision.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/log_capture.h"
#include "tests/splitter/output_pin_harness.h"

using namespace pin_test;

namespace {

// Polls roughly once a millisecond on the calling thread. The condition is tested before the
// deadline, so it runs at least once even with a timeout of 0. A timeout gives false and records
// no failure, so callers wrap the call in ASSERT_TRUE or EXPECT_TRUE. The steady clock keeps the
// deadline independent of changes to the system time.
bool WaitUntil(const std::function<bool()> &condition, DWORD milliseconds = WAIT_MS)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Drops the flush, segment and end-of-stream events and keeps the samples in log order, so that
// index i is the i-th sample the sink recorded. It returns copies, a snapshot that later
// deliveries do not change.
std::vector<TlSinkEvent> Samples(const std::vector<TlSinkEvent> &log)
{
    std::vector<TlSinkEvent> samples;
    for (const TlSinkEvent &e : log) {
        if (e.kind == TL_SINK_SAMPLE)
            samples.push_back(e);
    }
    return samples;
}

// One pin of the given types connected to a recording sink.
class DeliveryTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body. The log capture is checked first
    // because several tests compare message texts, and without it they would fail for a reason
    // that has nothing to do with the pin.
    void SetUp() override
    {
        ASSERT_TRUE(LogCapture::Instance().IsInstalled());
        ASSERT_TRUE(graph.Init());
    }

    // Adds the pin and a sink connected to it (with the first offered type).
    CHarnessPin *AddConnectedPin(std::vector<CMediaType> types, int buffers = 1, DWORD track = 0)
    {
        // The list of types must not be empty, since the sink is connected with its first entry.
        // Track 0 and other tracks use different filter and pin names. The sink and its recorder
        // land in the fixture's members, which the tests and Log() read. A failure in either step
        // comes back as nullptr, so the tests assert on the pointer before going on.
        CHarnessPin *pin = graph.AddPin(track, types, buffers, track == 0 ? L"Output" : L"Other");
        if (!pin)
            return nullptr;
        const HRESULT hr = graph.AddSink(pin, types.front(), track == 0 ? L"Sink" : L"Sink2", sink, recorder);
        return SUCCEEDED(hr) ? pin : nullptr;
    }

    std::vector<TlSinkEvent> Log() { return SinkLog(sink); }

    // Members are destroyed in reverse order of declaration: the recorder and sink references are
    // released first and the graph goes last.
    PinGraph graph;
    CComPtr<IBaseFilter> sink;
    CComPtr<ITlRecordingSink> recorder;
};

TEST_F(DeliveryTest, DeliveryThreadRunsFromActiveToInactive)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    // The loose pin is the counter-example: it sits in the same graph but has no peer, so pausing
    // the graph must start a thread for the connected pin and none for this one.
    CHarnessPin *loose = graph.AddPin(1, {AudioType()}, 1, L"Loose");
    ASSERT_NE(loose, nullptr);

    EXPECT_FALSE(pin->ThreadExists());
    ASSERT_EQ(graph.control->Pause(), S_OK);
    EXPECT_TRUE(pin->ThreadExists());
    EXPECT_FALSE(loose->ThreadExists());
    EXPECT_EQ(pin->Active(), S_OK);  // a second start changes nothing
    EXPECT_TRUE(pin->ThreadExists());

    ASSERT_EQ(graph.control->Stop(), S_OK);
    EXPECT_FALSE(pin->ThreadExists());

    // The second start goes straight from stopped to Run, without a Pause from the test, and the
    // thread must come up all the same. This also shows that a pin whose thread has ended once can
    // start another.
    ASSERT_EQ(graph.control->Run(), S_OK);
    EXPECT_TRUE(pin->ThreadExists());
    ASSERT_EQ(graph.control->Stop(), S_OK);
    EXPECT_FALSE(pin->ThreadExists());
    EXPECT_FALSE(loose->ThreadExists());
}

TEST_F(DeliveryTest, EnqueueWithoutDeliveryThreadDropsThePacket)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    CHarnessPin *loose = graph.AddPin(1, {AudioType()}, 1, L"Loose");
    ASSERT_NE(pin, nullptr);
    ASSERT_NE(loose, nullptr);

    // Two ways of having no thread are covered. Here the pin is connected but the graph is still
    // stopped; further down the graph is paused but the pin has no peer. S_FALSE is a success
    // code, so a caller that tests with SUCCEEDED does not notice the drop. That is why the exact
    // value is compared.
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10)), S_FALSE);
    EXPECT_EQ(pin->QueueEndOfStream(), S_FALSE);
    EXPECT_EQ(pin->QueueCount(), 0);

    ASSERT_EQ(graph.control->Pause(), S_OK);
    EXPECT_EQ(loose->EnqueuePacket(MakePacket(0, MS, 10)), S_FALSE);
    EXPECT_EQ(loose->QueueCount(), 0);
    EXPECT_EQ(loose->QueueSize(), 0);
}

TEST_F(DeliveryTest, PacketsThenEndOfStreamArriveInOrder)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    // Cleared after the pause, so that the count of end-of-stream messages below covers this
    // stream alone.
    LogCapture::Instance().Clear();

    // The first bytes follow on from the sizes: 1 + 100 = 101 and 101 + 50 = 151. The three
    // packets therefore begin with different bytes, and a lost, repeated or swapped packet shows
    // up in the joined bytes.
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(0, 10 * MS, 100, TRUE, 1)), S_OK);
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(10 * MS, 20 * MS, 50, TRUE, 101)), S_OK);
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(20 * MS, 30 * MS, 70, TRUE, 151)), S_OK);
    EXPECT_EQ(pin->QueueEndOfStream(), S_OK);
    // The end of stream is queued behind the packets, so waiting for it covers the three samples
    // too and needs no separate wait for them.
    ASSERT_EQ(recorder->WaitForEndOfStream(WAIT_MS), S_OK);

    const std::vector<TlSinkEvent> log = Log();
    ASSERT_EQ(EventKinds(log),
              (std::vector<TlSinkEventKind>{TL_SINK_SAMPLE, TL_SINK_SAMPLE, TL_SINK_SAMPLE, TL_SINK_END_OF_STREAM}));
    std::vector<BYTE> expected = Bytes(100, 1);
    const std::vector<BYTE> second = Bytes(50, 101);
    const std::vector<BYTE> third = Bytes(70, 151);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(SinkBytes(sink), expected);
    EXPECT_EQ(log[1].start, 10 * MS);
    EXPECT_EQ(log[2].stop, 30 * MS);
    EXPECT_EQ(LogCapture::Instance().Count(L"CBaseSplitterOutputPin::DeliverEndOfStream"), 1u);
    EXPECT_EQ(pin->QueueCount(), 0);
    EXPECT_EQ(pin->QueueSize(), 0);
}

TEST_F(DeliveryTest, SamplePropertiesFollowThePacket)
{
    struct Case {
        const char *name;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        BOOL sync;
        BOOL discontinuity;
        bool hasTime;
        bool preroll;
    };
    // The order of the rows matters at the end of the test: the packet without a time must stay
    // last, because the check of m_rtLastDelivered reads what the final delivery left behind.
    const std::vector<Case> cases = {
        {"timed sync point", 10 * MS, 20 * MS, TRUE, FALSE, true, false},
        {"not a sync point", 20 * MS, 30 * MS, FALSE, FALSE, true, false},
        {"discontinuity", 30 * MS, 40 * MS, TRUE, TRUE, true, false},
        {"negative start is preroll", -5 * MS, 5 * MS, TRUE, FALSE, true, true},
        {"start at zero is no preroll", 0, 5 * MS, TRUE, FALSE, true, false},
        {"no time", Packet::INVALID_TIME, Packet::INVALID_TIME, FALSE, FALSE, false, false},
    };
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    for (const Case &c : cases) {
        // The packet's fields have to be set before it is queued: EnqueuePacket takes it by move,
        // and the delivery thread may be working on it as soon as the call is made.
        auto packet = MakePacket(c.start, c.stop, 8, c.sync);
        packet->bDiscontinuity = c.discontinuity;
        ASSERT_EQ(pin->EnqueuePacket(std::move(packet)), S_OK);
    }
    ASSERT_EQ(recorder->WaitForSamples(static_cast<ULONG>(cases.size()), WAIT_MS), S_OK);
    const std::vector<TlSinkEvent> samples = Samples(Log());
    // A fatal check, because the loop below uses the same index for cases and samples and would
    // read past the end if a sample were missing.
    ASSERT_EQ(samples.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(samples[i].hasStart, c.hasTime);
        EXPECT_EQ(samples[i].hasStop, c.hasTime);
        // Start and stop are compared just for packets that have a time; for the others the two
        // flags above are the whole statement.
        if (c.hasTime) {
            EXPECT_EQ(samples[i].start, c.start);
            EXPECT_EQ(samples[i].stop, c.stop);
        }
        EXPECT_EQ(samples[i].syncPoint, c.sync != FALSE);
        EXPECT_EQ(samples[i].discontinuity, c.discontinuity != FALSE);
        EXPECT_EQ(samples[i].preroll, c.preroll);
        EXPECT_FALSE(samples[i].hasMediaType);
        EXPECT_EQ(samples[i].actualLength, 8);
    }
    // The last packet had no time, so the field now holds INVALID_TIME and not the 0 of the packet
    // before it.
    EXPECT_EQ(pin->m_rtLastDelivered.load(), Packet::INVALID_TIME);
}

TEST_F(DeliveryTest, BitRatesCountWindowsOfMoreThanOneSecond)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    // An empty packet is neither delivered nor counted.
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, 0, 0)), S_OK);
    // Windows are measured from packet start to packet start. The packet at 0 opens the window and
    // its bytes stay out of the sum; the one at 0.5 s adds 4000 bytes but does not close the
    // window, so both rates are still 0.
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, 5 * SECOND / 10, 4000)), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(5 * SECOND / 10, 12 * SECOND / 10, 4000)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(2, WAIT_MS), S_OK);
    // The first packet only set the point; 0.5 s is no window yet.
    EXPECT_EQ(pin->CurrentBitRate(), 0u);
    EXPECT_EQ(pin->AverageBitRate(), 0u);

    // Its start at 1.2 s makes the window longer than a second and closes it. The bytes are those
    // of the packets at 0.5 s and 1.2 s: 8000 * 8 / 1.2 = 53333.3, truncated to 53333. With one
    // closed window the current rate and the average are the same.
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(12 * SECOND / 10, 2 * SECOND, 4000)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(3, WAIT_MS), S_OK);
    // 8000 bytes over 1.2 s.
    EXPECT_EQ(pin->CurrentBitRate(), 53333u);
    EXPECT_EQ(pin->AverageBitRate(), 53333u);

    CComPtr<IBitRateInfo> info;
    // The same two figures are read again through the queried interface, which must agree with the
    // pin's own methods.
    ASSERT_EQ(pin->QueryInterface(IID_IBitRateInfo, info.ppv()), S_OK);
    EXPECT_EQ(info->CurrentBitRate(), 53333u);
    EXPECT_EQ(info->AverageBitRate(), 53333u);

    // A new segment starts a new point: the packet at 10 s is not counted.
    EXPECT_EQ(pin->DeliverNewSegment(0, 0, 1.0), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(10 * SECOND, 11 * SECOND, 4000)), S_OK);
    // This start is 2 s after the new point, so it closes a window with its own 4000 bytes.
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(12 * SECOND, 13 * SECOND, 4000)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(5, WAIT_MS), S_OK);
    // The current rate covers the last window: 4000 * 8 / 2.0 = 16000. The average runs on across
    // the segment change: 8000 + 4000 bytes over 1.2 + 2.0 s gives 12000 * 8 / 3.2 = 30000. The
    // gap between the segments is in neither figure.
    EXPECT_EQ(pin->CurrentBitRate(), static_cast<DWORD>(4000.0 * 8 / 2.0));
    EXPECT_EQ(pin->AverageBitRate(), static_cast<DWORD>(12000.0 * 8 / 3.2));
    EXPECT_EQ(Samples(Log()).size(), 5u);
}

TEST_F(DeliveryTest, BitRateWindowAcrossTheWholeTimeRangeDoesNotOverflow)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    // The earliest and the latest valid times: their distance is beyond the
    // signed 64-bit range, and the window they close is about 58,000 years.
    constexpr REFERENCE_TIME EARLIEST = Packet::INVALID_TIME + 1;
    // EARLIEST is one above INVALID_TIME, because INVALID_TIME as a start would mean that the
    // packet has no time at all. The second packet starts one MS before LATEST so that its stop
    // still fits into 64 bits.
    constexpr REFERENCE_TIME LATEST = 0x7FFFFFFFFFFFFFFFLL;
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(EARLIEST, EARLIEST + MS, 4000)), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(LATEST - MS, LATEST, 4000)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(2, WAIT_MS), S_OK);

    const std::vector<TlSinkEvent> samples = Samples(Log());
    ASSERT_EQ(samples.size(), 2u);
    // The times must also pass through unchanged: at the normal rate even values at the ends of
    // the range go onto the sample as they were queued.
    EXPECT_EQ(samples[0].start, EARLIEST);
    EXPECT_EQ(samples[1].start, LATEST - MS);
    EXPECT_EQ(samples[1].stop, LATEST);
    // 32,000 bits over that window truncate to 0 bits per second.
    EXPECT_EQ(pin->CurrentBitRate(), 0u);
}

// Segment start + packet start wraps in 64 bits: the host's times of
// absurd positions are garbage, never undefined behaviour.
TEST_F(DeliveryTest, HostTimesOfTheBufferingPinWrapInsteadOfOverflowing)
{
    CHarnessPin *pin = AddConnectedPin({VideoType()});
    ASSERT_NE(pin, nullptr);
    // A precondition of the test: m_nBufferedTime is expected to follow this pin, so the pin has
    // to be the one the splitter holds as its buffer pin. The video type is needed for
    // m_nLastVideoTime, which other types leave alone.
    ASSERT_EQ(graph.splitter->m_pBufferPin.load(), pin);
    constexpr REFERENCE_TIME NEAR_END = 0x7FFFFFFFFFFFFFFFLL - MS;
    // The pin and the splitter each keep a segment start. Both get the same value, so the two host
    // times checked below must come out equal. They are stored before the pause, while no delivery
    // thread is running.
    pin->m_rtStart.store(NEAR_END);
    graph.splitter->m_rtStart.store(NEAR_END);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    ASSERT_EQ(pin->EnqueuePacket(MakePacket(10 * MS, 20 * MS, 64)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(1, WAIT_MS), S_OK);
    // NEAR_END + 10 ms wraps to the most negative value + 9 ms - 1 tick:
    // -9223372036854685809 / 10000 = -922337203685468, whose low 32 bits
    // are 0xA29C77A4.
    const LONG expected = static_cast<LONG>(0xA29C77A4u);
    EXPECT_EQ(graph.splitter->m_nBufferedTime.load(), expected);
    EXPECT_EQ(graph.splitter->m_nLastVideoTime.load(), expected);
}

TEST_F(DeliveryTest, RateDividesTimesExceptForSubtitles)
{
    // The packet's start is one second in each case, so a row gives just the packet's stop and the
    // two times expected on the sample.
    struct Case {
        const char *name;
        CMediaType type;
        REFERENCE_TIME packetStop;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
    };
    // The stop is divided whatever it holds: only the start tells whether a packet has a time.
    const std::vector<Case> cases = {
        {"audio", AudioType(), 2 * SECOND, SECOND / 2, SECOND},
        {"video", VideoType(), 2 * SECOND, SECOND / 2, SECOND},
        {"subtitle", SubtitleType(), 2 * SECOND, SECOND, 2 * SECOND},
        {"a stop at the most negative value", AudioType(), Packet::INVALID_TIME, SECOND / 2, -4611686018427387904LL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A graph of its own for each case, so that no rate, pin or sink log is carried over from
        // the case before.
        PinGraph local;
        ASSERT_TRUE(local.Init());
        CHarnessPin *pin = local.AddPin(0, {c.type});
        CComPtr<IBaseFilter> localSink;
        CComPtr<ITlRecordingSink> localRecorder;
        ASSERT_EQ(local.AddSink(pin, c.type, L"Sink", localSink, localRecorder), S_OK);
        // The rate is set before the pause, so it is in place before the delivery thread can make
        // its first sample.
        ASSERT_EQ(local.splitter->SetRate(2.0), S_OK);
        ASSERT_EQ(local.control->Pause(), S_OK);

        ASSERT_EQ(pin->EnqueuePacket(MakePacket(SECOND, c.packetStop, 16)), S_OK);
        ASSERT_EQ(localRecorder->WaitForSamples(1, WAIT_MS), S_OK);
        const std::vector<TlSinkEvent> samples = Samples(SinkLog(localSink));
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0].start, c.start);
        EXPECT_EQ(samples[0].stop, c.stop);
        // The pin remembers the time that went onto the sample, after the division: 0.5 s for
        // audio and video, 1 s for the subtitle.
        EXPECT_EQ(pin->m_rtLastDelivered.load(), c.start);
    }
}

TEST_F(DeliveryTest, LargePacketGrowsTheAllocatorToOneAndAHalfTimes)
{
    struct Case {
        const char *name;
        int buffers;
        bool flushesPeer;
    };
    for (const Case &c : {Case{"one buffer", 1, false}, Case{"two buffers", 2, true}}) {
        SCOPED_TRACE(c.name);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        // The sample size of the media type decides the first buffer size: 1000 here, as the check
        // of the properties below confirms.
        const CMediaType type = AudioType(1000);
        CHarnessPin *pin = local.AddPin(0, {type}, c.buffers);
        CComPtr<IBaseFilter> localSink;
        CComPtr<ITlRecordingSink> localRecorder;
        ASSERT_EQ(local.AddSink(pin, type, L"Sink", localSink, localRecorder), S_OK);
        ALLOCATOR_PROPERTIES before = {};
        ASSERT_EQ(pin->Allocator()->GetProperties(&before), S_OK);
        EXPECT_EQ(before.cbBuffer, 1000);
        ASSERT_EQ(local.control->Pause(), S_OK);

        // 5000 bytes do not fit into a buffer of 1000, so the pin must enlarge the allocator
        // before it can copy them. The new size is 5000 * 3 / 2 = 7500, counted from the packet
        // and not from the old buffer. The number of buffers stays as it was.
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 5000, TRUE, 7)), S_OK);
        ASSERT_EQ(localRecorder->WaitForSamples(1, WAIT_MS), S_OK);
        ALLOCATOR_PROPERTIES after = {};
        ASSERT_EQ(pin->Allocator()->GetProperties(&after), S_OK);
        EXPECT_EQ(after.cbBuffer, 7500);
        EXPECT_EQ(after.cBuffers, before.cBuffers);
        EXPECT_EQ(SinkBytes(localSink), Bytes(5000, 7));

        // A DirectShow allocator cannot change its properties while buffers are outstanding. With
        // two buffers the peer is expected to see a whole flush before the sample; with one buffer
        // the sample arrives alone. The order of the events is part of the check.
        const std::vector<TlSinkEventKind> kinds = EventKinds(SinkLog(localSink));
        if (c.flushesPeer)
            EXPECT_EQ(kinds, (std::vector<TlSinkEventKind>{TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH, TL_SINK_SAMPLE}));
        else
            EXPECT_EQ(kinds, (std::vector<TlSinkEventKind>{TL_SINK_SAMPLE}));

        // A packet that fits now needs no growth.
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(MS, 2 * MS, 7000)), S_OK);
        ASSERT_EQ(localRecorder->WaitForSamples(2, WAIT_MS), S_OK);
        ASSERT_EQ(pin->Allocator()->GetProperties(&after), S_OK);
        EXPECT_EQ(after.cbBuffer, 7500);
    }
}

TEST_F(DeliveryTest, PacketMediaTypeGoesOnTheSampleAndReplacesTheOfferedTypes)
{
    CHarnessPin *pin = AddConnectedPin({AudioType(), VideoType()});
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    const CMediaType changed = AudioType(4000);
    auto packet = MakePacket(0, MS, 32);
    // CreateMediaType makes a heap copy with its own format block, so the packet does not depend
    // on the local variable. It must be attached before the move into the queue.
    packet->pmt = CreateMediaType(&changed);
    ASSERT_NE(packet->pmt, nullptr);
    ASSERT_EQ(pin->EnqueuePacket(std::move(packet)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(1, WAIT_MS), S_OK);

    const std::vector<TlSinkEvent> samples = Samples(Log());
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_TRUE(samples[0].hasMediaType);
    EXPECT_EQ(samples[0].mediaType.lSampleSize, 4000u);
    // The test sets no discontinuity on the packet: the change of type alone is expected to mark
    // the sample.
    EXPECT_TRUE(samples[0].discontinuity);

    CMediaType offered;
    EXPECT_EQ(pin->GetMediaType(0, &offered), S_OK);
    // CMediaType's comparison leaves the sample size out, so equality alone would not tell the new
    // type from one that differs just in that size. The next line therefore checks the 4000
    // separately.
    EXPECT_TRUE(offered == changed);
    EXPECT_EQ(offered.GetSampleSize(), 4000u);
    // The new type replaces the whole list and is not added to it: index 1 is already past the
    // end, and the video type that the pin offered at the start is now refused.
    EXPECT_EQ(pin->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    const CMediaType video = VideoType();
    EXPECT_EQ(pin->CheckMediaType(&video), E_INVALIDARG);
}

TEST_F(DeliveryTest, StatisticsAndMessagesByMajorType)
{
    struct Case {
        const char *name;
        CMediaType type;
        std::wstring queued;
        std::wstring delivered;
    };
    // The expected texts are spelled out in full, since the prefixes differ by type and by
    // message: a subtitle is queued under U but delivered under S, and the sync point is reported
    // for video alone. The times are in units of 100 ns, so 10 ms reads 100000.
    const std::vector<Case> cases = {
        {"audio", AudioType(), L"A-Input: queue add, rt = 100000, size = 100, interval = 0",
         L"A-I: 100000 - 200000, S=100, queue_count=0, queue_size=0"},
        {"video", VideoType(), L"V-Input: queue add, rt = 100000, size = 100, interval = 0",
         L"V-I: 100000 - 200000, S=100, queue_count=0, queue_size=0, sync_point=1"},
        {"subtitle", SubtitleType(), L"U-Input: queue add, rt = 100000, size = 100, interval = 0",
         L"S-I: 100000 - 200000, S=100, queue_count=0, queue_size=0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        CHarnessPin *pin = local.AddPin(0, {c.type});
        CComPtr<IBaseFilter> localSink;
        CComPtr<ITlRecordingSink> localRecorder;
        ASSERT_EQ(local.AddSink(pin, c.type, L"Sink", localSink, localRecorder), S_OK);
        // The segment start shows where it is used: the logged times stay relative to the segment,
        // whereas the host's last video time includes it.
        local.splitter->m_rtStart.store(5 * SECOND);
        ASSERT_EQ(local.control->Pause(), S_OK);
        LogCapture::Instance().Clear();

        ASSERT_EQ(pin->EnqueuePacket(MakePacket(10 * MS, 20 * MS, 100)), S_OK);
        // Waiting for the first sample before queueing the second keeps the figures fixed: the
        // delivery message then reports an empty queue, with count 0 and size 0.
        ASSERT_EQ(localRecorder->WaitForSamples(1, WAIT_MS), S_OK);
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(30 * MS, 40 * MS, 100)), S_OK);
        ASSERT_EQ(localRecorder->WaitForSamples(2, WAIT_MS), S_OK);

        EXPECT_TRUE(LogCapture::Instance().Contains(c.queued));
        EXPECT_TRUE(LogCapture::Instance().Contains(c.delivered));
        // The interval is the distance between the starts of two queued packets: 300000 - 100000 =
        // 200000. The first packet has no predecessor and reports 0.
        EXPECT_TRUE(LogCapture::Instance().Contains(std::wstring(pin->LogPrefix()) +
                                                    L"-Input: queue add, rt = 300000, size = 100, interval = 200000"));
        EXPECT_EQ(pin->m_rtLastDelivered.load(), 30 * MS);

        const bool video = c.type.majortype == MEDIATYPE_Video;
        const bool audio = c.type.majortype == MEDIATYPE_Audio;
        EXPECT_EQ(local.splitter->m_nVideoPacketsDelivered.load(), video ? 2 : 0);
        EXPECT_EQ(local.splitter->m_nAudioPacketsDelivered.load(), audio ? 2 : 0);
        EXPECT_EQ(local.splitter->m_nSubtitlePacketsDelivered.load(), !video && !audio ? 2 : 0);
        // (segment start + packet start) in ms, video only.
        EXPECT_EQ(local.splitter->m_nLastVideoTime.load(), video ? 5030 : 0);
    }
}

TEST_F(DeliveryTest, FlushNewSegmentAndEndOfStreamReachThePeer)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);

    // Without a delivery thread: the segment start is kept and no segment goes
    // down; a flush's end still reaches the peer, whose flush may have begun.
    EXPECT_EQ(pin->DeliverNewSegment(SECOND, 4 * SECOND, 1.0), S_FALSE);
    EXPECT_EQ(pin->m_rtStart.load(), SECOND);
    EXPECT_EQ(pin->DeliverEndFlush(), S_FALSE);
    EXPECT_EQ(EventKinds(Log()), (std::vector<TlSinkEventKind>{TL_SINK_END_FLUSH}));
    // Removes the lone end of flush, so that the log read at the end begins with the new segment
    // and log[0] can be taken for it.
    ASSERT_EQ(recorder->ClearLog(), S_OK);

    ASSERT_EQ(graph.control->Pause(), S_OK);
    LogCapture::Instance().Clear();
    EXPECT_EQ(pin->DeliverNewSegment(2 * SECOND, 5 * SECOND, 1.5), S_OK);
    EXPECT_EQ(pin->m_rtStart.load(), 2 * SECOND);

    EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(pin->m_bPinFlushing.load());
    // S_FALSE is what EnqueuePacket hands back while the flush lasts, and the end of the flush
    // puts S_OK in its place. A caller cannot tell this S_FALSE from the one for a missing
    // delivery thread.
    EXPECT_EQ(pin->m_hrDelivery.load(), S_FALSE);
    // Inside the flush: packets are dropped at once, new segments refused.
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10)), S_FALSE);
    EXPECT_EQ(pin->QueueCount(), 0);
    EXPECT_EQ(pin->DeliverNewSegment(3 * SECOND, 0, 1.0), S_FALSE);
    // The refusal inside a flush differs from the one without a thread: both return S_FALSE, but
    // there the new segment start was stored, while here the old one of 2 s stays.
    EXPECT_EQ(pin->m_rtStart.load(), 2 * SECOND);
    EXPECT_EQ(pin->DeliverEndFlush(), S_OK);
    EXPECT_FALSE(pin->m_bPinFlushing.load());
    EXPECT_EQ(pin->m_hrDelivery.load(), S_OK);

    EXPECT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10)), S_OK);
    // DeliverEndOfStream is called directly and does not go through the queue. Without this wait
    // it could overtake the sample and change the order of events compared below.
    ASSERT_EQ(recorder->WaitForSamples(1, WAIT_MS), S_OK);
    EXPECT_EQ(pin->DeliverEndOfStream(), S_OK);

    const std::vector<TlSinkEvent> log = Log();
    ASSERT_EQ(EventKinds(log),
              (std::vector<TlSinkEventKind>{TL_SINK_NEW_SEGMENT, TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH, TL_SINK_SAMPLE,
                                            TL_SINK_END_OF_STREAM}));
    EXPECT_EQ(log[0].segmentStart, 2 * SECOND);
    EXPECT_EQ(log[0].segmentStop, 5 * SECOND);
    EXPECT_EQ(log[0].rate, 1.5);

    const std::vector<std::wstring> lines = LogCapture::Instance().Texts();
    // The middle line begins with V-Input although this pin carries audio, so the prefix of that
    // message says nothing about the pin's type.
    const std::vector<std::wstring> flushLines = {
        L"A-I: DeliverBeginFlush",
        L"V-Input: CBaseSplitterOutputPin::DeliverBeginFlush, not memory seek, clear the queue",
        L"A-I: DeliverEndFlush",
    };
    // Looks for the three lines as an ordered subsequence: other messages may stand between them,
    // but a missing or swapped line leaves the counter below 3.
    size_t at = 0;
    for (const std::wstring &line : lines) {
        if (at < flushLines.size() && line == flushLines[at])
            ++at;
    }
    EXPECT_EQ(at, flushLines.size());
}

TEST_F(DeliveryTest, FlushOfAnUnconnectedPin)
{
    CHarnessPin *pin = graph.AddPin(0, {VideoType()});
    ASSERT_NE(pin, nullptr);
    LogCapture::Instance().Clear();
    // Beginning a flush succeeds without a peer. Ending it gives S_FALSE, as there is no delivery
    // thread, and the end of stream reports the missing connection as an error.
    EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(pin->DeliverEndFlush(), S_FALSE);
    EXPECT_EQ(pin->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_TRUE(LogCapture::Instance().Contains(L"V-I: DeliverBeginFlush"));
    EXPECT_TRUE(LogCapture::Instance().Contains(L"V-I: DeliverEndFlush"));

    CHarnessPin *other = graph.AddPin(1, {SubtitleType()}, 1, L"Sub");
    // Must be cleared here, or the video pin's lines from above would spoil the last count. A
    // subtitle pin logs the beginning of a flush but not its end, under its own prefix or the
    // video one.
    LogCapture::Instance().Clear();
    other->DeliverBeginFlush();
    other->DeliverEndFlush();
    EXPECT_TRUE(LogCapture::Instance().Contains(L"U-I: DeliverBeginFlush"));
    EXPECT_EQ(LogCapture::Instance().CountPrefix(L"U-I: DeliverEndFlush"), 0u);
    EXPECT_EQ(LogCapture::Instance().CountPrefix(L"V-I: DeliverEndFlush"), 0u);
}

TEST_F(DeliveryTest, BeginFlushEmptiesTheQueueAndCutsADeliveryShort)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    // The sink holds a sample for up to a minute, long enough for the flush to catch the thread in
    // the middle of a delivery. It is set before the pause, so the first sample already meets it.
    ASSERT_EQ(recorder->SetSampleDelay(60000), S_OK);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(i * MS, (i + 1) * MS, 100)), S_OK);
    // The delivery thread holds the first one in the slow sink.
    ASSERT_TRUE(WaitUntil([&] { return pin->QueueCount() == 2; }));
    EXPECT_EQ(pin->QueueSize(), 200);

    EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
    EXPECT_EQ(pin->QueueCount(), 0);
    EXPECT_EQ(pin->QueueSize(), 0);
    EXPECT_EQ(pin->DeliverEndFlush(), S_OK);
    // Without this the packet queued next would be held for a minute as well and the wait for it
    // would run out.
    ASSERT_EQ(recorder->SetSampleDelay(0), S_OK);

    ASSERT_EQ(pin->EnqueuePacket(MakePacket(10 * MS, 11 * MS, 5, TRUE, 200)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(1, WAIT_MS), S_OK);
    const std::vector<TlSinkEvent> samples = Samples(Log());
    // One sample in the whole log: neither the delivery that was cut short nor the two packets
    // thrown out of the queue were recorded.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].start, 10 * MS);
    // The flush was not taken for a delivery failure.
    EXPECT_EQ(pin->m_hrDelivery.load(), S_OK);
}

TEST_F(DeliveryTest, MemorySeekPendingKeepsTheQueueThroughAFlush)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    // While the memory seek is pending the delivery thread waits (set before
    // it starts, so that it takes nothing); the flush is one of a seek that
    // carries it out.
    graph.splitter->m_bMemorySeekPending.store(1);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10, TRUE, 1)), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(MS, 2 * MS, 10, TRUE, 11)), S_OK);
    // Set after the two packets are queued and before the flush begins: from here on the flush
    // belongs to a seek within the queue and must leave the entries where they are.
    graph.splitter->m_nMemorySeekCarried.store(1);

    LogCapture::Instance().Clear();
    EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(LogCapture::Instance().Contains(
        L"V-Input: CBaseSplitterOutputPin::DeliverBeginFlush, is memory seek, do not clear queue"));
    EXPECT_EQ(pin->QueueCount(), 2);
    // Queued despite the flush, and the flush's S_FALSE returned.
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(2 * MS, 3 * MS, 10, TRUE, 21)), S_FALSE);
    EXPECT_EQ(pin->QueueCount(), 3);
    EXPECT_EQ(pin->DeliverEndFlush(), S_OK);
    // Ending the flush does not release the packets, because the seek is still pending and holds
    // the thread back.
    EXPECT_EQ(Samples(Log()).size(), 0u);

    graph.splitter->m_nMemorySeekCarried.store(0);
    // Clearing this flag lets the thread go on. The carried count goes back to 0 before it, so the
    // thread resumes with both values at rest. The three packets then arrive in the order in which
    // they were queued, the one from inside the flush last.
    graph.splitter->m_bMemorySeekPending.store(0);
    ASSERT_EQ(recorder->WaitForSamples(3, WAIT_MS), S_OK);
    std::vector<BYTE> expected = Bytes(10, 1);
    for (BYTE first : {BYTE(11), BYTE(21)}) {
        const std::vector<BYTE> more = Bytes(10, first);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(SinkBytes(sink), expected);
}

TEST_F(DeliveryTest, StopEndsTheThreadWhileAMemorySeekIsPending)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    graph.splitter->m_bMemorySeekPending.store(1);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10)), S_OK);
    // The thread has a packet queued but may not take it, so the stop has to end a waiting thread
    // and not a busy one. If the wait ignored the request to exit, this call would not come back.
    ASSERT_EQ(graph.control->Stop(), S_OK);
    EXPECT_FALSE(pin->ThreadExists());
    graph.splitter->m_bMemorySeekPending.store(0);
}

TEST_F(DeliveryTest, InactiveEndsTheThreadInsideAnOpenFlush)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(recorder->SetSampleDelay(60000), S_OK);
    ASSERT_EQ(graph.control->Pause(), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10)), S_OK);
    // An empty queue means that the thread has taken the packet and is delivering it or about to,
    // so the flush below meets it at work.
    ASSERT_TRUE(WaitUntil([&] { return pin->QueueCount() == 0; }));
    // The flush cuts the slow delivery short; the thread then waits for its end.
    EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
    // Called on the pin itself while the flush is still open. The end of the flush then finds no
    // thread and returns S_FALSE, just as on a pin that was never started.
    EXPECT_EQ(pin->Inactive(), S_OK);
    EXPECT_FALSE(pin->ThreadExists());
    EXPECT_EQ(pin->DeliverEndFlush(), S_FALSE);
}

TEST_F(DeliveryTest, DeliveryFailureSticksUntilTheNextFlush)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    // The sink accepts one sample and answers the next with E_FAIL.
    ASSERT_EQ(recorder->SetFailAfter(1, E_FAIL), S_OK);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 10)), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(MS, 2 * MS, 10)), S_OK);
    // The failure happens on the delivery thread, so the test has to wait for it to appear. From
    // then on EnqueuePacket returns that same code to its caller and queues nothing.
    ASSERT_TRUE(WaitUntil([&] { return pin->m_hrDelivery.load() == E_FAIL; }));
    EXPECT_EQ(pin->EnqueuePacket(MakePacket(2 * MS, 3 * MS, 10)), E_FAIL);
    EXPECT_EQ(pin->QueueCount(), 0);

    // Lifts the sink's failure before the flush resets the pin's state; otherwise the next
    // delivery would fail again.
    ASSERT_EQ(recorder->SetFailAfter(0, S_OK), S_OK);
    pin->DeliverBeginFlush();
    pin->DeliverEndFlush();
    EXPECT_EQ(pin->m_hrDelivery.load(), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(3 * MS, 4 * MS, 10)), S_OK);
    // The sink's count goes on across the flush: one sample from before the failure and one from
    // after the flush. The packet that failed is not in the log.
    ASSERT_EQ(recorder->WaitForSamples(2, WAIT_MS), S_OK);
    const std::vector<TlSinkEvent> samples = Samples(Log());
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].start, 3 * MS);
}

TEST_F(DeliveryTest, NothingQueuedBeforeAFlushReachesThePeerAfterIt)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    // A short delay per sample spreads a round of four packets over several milliseconds, so that
    // a flush can land in the middle of it.
    ASSERT_EQ(recorder->SetSampleDelay(2), S_OK);
    ASSERT_EQ(graph.control->Pause(), S_OK);

    constexpr int ROUNDS = 30;
    // Takes a fresh copy of the sink's log on each call and looks for one sample of the round, not
    // for all four.
    auto hasRound = [&](int round) {
        for (const TlSinkEvent &e : Samples(Log())) {
            if (!e.bytes.empty() && e.bytes[0] == round)
                return true;
        }
        return false;
    };
    for (int round = 1; round <= ROUNDS; ++round) {
        // The times separate the rounds as well: round 3 covers 30 ms to 34 ms and round 4 begins
        // at 40 ms. With 30 rounds the number fits into the first byte, and 250 is left free for
        // the closing packet.
        for (int i = 0; i < 4; ++i) {
            // The packet's first byte is its round.
            ASSERT_EQ(pin->EnqueuePacket(MakePacket((round * 10 + i) * MS, (round * 10 + i + 1) * MS, 4, TRUE,
                                                    static_cast<BYTE>(round))),
                      S_OK);
        }
        // Flushes land both while the round is delivered and before it starts.
        if (round % 2) {
            ASSERT_TRUE(WaitUntil([&] { return hasRound(round); }));
        }
        pin->DeliverBeginFlush();
        pin->DeliverEndFlush();
        // Sent after the end of the flush, since a new segment is refused while one is open.
        ASSERT_EQ(pin->DeliverNewSegment(0, 0, 1.0), S_OK);
    }
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 4, TRUE, 250)), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return hasRound(250); }));

    // After the k-th end of flush only packets of round k + 1 and later arrive.
    int flushesEnded = 0;
    for (const TlSinkEvent &e : Log()) {
        if (e.kind == TL_SINK_END_FLUSH)
            ++flushesEnded;
        if (e.kind != TL_SINK_SAMPLE)
            continue;
        ASSERT_FALSE(e.bytes.empty());
        EXPECT_GT(int(e.bytes[0]), flushesEnded)
            << "a packet of round " << int(e.bytes[0]) << " after flush " << flushesEnded;
    }
    // Makes sure that the loop really saw all the flushes; with fewer in the log the comparison
    // above would have been too weak.
    EXPECT_EQ(flushesEnded, ROUNDS);
}

// The window between taking a sample from the queue and delivering it: the
// delivery thread is held there (the pin's delivery hook) while a flush
// begins and ends, through the pin itself or through the filter's seek. The
// sample it took belongs before the flush and must never reach the peer;
// the one queued after the flush must.
TEST_F(DeliveryTest, ASampleTakenBeforeAFlushNeverReachesThePeerAfterIt)
{
    const struct {
        const char *name;
        bool throughSeek;
    } cases[] = {{"the pin's flush", false}, {"the filter's seek", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PinGraph each;
        ASSERT_TRUE(each.Init());
        CComPtr<IBaseFilter> eachSink;
        CComPtr<ITlRecordingSink> eachRecorder;
        CHarnessPin *pin = each.AddPin(0, {AudioType()}, 1, L"Output");
        ASSERT_NE(pin, nullptr);
        ASSERT_TRUE(SUCCEEDED(each.AddSink(pin, AudioType(), L"Sink", eachSink, eachRecorder)));
        ASSERT_EQ(each.control->Pause(), S_OK);

        std::promise<void> taken;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
        // The hook runs for later samples too, but a promise can be set just once and throws on a
        // second call, so the exchange lets the first sample alone through to the hold. The wait
        // has a time limit, so the delivery thread is not stuck for good if the release never
        // comes.
        pin->SetDeliveryHook([&, released](const Packet &) {
            if (!first.exchange(false))
                return;
            taken.set_value();
            released.wait_for(std::chrono::milliseconds(WAIT_MS));
        });
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(0, MS, 4, TRUE, 1)), S_OK);
        // The result is kept and not asserted at once, because the thread has to be released
        // before the test may end here.
        const bool held = taken.get_future().wait_for(std::chrono::milliseconds(WAIT_MS)) == std::future_status::ready;
        if (held) {
            if (c.throughSeek) {
                CComPtr<IMediaSeeking> seeking;
                ASSERT_EQ(each.splitter->QueryInterface(IID_IMediaSeeking, seeking.ppv()), S_OK);
                // An absolute seek to one second with the stop position left alone. The flush must
                // come out of the filter's own seek, without a call to the pin from the test.
                LONGLONG position = SECOND;
                EXPECT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                                AM_SEEKING_NoPositioning),
                          S_OK);
            } else {
                EXPECT_EQ(pin->DeliverBeginFlush(), S_OK);
                EXPECT_EQ(pin->DeliverEndFlush(), S_OK);
            }
        }
        // Lets the thread go on with the old sample in hand, now that the flush is over. From here
        // it must notice that the sample is out of date.
        release.set_value();
        ASSERT_TRUE(held);
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(2 * MS, 3 * MS, 4, TRUE, 2)), S_OK);
        ASSERT_EQ(eachRecorder->WaitForSamples(1, WAIT_MS), S_OK);
        // A stale sample would have come before the new one.
        ASSERT_TRUE(WaitUntil([&] { return pin->QueueCount() == 0; }));
        // Exactly one sample, and its first byte is 2: the one taken before the flush carried 1
        // and would have made the count two.
        const std::vector<TlSinkEvent> samples = Samples(SinkLog(eachSink));
        ASSERT_EQ(samples.size(), 1u);
        ASSERT_FALSE(samples[0].bytes.empty());
        EXPECT_EQ(samples[0].bytes[0], 2);
        // The hook refers to local variables of this pass of the loop, so it is taken off before
        // they go.
        pin->SetDeliveryHook(nullptr);
        ASSERT_EQ(each.control->Stop(), S_OK);
    }
}

// The delivery thread goes on after a sample without waiting when the
// flush-done flag says the event is set: the flag must be set exactly when
// the event is, through the pin's life and its flushes.
TEST_F(DeliveryTest, FlushDoneFlagTellsWhatItsEventTells)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    CHarnessPin *loose = graph.AddPin(1, {AudioType()}, 1, L"Loose");
    ASSERT_NE(loose, nullptr);
    // A step names the action, the pin to look at and the state that its flag and event must share
    // afterwards.
    struct Step {
        const char *name;
        std::function<void()> action;
        CHarnessPin *pin;
        bool done;
    };
    // The steps build on each other and cannot be reordered: each starts from the state the last
    // one left. By the time the loose pin is looked at the graph is running its connected
    // neighbour, yet the loose pin, having no thread, never gets its flag set. An ASSERT inside an
    // action leaves just that lambda, so the remaining steps still run.
    const std::vector<Step> steps = {
        {"made", [] {}, pin, false},
        {"active", [&] { ASSERT_EQ(graph.control->Pause(), S_OK); }, pin, true},
        {"flushing", [&] { EXPECT_EQ(pin->DeliverBeginFlush(), S_OK); }, pin, false},
        {"flush ended", [&] { EXPECT_EQ(pin->DeliverEndFlush(), S_OK); }, pin, true},
        {"flushing again", [&] { EXPECT_EQ(pin->DeliverBeginFlush(), S_OK); }, pin, false},
        {"stopped (the stop flushes too)", [&] { ASSERT_EQ(graph.control->Stop(), S_OK); }, pin, true},
        {"active again", [&] { ASSERT_EQ(graph.control->Pause(), S_OK); }, pin, true},
        {"unconnected, made", [] {}, loose, false},
        {"unconnected, flushing", [&] { EXPECT_EQ(loose->DeliverBeginFlush(), S_OK); }, loose, false},
        {"unconnected, no thread to end the flush for", [&] { EXPECT_EQ(loose->DeliverEndFlush(), S_FALSE); }, loose,
         false},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(step.pin->m_bFlushDone.load(), step.done);
        // Check polls the event without blocking. The flag and the event are compared with the
        // same expectation, so a change to one without the other fails at the step where they
        // part.
        EXPECT_EQ(step.pin->m_evFlushDone.Check() != FALSE, step.done);
    }
}

// A flush that begins after the delivery thread has read the flush-done flag
// (as set) and before it acts on it: the thread goes on without waiting, and
// neither the entry queued behind the delivered one nor one that reaches the
// queue during the flush may reach the sink. The hook begins the flush on the
// delivery thread itself, after the first sample.
TEST_F(DeliveryTest, AFlushBegunAfterTheFlagIsReadHoldsEverySampleBack)
{
    CHarnessPin *pin = AddConnectedPin({AudioType()});
    ASSERT_NE(pin, nullptr);
    // The hook runs after every sample until the graph goes: what it shares
    // with the test outlives the test's body.
    struct HookState {
        // The two results start as E_UNEXPECTED, so a hook that never ran cannot pass for a
        // success. The event is manual-reset and stays signalled once set.
        std::atomic<int> reads{0};
        std::atomic<bool> readAsDone{false};
        std::atomic<HRESULT> flushBegun{E_UNEXPECTED};
        std::atomic<HRESULT> queuedInFlush{E_UNEXPECTED};
        CAMEvent hooked{TRUE};
    };
    // Shared ownership: the lambda holds its own reference, so the state lives as long as the hook
    // does.
    const auto state = std::make_shared<HookState>();
    pin->flushDoneReadHook = [state, pin](bool flushDone) {
        // Counts the calls and acts on the first alone; later samples must not begin another
        // flush.
        if (++state->reads != 1)
            return;
        state->readAsDone = flushDone;
        state->flushBegun = pin->DeliverBeginFlush();
        state->queuedInFlush = pin->EnqueuePacket(MakePacket(3 * MS, 4 * MS, 10, TRUE, 31));
        {
            // EnqueuePacket has just refused a packet because of the flush, so this one is pushed
            // past it, straight into the queue under its lock. It stands for a packet that gets in
            // during the flush. The block ends the lock before the event wakes the test.
            CAutoLock queue(pin->Queue().GetLock());
            pin->Push(MakePacket(4 * MS, 5 * MS, 10, TRUE, 41));
        }
        state->hooked.Set();
    };
    ASSERT_EQ(graph.control->Pause(), S_OK);
    // Queued together, so that the thread takes the first with the second
    // behind it.
    {
        // Holding the queue's lock over both pushes keeps the thread from seeing the first packet
        // alone.
        CAutoLock queue(pin->Queue().GetLock());
        pin->Push(MakePacket(0, MS, 10, TRUE, 1));
        pin->Push(MakePacket(MS, 2 * MS, 10, TRUE, 11));
    }

    ASSERT_TRUE(state->hooked.Wait(WAIT_MS));
    EXPECT_TRUE(state->readAsDone.load());
    EXPECT_EQ(state->flushBegun.load(), S_OK);
    EXPECT_EQ(state->queuedInFlush.load(), S_FALSE);
    // Two whole passes of the thread after the flush began (a thread that
    // delivered into the flush would be waiting for its end instead).
    const uint32_t passes = pin->m_nDeliveryPasses.load();
    EXPECT_TRUE(WaitUntil([&] { return pin->m_nDeliveryPasses.load() >= passes + 2; }));
    // The second packet and the one pushed during the flush have both left the queue, yet the sink
    // holds the bytes of the first packet alone: they were dropped, not delivered.
    EXPECT_EQ(pin->QueueCount(), 0);
    EXPECT_EQ(SinkBytes(sink), Bytes(10, 1));

    EXPECT_EQ(pin->DeliverEndFlush(), S_OK);
    ASSERT_EQ(pin->EnqueuePacket(MakePacket(10 * MS, 11 * MS, 10, TRUE, 101)), S_OK);
    ASSERT_EQ(recorder->WaitForSamples(2, WAIT_MS), S_OK);
    std::vector<BYTE> expected = Bytes(10, 1);
    const std::vector<BYTE> after = Bytes(10, 101);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(SinkBytes(sink), expected);
    TlSinkCounters counters;
    ASSERT_EQ(recorder->GetCounters(&counters), S_OK);
    // The bytes alone would not show a sample that reached the sink during the flush and was
    // turned away there. The count of rejected samples proves that none was offered.
    EXPECT_EQ(counters.rejected, 0u);
    EXPECT_EQ(pin->m_hrDelivery.load(), S_OK);
}

TEST_F(DeliveryTest, IsActiveWalksDownToAStreamSwitcher)
{
    struct Case {
        const char *name;
        bool throughFilter;  // an intermediate filter between the pin and the switcher
        bool switcher;       // the last input pin answers ISwitcherInputPin
        bool switcherActive;
        bool expected;
    };
    // An inactive switcher is the one thing that makes the pin inactive, at either distance. In
    // the first row the flag for an active switcher is false too, but it does not count because
    // the end pin is no switcher.
    const std::vector<Case> cases = {
        {"plain renderer", false, false, false, true},
        {"active switcher", false, true, true, true},
        {"inactive switcher", false, true, false, false},
        {"inactive switcher behind a filter", true, true, false, false},
        {"active switcher behind a filter", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        const CMediaType type = AudioType();
        CHarnessPin *pin = local.AddPin(0, {type});
        EXPECT_TRUE(pin->IsActive());  // not connected: the walk ends at once

        CComPtr<IBaseFilter> last;
        CFakeDownstream *end = CFakeDownstream::Create();
        // The smart pointer takes its reference right after the creation and keeps the filter
        // alive; the raw pointer is used just to reach the pin.
        last = end;
        // Both answers are fixed before the pins are connected, so whatever asks during the
        // connection already gets the final ones.
        end->In()->m_bSwitcher = c.switcher;
        end->In()->m_bActive = c.switcherActive;
        ASSERT_EQ(local.AddFilter(last, L"End"), S_OK);
        CComPtr<IBaseFilter> middleRef;
        if (c.throughFilter) {
            CFakeDownstream *middle = CFakeDownstream::Create(CLSID_FakeDownstream, true);
            middleRef = middle;
            ASSERT_EQ(local.AddFilter(middleRef, L"Middle"), S_OK);
            // The walk has to go from the pin into the middle filter and out through its output
            // pin to find the switcher at the end.
            ASSERT_EQ(local.Connect(pin, middle->In(), &type), S_OK);
            ASSERT_EQ(local.Connect(middle->Out(), end->In(), &type), S_OK);
        } else {
            ASSERT_EQ(local.Connect(pin, end->In(), &type), S_OK);
        }
        EXPECT_EQ(pin->IsActive(), c.expected);
    }
}

TEST_F(DeliveryTest, NewSegmentSendsABlankCommandToAScriptCommandRenderer)
{
    struct Case {
        const char *name;
        const GUID *clsid;
        bool throughFilter;
        bool blank;
    };
    const std::vector<Case> cases = {
        {"script command renderer", &CLSID_InternalScriptCommandRenderer, false, true},
        {"behind another filter", &CLSID_InternalScriptCommandRenderer, true, true},
        {"any other filter", &CLSID_FakeDownstream, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PinGraph local;
        ASSERT_TRUE(local.Init());
        const CMediaType type = MakeType(MEDIATYPE_ScriptCommand, MEDIASUBTYPE_None, 64);
        CHarnessPin *pin = local.AddPin(0, {type});
        CFakeDownstream *renderer = CFakeDownstream::Create(*c.clsid);
        CComPtr<IBaseFilter> rendererRef(renderer);
        ASSERT_EQ(local.AddFilter(rendererRef, L"Renderer"), S_OK);
        CComPtr<IBaseFilter> middleRef;
        // The input pin directly behind the pin under test. Its events are the ones examined, so
        // with a filter in between the blank command is looked for there and not at the renderer.
        CFakeInputPin *first = renderer->In();
        if (c.throughFilter) {
            CFakeDownstream *middle = CFakeDownstream::Create(CLSID_FakeDownstream, true);
            middleRef = middle;
            ASSERT_EQ(local.AddFilter(middleRef, L"Middle"), S_OK);
            // The chain is joined from its far end, so the renderer is already behind the middle
            // filter when the pin under test is connected.
            ASSERT_EQ(local.Connect(middle->Out(), renderer->In(), &type), S_OK);
            first = middle->In();
        }
        ASSERT_EQ(local.Connect(pin, first, &type), S_OK);
        ASSERT_EQ(local.control->Pause(), S_OK);

        // The new segment is what triggers the blank command. The packet queued after it shows
        // that the command comes first, and for any other filter that no extra sample arrives.
        EXPECT_EQ(pin->DeliverNewSegment(0, 0, 1.0), S_OK);
        ASSERT_EQ(pin->EnqueuePacket(MakePacket(5 * MS, 6 * MS, 3, TRUE, 9)), S_OK);
        ASSERT_TRUE(first->WaitForSamples(c.blank ? 2 : 1));

        std::vector<FakeEvent> samples;
        for (const FakeEvent &e : first->Events()) {
            if (e.kind == FakeEvent::SAMPLE)
                samples.push_back(e);
        }
        ASSERT_EQ(samples.size(), c.blank ? 2u : 1u);
        if (c.blank) {
            // The blank command has a payload of two bytes and runs from -1 to 0, so it ends
            // before the new segment's first packet can start. Its negative start goes with the
            // preroll flag.
            EXPECT_EQ(samples[0].bytes, (std::vector<BYTE>{0x20, 0x00}));
            EXPECT_TRUE(samples[0].hasTime);
            EXPECT_EQ(samples[0].start, -1);
            EXPECT_EQ(samples[0].stop, 0);
            EXPECT_FALSE(samples[0].syncPoint);
            EXPECT_TRUE(samples[0].preroll);
        }
        // The last sample is the real packet in both cases: the blank command comes in addition
        // and takes nothing away from the stream.
        EXPECT_EQ(samples.back().bytes, Bytes(3, 9));
    }
}

}  // namespace
