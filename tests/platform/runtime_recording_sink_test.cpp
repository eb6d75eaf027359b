// CRecordingSink, the runtime's recording renderer, fed by a test filter
// whose output pin pushes scripted samples: the ordered log of samples (data,
// times, flags, media types), new segments, flushes and ends of stream; the
// streaming rules (flushing, stopped); completion reported to the graph; its
// options (accepted type, delay, callback, counting only, failing after N);
// and IMediaSeeking forwarded upstream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/base/base_filter.h"
#include "platform/base/base_output_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "platform/base/media_type.h"
#include "tests/fixtures/graph_fixture.h"

namespace {

// Wires a scripted source and the recording sink into a graph and drives the sink by hand.
// PushPin::Push takes a buffer from the connection's allocator, fills it in and delivers it on the
// calling thread, so the sink's answer comes back as the return value and the order of events is
// the test's own. What the sink kept is then read from its log, its joined bytes and its counters.
// RecordingSinkTest adds both filters but leaves them unconnected, which lets a test set options
// before it calls Connect or ConnectAndRun. Tests that need a blocked call start threads, with
// kHangGuardMs limiting many of the waits.
constexpr DWORD kHangGuardMs = 30000;
// Upper limit for one pushed sample: DecideBufferSize requests buffers of this size, and the
// largest sample in the tests has 500 bytes.
constexpr LONG kBufferSize = 1024;
// {C4E1A7B2-0F3D-4E6A-9B58-2D7C1E0F4A93}
const CLSID kPushClsid = {0xc4e1a7b2, 0x0f3d, 0x4e6a, {0x9b, 0x58, 0x2d, 0x7c, 0x1e, 0x0f, 0x4a, 0x93}};

// The default type of PushPin: a plain byte stream without a format block.
CMediaType StreamType()
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    mt.SetSubtype(&MEDIASUBTYPE_NULL);
    mt.SetFormatType(&FORMAT_None);
    return mt;
}

// A type with a format block, used to check that the sink keeps and compares the block as well as
// the GUIDs.
CMediaType PcmType()
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 48000;
    wfx.wBitsPerSample = 16;
    // 2 channels of 16 bits make 4 bytes per frame, and 48000 frames of 4 bytes make 192000 bytes
    // per second.
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 192000;
    mt.SetFormat(reinterpret_cast<const BYTE *>(&wfx), sizeof(wfx));
    return mt;
}

// An output pin that pushes what the test tells it to, offering one type,
// and that may answer IMediaSeeking (recording SetPositions).
class PushPin final : public CBaseOutputPin, public IMediaSeeking {
public:
    PushPin(CBaseFilter *filter, CCritSec *lock) : CBaseOutputPin(L"PushPin", filter, lock, nullptr, L"Out") {}

    // Both base classes bring in IUnknown; the macro supplies a single set of its methods for the
    // pin.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        // The interface is answered only while seeks is set, so one class can play an upstream pin
        // with seeking and one without.
        if (ppv && riid == IID_IMediaSeeking && seeks)
            return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    // Compares the whole type, format block included, so a connection can be made only with the
    // offered type.
    HRESULT CheckMediaType(const CMediaType *pmt) override { return *pmt == offered ? S_OK : S_FALSE; }
    // Follows the enumeration protocol: position 0 gives the one type, later positions end the
    // list and negative ones are an error.
    HRESULT GetMediaType(int position, CMediaType *pmt) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return pmt->Set(offered);
    }
    // Raises the buffer count to at least 4 and keeps a larger request: 1 becomes 4, 6 stays 6.
    // Alignment is 1 byte and there is no prefix.
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        ALLOCATOR_PROPERTIES wanted = {std::max<LONG>(request->cBuffers, 4), kBufferSize, 1, 0};
        ALLOCATOR_PROPERTIES granted = {};
        return allocator->SetProperties(&wanted, &granted);
    }

    // Describes one sample to push. By default it carries start and stop times of 0 and no flags.
    // The type pointer is borrowed and must stay valid until Push returns.
    struct Sample {
        std::vector<BYTE> bytes;
        bool setStart = true;
        bool setStop = true;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;
        bool sync = false;
        bool discontinuity = false;
        bool preroll = false;
        const AM_MEDIA_TYPE *type = nullptr;
    };

    // Copies the description into a buffer from the connection's allocator and delivers it. The
    // result is the downstream answer, so a test sees directly whether the sink took the sample,
    // refused it or failed.
    HRESULT Push(const Sample &s)
    {
        CComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        // Without a buffer nothing reaches the sink, and its counters stay as they were.
        if (FAILED(hr))
            return hr;
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        std::copy(s.bytes.begin(), s.bytes.end(), data);
        sample->SetActualDataLength(static_cast<LONG>(s.bytes.size()));
        // SetTime takes pointers to non-const values, so copies are passed and the description
        // stays const.
        REFERENCE_TIME start = s.start, stop = s.stop;
        // A start without a stop is a valid combination and is passed as a null stop pointer.
        // Without a start no time is set, whatever setStop says.
        if (s.setStart)
            sample->SetTime(&start, s.setStop ? &stop : nullptr);
        sample->SetSyncPoint(s.sync);
        sample->SetDiscontinuity(s.discontinuity);
        sample->SetPreroll(s.preroll);
        if (s.type)
            sample->SetMediaType(const_cast<AM_MEDIA_TYPE *>(s.type));
        return Deliver(sample);
    }
    // Shorthand for tests that care only about the data; times are 0 and the flags are off.
    HRESULT Push(std::vector<BYTE> bytes)
    {
        Sample s;
        s.bytes = std::move(bytes);
        return Push(s);
    }

    // IMediaSeeking, recording what arrives.
    STDMETHODIMP GetCapabilities(DWORD *caps) override
    {
        *caps = AM_SEEKING_CanSeekAbsolute;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP IsFormatSupported(const GUID *) override { return S_OK; }
    STDMETHODIMP QueryPreferredFormat(GUID *f) override
    {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID *f) override
    {
        *f = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID *) override { return S_OK; }
    STDMETHODIMP SetTimeFormat(const GUID *) override { return S_OK; }
    // A fixed, recognisable number: when the test reads it through the sink or the graph, the call
    // must have arrived here.
    STDMETHODIMP GetDuration(LONGLONG *d) override
    {
        *d = 987654321;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *, const GUID *, LONGLONG, const GUID *) override { return E_NOTIMPL; }
    // Keeps the current position and its flags for the test to inspect; a null position is
    // recorded as -1. The stop arguments are ignored.
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD flags, LONGLONG *, DWORD) override
    {
        lastPosition = current ? *current : -1;
        lastFlags = flags;
        return S_OK;
    }
    STDMETHODIMP GetPositions(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetAvailable(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
    // Differs from the normal rate of 1.0, so a default answer given by the sink itself would be
    // noticed.
    STDMETHODIMP GetRate(double *r) override
    {
        *r = 2.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG *) override { return E_NOTIMPL; }

    // Has to be changed before connecting, because type negotiation reads it.
    CMediaType offered = StreamType();
    bool seeks = false;
    LONGLONG lastPosition = 0;
    DWORD lastFlags = 0;
};

// A source filter with no thread of its own; its single pin delivers when a test tells it to.
// Filter and pin share one lock.
class PushSource final : public CBaseFilter {
public:
    // The base class receives the address of m_csFilter before that member is constructed, so its
    // constructor may store the pointer but must not take the lock.
    PushSource() : CBaseFilter(L"PushSource", nullptr, &m_csFilter, kPushClsid), pin(this, &m_csFilter) {}
    int GetPinCount() override { return 1; }
    // The pin is a member of the filter, so a pointer to it is valid only as long as the filter
    // lives.
    CBasePin *GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    // Declared ahead of pin, whose constructor receives its address.
    CCritSec m_csFilter;
    PushPin pin;
};

// Leaves the graph stopped and the pins unconnected after SetUp, because some options, such as the
// accepted type, can't be changed once the sink is connected.
class RecordingSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        graph = CreateGraph();
        ASSERT_TRUE(graph);
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.ppv()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventEx, events.ppv()));
        source = new PushSource();
        // Holds the reference that keeps the raw source pointer valid for the whole test.
        sourceRef = static_cast<IBaseFilter *>(source);
        sink = CreateRecordingSink();
        ASSERT_TRUE(sink);
        ASSERT_EQ(S_OK, sink->QueryInterface(IID_ITlRecordingSink, recorder.ppv()));
        ASSERT_EQ(S_OK, graph->AddFilter(sourceRef, L"Push"));
        ASSERT_EQ(S_OK, graph->AddFilter(sink, L"Sink"));
        in = FindPin(sink, PINDIR_INPUT);
        ASSERT_TRUE(in);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no control interface.
        // Stopping comes before the members release the filters.
        if (control)
            control->Stop();
    }

    // Passes no media type, so the two pins negotiate one themselves.
    void Connect() { ASSERT_EQ(S_OK, graph->ConnectDirect(&source->pin, in, nullptr)); }
    void ConnectAndRun()
    {
        // A failed ASSERT returns only from the function it stands in. The wrapper passes the
        // failure on, so Run isn't called on an unconnected graph; callers of this helper wrap it
        // for the same reason.
        ASSERT_NO_FATAL_FAILURE(Connect());
        ASSERT_EQ(S_OK, control->Run());
    }
    PushPin &Out() { return source->pin; }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value.
    TlSinkCounters Counters()
    {
        TlSinkCounters c;
        EXPECT_EQ(S_OK, recorder->GetCounters(&c));
        return c;
    }

    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    PushSource *source = nullptr;
    CComPtr<IBaseFilter> sourceRef;
    CComPtr<IBaseFilter> sink;
    CComPtr<ITlRecordingSink> recorder;
    CComPtr<IPin> in;
};

// ---- faces ------------------------------------------------------------------

TEST_F(RecordingSinkTest, AnswersItsFacesAndHasOneInputPin)
{
    // IID_IUnknown is queried along with the specific interfaces; face releases its reference at
    // the end of each pass.
    const IID faces[] = {IID_IBaseFilter, IID_IMediaFilter, IID_ITlRecordingSink, IID_IMediaSeeking, IID_IUnknown};
    for (const IID &iid : faces) {
        CComPtr<IUnknown> face;
        EXPECT_EQ(S_OK, sink->QueryInterface(iid, face.ppv()));
    }
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, sink->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TlRecordingSink, clsid);
    PIN_INFO info = {};
    ASSERT_EQ(S_OK, in->QueryPinInfo(&info));
    EXPECT_EQ(std::wstring(L"In"), info.achName);
    EXPECT_EQ(PINDIR_INPUT, info.dir);
    // QueryPinInfo hands out a counted filter pointer, which the caller has to release or the sink
    // would leak.
    info.pFilter->Release();
    CComPtr<IMemInputPin> memInput;
    EXPECT_EQ(S_OK, in->QueryInterface(IID_IMemInputPin, memInput.ppv()));
    EXPECT_FALSE(FindPin(sink, PINDIR_OUTPUT));
    CComPtr<IPin> byName;
    EXPECT_EQ(S_OK, sink->FindPin(L"In", &byName));
}

// ---- the log ----------------------------------------------------------------

TEST_F(RecordingSinkTest, LogsEverySampleWithItsPropertiesInOrder)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    const CMediaType pcm = PcmType();
    // Three samples that differ in what they carry: this one has both times, a sync point and a
    // discontinuity.
    PushPin::Sample a;
    a.bytes = {1, 2, 3};
    a.start = 100;
    a.stop = 200;
    a.sync = true;
    a.discontinuity = true;
    // Has a start without a stop, a negative start, the preroll flag and a media type of its own.
    PushPin::Sample b;
    b.bytes = {4};
    b.start = -50;
    b.setStop = false;
    b.preroll = true;
    b.type = &pcm;
    // Empty and without times: it must still be logged as a sample.
    PushPin::Sample c;
    c.bytes = {};
    c.setStart = false;
    ASSERT_EQ(S_OK, Out().DeliverNewSegment(10, 20, 1.5));
    ASSERT_EQ(S_OK, Out().Push(a));
    ASSERT_EQ(S_OK, Out().Push(b));
    ASSERT_EQ(S_OK, Out().Push(c));
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());

    const std::vector<TlSinkEvent> log = SinkLog(sink);
    // Asserted before any indexing, since the checks below rely on exactly five entries in this
    // order.
    ASSERT_EQ((std::vector<TlSinkEventKind>{TL_SINK_NEW_SEGMENT, TL_SINK_SAMPLE, TL_SINK_SAMPLE, TL_SINK_SAMPLE,
                                            TL_SINK_END_OF_STREAM}),
              EventKinds(log));
    EXPECT_EQ(10, log[0].segmentStart);
    EXPECT_EQ(20, log[0].segmentStop);
    EXPECT_EQ(1.5, log[0].rate);

    EXPECT_EQ(a.bytes, log[1].bytes);
    EXPECT_EQ(3, log[1].actualLength);
    EXPECT_TRUE(log[1].hasStart && log[1].hasStop);
    EXPECT_EQ(100, log[1].start);
    EXPECT_EQ(200, log[1].stop);
    EXPECT_TRUE(log[1].syncPoint);
    EXPECT_TRUE(log[1].discontinuity);
    EXPECT_FALSE(log[1].preroll);
    EXPECT_FALSE(log[1].hasMediaType);

    EXPECT_TRUE(log[2].hasStart);
    EXPECT_FALSE(log[2].hasStop);
    EXPECT_EQ(-50, log[2].start);
    EXPECT_TRUE(log[2].preroll);
    EXPECT_FALSE(log[2].syncPoint);
    ASSERT_TRUE(log[2].hasMediaType);
    EXPECT_EQ(MEDIATYPE_Audio, log[2].mediaType.majortype);
    EXPECT_EQ(MEDIASUBTYPE_PCM, log[2].mediaType.subtype);
    EXPECT_EQ(FORMAT_WaveFormatEx, log[2].mediaType.formattype);
    // Compares the contents of the format block and not just the GUIDs, so the log has to hold the
    // bytes themselves.
    EXPECT_EQ(std::vector<BYTE>(pcm.pbFormat, pcm.pbFormat + pcm.cbFormat), log[2].mediaType.format);

    EXPECT_FALSE(log[3].hasStart);
    EXPECT_EQ(0, log[3].actualLength);
    EXPECT_FALSE(log[4].duringFlush);

    // The data of the three samples joined in order: 3 + 1 + 0 = 4 bytes.
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), SinkBytes(sink));
    const TlSinkCounters counters = Counters();
    EXPECT_EQ(3u, counters.samples);
    EXPECT_EQ(4u, counters.bytes);
    EXPECT_EQ(1u, counters.newSegments);
    EXPECT_EQ(1u, counters.endOfStreams);
    EXPECT_EQ(0u, counters.rejected);

    // Resets the counters together with the log: samples goes from 3 back to 0.
    ASSERT_EQ(S_OK, recorder->ClearLog());
    EXPECT_TRUE(SinkLog(sink).empty());
    EXPECT_EQ(0u, Counters().samples);
    EXPECT_EQ(E_POINTER, recorder->GetLog(nullptr));
    EXPECT_EQ(E_POINTER, recorder->GetBytes(nullptr));
    EXPECT_EQ(E_POINTER, recorder->GetCounters(nullptr));
}

// An upstream filter that still runs delivers its end of stream while the
// host, having stopped the sink alone, disconnects the sink's pin: the pin's
// connection is read by the streaming thread while it is cleared.
TEST_F(RecordingSinkTest, EndOfStreamWhileTheStoppedSinkIsDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    // Stops the sink alone; the graph and its source are left running.
    ASSERT_EQ(S_OK, sink->Stop());
    std::atomic<bool> go{false};
    std::thread streaming([this, &go] {
        // Spins until the main thread is about to disconnect, so that the two sides overlap as
        // closely as possible.
        while (!go.load()) {
        }
        for (int i = 0; i < 200; ++i) {
            const HRESULT hr = in->EndOfStream();
            // Both answers are correct, depending on whether the call sees the pin before or after
            // it was disconnected.
            EXPECT_TRUE(hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_CONNECTED) << std::hex << hr;
        }
    });
    go = true;
    EXPECT_EQ(S_OK, in->Disconnect());
    streaming.join();
    // With the race over, just one answer is left.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, in->EndOfStream());
    EXPECT_EQ(0u, Counters().endOfStreams);
}

TEST_F(RecordingSinkTest, SamplesDuringAFlushAreRefusedWithSFalse)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    ASSERT_EQ(S_OK, Out().Push({1}));
    ASSERT_EQ(S_OK, Out().DeliverBeginFlush());
    // S_FALSE is a success code that tells the upstream filter to stop sending; the sample is
    // counted as rejected and not logged.
    EXPECT_EQ(S_FALSE, Out().Push({2}));
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());  // logged, but not the end of the stream
    // A timeout of 0 only polls, and E_ABORT means that the end of the stream has not been
    // reached.
    EXPECT_EQ(E_ABORT, recorder->WaitForEndOfStream(0));
    ASSERT_EQ(S_OK, Out().DeliverEndFlush());
    ASSERT_EQ(S_OK, Out().DeliverNewSegment(0, 0, 1.0));
    ASSERT_EQ(S_OK, Out().Push({3}));

    const std::vector<TlSinkEvent> log = SinkLog(sink);
    ASSERT_EQ((std::vector<TlSinkEventKind>{TL_SINK_SAMPLE, TL_SINK_BEGIN_FLUSH, TL_SINK_END_OF_STREAM,
                                            TL_SINK_END_FLUSH, TL_SINK_NEW_SEGMENT, TL_SINK_SAMPLE}),
              EventKinds(log));
    EXPECT_TRUE(log[2].duringFlush);
    EXPECT_EQ((std::vector<BYTE>{1, 3}), SinkBytes(sink));
    const TlSinkCounters counters = Counters();
    EXPECT_EQ(1u, counters.rejected);
    EXPECT_EQ(1u, counters.beginFlushes);
    EXPECT_EQ(1u, counters.endFlushes);
    // The log holds the end of stream that came during the flush, marked duringFlush, but the
    // counter leaves it out.
    EXPECT_EQ(0u, counters.endOfStreams);
}

TEST_F(RecordingSinkTest, AStoppedSinkTakesNoSamplesAndNoEndOfStream)
{
    // Connected but not running, so the sink is still in the stopped state.
    ASSERT_NO_FATAL_FAILURE(Connect());
    CComPtr<IMemInputPin> memInput;
    ASSERT_EQ(S_OK, in->QueryInterface(IID_IMemInputPin, memInput.ppv()));
    CComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, memInput->GetAllocator(&allocator));
    // The test commits the allocator itself, because the graph has not been started and GetBuffer
    // needs a committed allocator.
    ASSERT_EQ(S_OK, allocator->Commit());
    CComPtr<IMediaSample> sample;
    ASSERT_EQ(S_OK, allocator->GetBuffer(&sample, nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_WRONG_STATE, memInput->Receive(sample));
    EXPECT_EQ(VFW_E_WRONG_STATE, in->EndOfStream());
    // Gives the buffer back before the allocator is decommitted.
    sample.Release();
    allocator->Decommit();
    EXPECT_TRUE(SinkLog(sink).empty());
    // The refused sample counts as rejected; the refused end of stream doesn't, so the count is 1
    // and not 2.
    EXPECT_EQ(1u, Counters().rejected);

    CComPtr<IBaseFilter> lone = CreateRecordingSink();
    // This sink is both stopped and unconnected, and the missing connection is what gets reported.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, FindPin(lone, PINDIR_INPUT)->EndOfStream());
}

// ---- completion -----------------------------------------------------------------

TEST_F(RecordingSinkTest, EndOfStreamWhileRunningCompletesTheGraph)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());
    // Needs no waiting time, because the end of stream was delivered on this same thread and has
    // already been handled.
    EXPECT_EQ(S_OK, recorder->WaitForEndOfStream(0));
    LONG code = 0;
    // The completion travels through the graph's event queue, so this wait gets a real timeout.
    ASSERT_EQ(S_OK, events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(1u, Counters().completeNotified);
    // A repeated end of stream is logged, the graph hears of it once.
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());
    EXPECT_EQ(1u, Counters().completeNotified);
    EXPECT_EQ(2u, Counters().endOfStreams);
}

TEST_F(RecordingSinkTest, EndOfStreamWhilePausedCompletesOnRun)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    // Expecting S_OK means that the pause is complete at once, although no sample has been
    // delivered yet.
    ASSERT_EQ(S_OK, control->Pause());
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());
    // The sink remembers the end of stream but holds back the notification until it runs.
    EXPECT_EQ(0u, Counters().completeNotified);
    ASSERT_EQ(S_OK, control->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(1u, Counters().completeNotified);
    // Paused and run again at the end of the stream: reported again for the new run.
    ASSERT_EQ(S_OK, control->Pause());
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(S_OK, events->WaitForCompletion(kHangGuardMs, &code));
    // The new run raised the count from 1 to 2 without another end of stream from upstream.
    EXPECT_EQ(2u, Counters().completeNotified);
}

TEST_F(RecordingSinkTest, AFlushOrAStopEndsTheEndOfStream)
{
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());
    ASSERT_EQ(S_OK, recorder->WaitForEndOfStream(0));
    ASSERT_EQ(S_OK, Out().DeliverBeginFlush());
    // The flush withdraws the end already reached: the same wait that succeeded two steps earlier
    // now gives up.
    EXPECT_EQ(E_ABORT, recorder->WaitForEndOfStream(0));
    ASSERT_EQ(S_OK, Out().DeliverEndFlush());
    // A fresh end of stream is accepted after the flush, so that the stop below has something to
    // withdraw.
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());
    ASSERT_EQ(S_OK, recorder->WaitForEndOfStream(0));
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ(E_ABORT, recorder->WaitForEndOfStream(0));
}

// ---- options ------------------------------------------------------------------

TEST_F(RecordingSinkTest, AnAcceptedTypeLimitsConnections)
{
    const CMediaType pcm = PcmType();
    ASSERT_EQ(S_OK, recorder->SetAcceptedType(&pcm));
    EXPECT_TRUE(FAILED(graph->ConnectDirect(&Out(), in, nullptr))) << "a stream type is refused";
    CComPtr<IEnumMediaTypes> types;
    // The accepted type is also what the input pin proposes, so a source can find it by
    // enumeration.
    ASSERT_EQ(S_OK, in->EnumMediaTypes(&types));
    AM_MEDIA_TYPE *offered = nullptr;
    ASSERT_EQ(S_OK, types->Next(1, &offered, nullptr));
    EXPECT_EQ(MEDIASUBTYPE_PCM, offered->subtype);
    // Next allocated the type for the caller, who has to free it.
    DeleteMediaType(offered);

    // Wildcards in the accepted type; a different format block is refused.
    CMediaType anyAudio;
    // Sets just the major type; the parts left open match anything, so the PCM type is accepted.
    anyAudio.SetType(&MEDIATYPE_Audio);
    ASSERT_EQ(S_OK, recorder->SetAcceptedType(&anyAudio));
    EXPECT_EQ(S_OK, in->QueryAccept(&pcm));
    ASSERT_EQ(S_OK, recorder->SetAcceptedType(&pcm));
    CMediaType otherFormat = PcmType();
    // Byte 2 is the low byte of nChannels, which turns 2 channels into 17 and leaves the GUIDs the
    // same.
    otherFormat.pbFormat[2] = 0x11;
    EXPECT_EQ(S_FALSE, in->QueryAccept(&otherFormat));

    // The source now offers the accepted type, and the connection refused earlier succeeds.
    Out().offered = pcm;
    ASSERT_EQ(S_OK, graph->ConnectDirect(&Out(), in, nullptr));
    // The accepted type is fixed while a connection exists, even for a null that would lift the
    // limit.
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, recorder->SetAcceptedType(nullptr));
}

TEST_F(RecordingSinkTest, WithoutStoringBytesOnlyCountsAreKept)
{
    // The log still gets an entry with the length of each sample; only the data is dropped, and
    // 500 + 300 = 800 bytes are counted.
    ASSERT_EQ(S_OK, recorder->SetStoreBytes(FALSE));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    ASSERT_EQ(S_OK, Out().Push(std::vector<BYTE>(500, 7)));
    ASSERT_EQ(S_OK, Out().Push(std::vector<BYTE>(300, 8)));
    const std::vector<TlSinkEvent> log = SinkLog(sink);
    ASSERT_EQ(2u, log.size());
    EXPECT_TRUE(log[0].bytes.empty());
    EXPECT_EQ(500, log[0].actualLength);
    EXPECT_EQ(800u, Counters().bytes);
    EXPECT_TRUE(SinkBytes(sink).empty());
}

TEST_F(RecordingSinkTest, FailsAfterTheGivenNumberOfSamples)
{
    // The first two samples are accepted; the third and each later one get the given error until
    // the setting changes.
    ASSERT_EQ(S_OK, recorder->SetFailAfter(2, E_UNEXPECTED));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    EXPECT_EQ(S_OK, Out().Push({1}));
    EXPECT_EQ(S_OK, Out().Push({2}));
    EXPECT_EQ(E_UNEXPECTED, Out().Push({3}));
    EXPECT_EQ(E_UNEXPECTED, Out().Push({4}));
    EXPECT_EQ((std::vector<BYTE>{1, 2}), SinkBytes(sink));
    EXPECT_EQ(2u, Counters().rejected);
    // A count of 0 switches the failure off instead of failing from the first sample.
    ASSERT_EQ(S_OK, recorder->SetFailAfter(0, S_OK));
    EXPECT_EQ(S_OK, Out().Push({5}));
}

// Collects what the callback saw. A test can change answer between pushes to make the callback
// refuse a sample.
struct CallbackRecord {
    std::vector<std::vector<BYTE>> data;
    std::vector<REFERENCE_TIME> starts;
    HRESULT answer = S_OK;
};

// Copies the data at once, so the record doesn't depend on the sample buffer after the call.
HRESULT RecordCallback(void *context, const TlSinkEvent *sample, const BYTE *data, LONG length)
{
    auto *record = static_cast<CallbackRecord *>(context);
    record->data.emplace_back(data, data + length);
    record->starts.push_back(sample->start);
    // The data reaches the callback through the separate pointer; the event itself describes the
    // sample without its bytes.
    EXPECT_TRUE(sample->bytes.empty());
    return record->answer;
}

TEST_F(RecordingSinkTest, TheCallbackSeesEverySampleAndCanRefuseIt)
{
    CallbackRecord record;
    // The sink holds a plain pointer to record, which must outlive the samples delivered while the
    // callback is set.
    ASSERT_EQ(S_OK, recorder->SetSampleCallback(&RecordCallback, &record));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    PushPin::Sample s;
    s.bytes = {9, 8, 7};
    s.start = 1234;
    s.stop = 1300;
    ASSERT_EQ(S_OK, Out().Push(s));
    record.answer = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    // The callback's error code comes back unchanged through Receive to Push.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_DISK_FULL), Out().Push({1}));
    // The callback ran for the refused sample too, so it has two entries while the sink keeps only
    // the first sample.
    ASSERT_EQ(2u, record.data.size());
    EXPECT_EQ(s.bytes, record.data[0]);
    EXPECT_EQ(1234, record.starts[0]);
    EXPECT_EQ((std::vector<BYTE>{9, 8, 7}), SinkBytes(sink)) << "a refused sample is not logged";
    ASSERT_EQ(S_OK, recorder->SetSampleCallback(nullptr, nullptr));
    EXPECT_EQ(S_OK, Out().Push({2}));
    EXPECT_EQ(2u, record.data.size());
}

TEST_F(RecordingSinkTest, WithoutLoggingSamplesOnlyTheOtherEventsAreLogged)
{
    CallbackRecord record;
    ASSERT_EQ(S_OK, recorder->SetSampleCallback(&RecordCallback, &record));
    // Takes samples out of the log only; counters and callback go on as before.
    ASSERT_EQ(S_OK, recorder->SetLogSamples(FALSE));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    ASSERT_EQ(S_OK, Out().DeliverNewSegment(0, 10, 1.0));
    ASSERT_EQ(S_OK, Out().Push(std::vector<BYTE>(400, 1)));
    ASSERT_EQ(S_OK, Out().Push(std::vector<BYTE>(100, 2)));
    ASSERT_EQ(S_OK, Out().DeliverEndOfStream());
    EXPECT_EQ((std::vector<TlSinkEventKind>{TL_SINK_NEW_SEGMENT, TL_SINK_END_OF_STREAM}), EventKinds(SinkLog(sink)));
    EXPECT_EQ(2u, record.data.size()) << "the callback still sees every sample";
    const TlSinkCounters counters = Counters();
    EXPECT_EQ(2u, counters.samples);
    EXPECT_EQ(500u, counters.bytes);
    // Waits on the number of samples received and not on log entries, so it works with sample
    // logging off.
    EXPECT_EQ(S_OK, recorder->WaitForSamples(2, 0));
}

TEST_F(RecordingSinkTest, AFlushCutsADelayedSampleShort)
{
    // Twice the hang guard, 60 seconds: a push that returns within the guard must have been cut
    // short and can't simply have waited out its delay.
    ASSERT_EQ(S_OK, recorder->SetSampleDelay(kHangGuardMs * 2));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    // Push blocks for the length of the delay, so it runs on a thread of its own while this one
    // starts the flush.
    std::future<HRESULT> pushed = std::async(std::launch::async, [&] { return Out().Push({1}); });
    // Still not finished after 20 ms: the sample is being held and hasn't been answered.
    ASSERT_EQ(std::future_status::timeout, pushed.wait_for(std::chrono::milliseconds(20)));
    ASSERT_EQ(S_OK, Out().DeliverBeginFlush());
    ASSERT_EQ(std::future_status::ready, pushed.wait_for(std::chrono::milliseconds(kHangGuardMs)));
    EXPECT_EQ(S_FALSE, pushed.get());
    ASSERT_EQ(S_OK, Out().DeliverEndFlush());
    // The sample was refused during its delay, so none of its data was kept.
    EXPECT_TRUE(SinkBytes(sink).empty());
}

TEST_F(RecordingSinkTest, AStopCutsADelayedSampleShort)
{
    ASSERT_EQ(S_OK, recorder->SetSampleDelay(kHangGuardMs * 2));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    std::future<HRESULT> pushed = std::async(std::launch::async, [&] { return Out().Push({1}); });
    ASSERT_EQ(std::future_status::timeout, pushed.wait_for(std::chrono::milliseconds(20)));
    ASSERT_EQ(S_OK, sink->Stop());
    ASSERT_EQ(std::future_status::ready, pushed.wait_for(std::chrono::milliseconds(kHangGuardMs)));
    // A stop answers with an error, where a flush answers the same waiting sample with S_FALSE.
    EXPECT_EQ(VFW_E_WRONG_STATE, pushed.get());
    EXPECT_TRUE(SinkBytes(sink).empty());
}

// The callback holds a sample in Receive until released.
struct Gate {
    // Set once by the callback. A promise can't be set twice, so one Gate serves a single sample.
    std::promise<void> entered;
    std::promise<void> release;
    // Built from release and therefore declared after it, as members are initialised in order of
    // declaration.
    std::shared_future<void> released{release.get_future().share()};
};

// Reports that the sample has arrived and then blocks inside the sink's Receive until the test
// opens the gate.
HRESULT GateCallback(void *context, const TlSinkEvent *, const BYTE *, LONG)
{
    auto *gate = static_cast<Gate *>(context);
    gate->entered.set_value();
    gate->released.wait();
    return S_OK;
}

TEST_F(RecordingSinkTest, EndFlushWaitsForASampleInProgressWhichIsDropped)
{
    Gate gate;
    ASSERT_EQ(S_OK, recorder->SetSampleCallback(&GateCallback, &gate));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    std::future<HRESULT> pushed = std::async(std::launch::async, [&] { return Out().Push({1}); });
    // From here on the sample is certain to be inside the callback, so the flush begins while
    // Receive is in progress.
    gate.entered.get_future().wait();
    // Must return although Receive is still blocked; a sink that made BeginFlush wait for the
    // sample would hang here.
    ASSERT_EQ(S_OK, Out().DeliverBeginFlush());
    std::atomic<bool> ended{false};
    // EndFlush is expected to block, so it gets its own thread and this one stays free to open the
    // gate.
    std::thread ender([&] {
        Out().DeliverEndFlush();
        ended = true;
    });
    // Gives an EndFlush that wrongly doesn't wait time to return. A slow machine can hide such an
    // error but can't cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ended) << "EndFlush returned while a sample was still being received";
    gate.release.set_value();
    ender.join();
    // The callback answered S_OK, but the flush that began in the meantime wins and the sample is
    // dropped; the log below shows no entry for it.
    EXPECT_EQ(S_FALSE, pushed.get());
    EXPECT_EQ((std::vector<TlSinkEventKind>{TL_SINK_BEGIN_FLUSH, TL_SINK_END_FLUSH}), EventKinds(SinkLog(sink)));
    // Takes away the sink's pointer to gate before gate goes out of scope; the graph is stopped
    // only later, in TearDown.
    ASSERT_EQ(S_OK, recorder->SetSampleCallback(nullptr, nullptr));
}

TEST_F(RecordingSinkTest, WaitsTimeOutWithEAbort)
{
    EXPECT_EQ(E_ABORT, recorder->WaitForEndOfStream(0));
    EXPECT_EQ(E_ABORT, recorder->WaitForSamples(1, 0));
    // Asking for 0 samples is satisfied at once, even before the sink is connected.
    EXPECT_EQ(S_OK, recorder->WaitForSamples(0, 0));
    ASSERT_NO_FATAL_FAILURE(ConnectAndRun());
    // Pushes from another thread, so the waits below may start before the samples have arrived.
    std::thread pusher([&] {
        for (int i = 0; i < 5; ++i)
            Out().Push({static_cast<BYTE>(i)});
        Out().DeliverEndOfStream();
    });
    EXPECT_EQ(S_OK, recorder->WaitForSamples(5, kHangGuardMs));
    // The end of stream follows the fifth sample, so it can still be on its way when the first
    // wait returns.
    EXPECT_EQ(S_OK, recorder->WaitForEndOfStream(kHangGuardMs));
    pusher.join();
}

// ---- IMediaSeeking ------------------------------------------------------------

TEST_F(RecordingSinkTest, SeekingGoesToTheUpstreamPin)
{
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, sink->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    LONGLONG duration = 0;
    // The sink offers the interface without a connection, but has no pin yet to forward the call
    // to.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&duration));
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(E_NOTIMPL, seeking->GetDuration(&duration)) << "upstream pin without IMediaSeeking";

    // Each side of a connection is disconnected separately, so both pins need a call.
    ASSERT_EQ(S_OK, graph->Disconnect(&Out()));
    ASSERT_EQ(S_OK, graph->Disconnect(in));
    // Switched on while the pins are apart, so the new connection finds a pin that answers
    // IMediaSeeking.
    Out().seeks = true;
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(987654321, duration);
    double rate = 0;
    ASSERT_EQ(S_OK, seeking->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    LONGLONG position = 5550000;
    // Sets the current position only: the stop pointer is null and its flag says no positioning.
    ASSERT_EQ(S_OK,
              seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_EQ(5550000, Out().lastPosition);
    EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_AbsolutePositioning), Out().lastFlags);

    // The graph's seeking reaches it through the sink, the renderer.
    CComPtr<IMediaSeeking> graphSeeking;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaSeeking, graphSeeking.ppv()));
    // Differs from the position sent before, so a leftover value from the direct call can't pass
    // the check.
    position = 42;
    ASSERT_EQ(S_OK, graphSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(42, Out().lastPosition);
    ASSERT_EQ(S_OK, graphSeeking->GetDuration(&duration));
    EXPECT_EQ(987654321, duration);
}

}  // namespace
