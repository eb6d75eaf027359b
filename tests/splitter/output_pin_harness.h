// Test harness of the output pin tests: a splitter filter whose worker only
// answers commands (the tests queue packets themselves, standing in for the
// worker), an output pin that opens up its queue, allocator and state,
// packets of chosen sizes, a fake downstream filter (any class id, an input
// pin that may answer ISwitcherInputPin, an optional output pin), and a
// runtime graph holding them, with its buffering events.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/base_filter.h"
#include "platform/base/base_input_pin.h"
#include "platform/base/base_output_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "platform/base/media_type.h"
#include "platform/sdk.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"
#include "tests/fixtures/graph_fixture.h"

namespace pin_test {

// GUIDs stay one to a line: clang-format would put each field on its own.
// clang-format off
// {4B7A0E53-1C8D-4E8F-A0B6-3F5C2D9E7A11}
inline const GUID CLSID_PinHarnessSplitter = {0x4b7a0e53, 0x1c8d, 0x4e8f, {0xa0, 0xb6, 0x3f, 0x5c, 0x2d, 0x9e, 0x7a, 0x11}};
// {9D3E61A2-5B47-4C0E-8F19-6A2B7C4D8E22}
inline const GUID CLSID_FakeDownstream = {0x9d3e61a2, 0x5b47, 0x4c0e, {0x8f, 0x19, 0x6a, 0x2b, 0x7c, 0x4d, 0x8e, 0x22}};
// The subtitle major type of the framework.
inline const GUID MEDIATYPE_Subtitle = {0xe487eb08, 0x6b26, 0x4be9, {0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3, 0x13, 0xfd}};
// clang-format on

// The graph event of the buffering engine, by its number.
constexpr LONG BUFFERING_EVENT = 36888;

constexpr REFERENCE_TIME MS = 10000;
constexpr REFERENCE_TIME SECOND = 10000000;
constexpr DWORD WAIT_MS = 10000;

// The splitter: no format; DemuxStart refuses, so its worker only answers
// commands while the graph runs.
class CPinHarnessSplitter : public CBaseSplitterFilter {
public:
    CPinHarnessSplitter() : CBaseSplitterFilter(L"PinHarness", nullptr, nullptr, CLSID_PinHarnessSplitter) {}

    HRESULT BuildOutputs(IAsyncReader *) override { return S_OK; }
    bool DemuxStart() override { return false; }
    void DemuxSeek(REFERENCE_TIME) override {}
    bool DemuxRun() override { return true; }

    CCritSec *Lock() { return this; }

    using CBaseSplitterFilter::m_ActivePins;
    using CBaseSplitterFilter::m_bDemuxing;
    using CBaseSplitterFilter::m_bMemorySeekPending;
    using CBaseSplitterFilter::m_dRate;
    using CBaseSplitterFilter::m_nMemorySeekCarried;
    using CBaseSplitterFilter::m_LastSeekers;
    using CBaseSplitterFilter::m_nAudioPacketsDelivered;
    using CBaseSplitterFilter::m_nBufferedTime;
    using CBaseSplitterFilter::m_nBufferEnterCount;
    using CBaseSplitterFilter::m_nBufferLeaveCount;
    using CBaseSplitterFilter::m_nBufferMinPackets;
    using CBaseSplitterFilter::m_nLastVideoTime;
    using CBaseSplitterFilter::m_nSeekBufferDelay;
    using CBaseSplitterFilter::m_nSubtitlePacketsDelivered;
    using CBaseSplitterFilter::m_nVideoPacketsDelivered;
    using CBaseSplitterFilter::m_OutputPins;
    using CBaseSplitterFilter::m_pBufferPin;
    using CBaseSplitterFilter::m_rtDuration;
    using CBaseSplitterFilter::m_rtStart;
};

// The output pin with its inner state opened up.
class CHarnessPin : public CBaseSplitterOutputPin {
public:
    using CBaseSplitterOutputPin::CBaseSplitterOutputPin;

    // Called on the delivery thread with each packet it has taken from the
    // queue, before anything of the delivery: a hook that waits there holds
    // the thread between taking a sample and delivering it. Empty: none.
    void SetDeliveryHook(std::function<void(const Packet &)> hook)
    {
        std::lock_guard<std::mutex> lock(m_HookLock);
        m_DeliveryHook = std::move(hook);
    }
    HRESULT DeliverPacket(std::unique_ptr<Packet> packet) override
    {
        std::function<void(const Packet &)> hook;
        {
            std::lock_guard<std::mutex> lock(m_HookLock);
            hook = m_DeliveryHook;
        }
        if (hook && packet)
            hook(*packet);
        return CBaseSplitterOutputPin::DeliverPacket(std::move(packet));
    }

    CPinQueue &Queue() { return m_PacketQueue; }
    IMemAllocator *Allocator() { return m_pAllocator; }
    CMediaType &ConnectionType() { return m_mt; }
    // Pushes straight into the queue, bypassing EnqueuePacket.
    void Push(std::unique_ptr<Packet> packet) { m_PacketQueue.Push(std::move(packet)); }
    // Empties the queue and zeroes its byte size (Clear leaves the size alone).
    void EmptyQueue()
    {
        CAutoLock lock(m_PacketQueue.GetLock());
        m_PacketQueue.Clear();
        m_PacketQueue.SetByteSize(0);
    }

    // Runs on the delivery thread between its read of the flush-done flag and
    // its decision on it (OnFlushDoneRead). Set before the thread starts.
    std::function<void(bool)> flushDoneReadHook;
    void OnFlushDoneRead(bool flushDone) override
    {
        if (flushDoneReadHook)
            flushDoneReadHook(flushDone);
    }

    using CBaseSplitterOutputPin::m_bEndOfStream;
    using CBaseSplitterOutputPin::m_bFlushDone;
    using CBaseSplitterOutputPin::m_bPartBuffer;
    using CBaseSplitterOutputPin::m_nDeliveryPasses;
    using CBaseSplitterOutputPin::m_bPinFlushing;
    using CBaseSplitterOutputPin::m_bSeekBufferRequest;
    using CBaseSplitterOutputPin::m_evFlushDone;
    using CBaseSplitterOutputPin::m_hrDelivery;
    using CBaseSplitterOutputPin::m_nBufferedPackets;
    using CBaseSplitterOutputPin::m_nEmptyPasses;
    using CBaseSplitterOutputPin::m_nMinBuffers;
    using CBaseSplitterOutputPin::m_rtLastDelivered;
    using CBaseSplitterOutputPin::m_rtLastQueued;
    using CBaseSplitterOutputPin::m_rtStart;

private:
    std::mutex m_HookLock;
    std::function<void(const Packet &)> m_DeliveryHook;
};

// ---- Media types ---------------------------------------------------------

inline CMediaType MakeType(const GUID &major, const GUID &subtype, ULONG sampleSize, const GUID &format = FORMAT_None,
                           const std::vector<BYTE> &block = {})
{
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&format);
    if (!block.empty())
        mt.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    mt.SetSampleSize(sampleSize);
    return mt;
}

inline CMediaType AudioType(ULONG sampleSize = 20480)
{
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 48000;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 192000;
    const BYTE *p = reinterpret_cast<const BYTE *>(&wfx);
    return MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, sampleSize, FORMAT_WaveFormatEx,
                    std::vector<BYTE>(p, p + sizeof(wfx)));
}

inline CMediaType VideoType(ULONG sampleSize = 4096)
{
    return MakeType(MEDIATYPE_Video, MEDIASUBTYPE_None, sampleSize);
}

inline CMediaType SubtitleType(ULONG sampleSize = 256)
{
    return MakeType(MEDIATYPE_Subtitle, MEDIASUBTYPE_None, sampleSize);
}

// ---- Packets -------------------------------------------------------------

// Bytes b, b+1, b+2, ... so that a lost or reordered run shows.
inline std::vector<BYTE> Bytes(size_t count, BYTE first = 1)
{
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<BYTE>(first + i);
    return bytes;
}

inline std::unique_ptr<Packet> MakePacket(REFERENCE_TIME start, REFERENCE_TIME stop, size_t size, BOOL sync = TRUE,
                                          BYTE first = 1)
{
    auto packet = std::make_unique<Packet>();
    packet->TrackNumber = 0;
    packet->bSyncPoint = sync;
    packet->rtStart = start;
    packet->rtStop = stop;
    if (size) {
        const std::vector<BYTE> bytes = Bytes(size, first);
        packet->SetData(bytes.data(), bytes.size());
    }
    return packet;
}

// A packet that reports a data size of its own, with no bytes behind it:
// lets the pacing tests fill a queue to hundreds of MiB without the memory.
class CSizedPacket : public Packet {
public:
    explicit CSizedPacket(int reported) : m_nReported(reported) {}
    int GetDataSize() const override { return m_nReported; }

private:
    int m_nReported;
};

inline std::unique_ptr<Packet> SizedPacket(int reported, REFERENCE_TIME start = 0)
{
    auto packet = std::make_unique<CSizedPacket>(reported);
    packet->bSyncPoint = TRUE;
    packet->rtStart = start;
    packet->rtStop = start + MS;
    return packet;
}

// ---- Fake downstream filter ----------------------------------------------

struct FakeEvent {
    enum Kind { SAMPLE, NEW_SEGMENT, BEGIN_FLUSH, END_FLUSH, END_OF_STREAM } kind = SAMPLE;
    std::vector<BYTE> bytes;
    bool hasTime = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool preroll = false;
};

class CFakeDownstream;

class CFakeInputPin : public CBaseInputPin, public ISwitcherInputPin {
public:
    CFakeInputPin(CFakeDownstream *filter, CCritSec *lock, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_ISwitcherInputPin && m_bSwitcher)
            return GetInterface(static_cast<ISwitcherInputPin *>(this), ppv);
        return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }

    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        FakeEvent event;
        BYTE *data = nullptr;
        sample->GetPointer(&data);
        const LONG length = sample->GetActualDataLength();
        if (data && length > 0)
            event.bytes.assign(data, data + length);
        event.hasTime = SUCCEEDED(sample->GetTime(&event.start, &event.stop));
        event.syncPoint = sample->IsSyncPoint() == S_OK;
        event.preroll = sample->IsPreroll() == S_OK;
        Record(std::move(event));
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        FakeEvent event;
        event.kind = FakeEvent::NEW_SEGMENT;
        event.start = start;
        event.stop = stop;
        Record(std::move(event));
        return CBaseInputPin::NewSegment(start, stop, rate);
    }
    STDMETHODIMP EndOfStream() override
    {
        FakeEvent event;
        event.kind = FakeEvent::END_OF_STREAM;
        Record(std::move(event));
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override
    {
        FakeEvent event;
        event.kind = FakeEvent::BEGIN_FLUSH;
        Record(std::move(event));
        return CBaseInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override
    {
        FakeEvent event;
        event.kind = FakeEvent::END_FLUSH;
        Record(std::move(event));
        return CBaseInputPin::EndFlush();
    }

    // ISwitcherInputPin
    STDMETHODIMP_(BOOL) IsActive() override { return m_bActive ? TRUE : FALSE; }

    std::vector<FakeEvent> Events()
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        return m_Events;
    }
    // Waits until at least count samples arrived; false on timeout.
    bool WaitForSamples(size_t count, DWORD milliseconds = WAIT_MS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            size_t samples = 0;
            for (const FakeEvent &event : Events())
                samples += event.kind == FakeEvent::SAMPLE ? 1 : 0;
            if (samples >= count)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::atomic<bool> m_bSwitcher{false};
    std::atomic<bool> m_bActive{true};

private:
    void Record(FakeEvent event)
    {
        std::lock_guard<std::mutex> guard(m_eventsLock);
        m_Events.push_back(std::move(event));
    }

    std::mutex m_eventsLock;
    std::vector<FakeEvent> m_Events;
};

class CFakeOutputPin : public CBaseOutputPin {
public:
    CFakeOutputPin(CBaseFilter *filter, CCritSec *lock, HRESULT *phr)
        : CBaseOutputPin(L"FakeOut", filter, lock, phr, L"Out")
    {
    }
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    HRESULT GetMediaType(int position, CMediaType *pmt) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        *pmt = AudioType();
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        request->cBuffers = 1;
        request->cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual = {};
        return allocator->SetProperties(request, &actual);
    }
};

// A filter with one input pin "In" and, when asked for, an output pin "Out"
// (listed after the input pin) that a walk downstream goes through.
class CFakeDownstream : public CBaseFilter {
public:
    // A new filter with no reference; wrap it in a CComPtr.
    static CFakeDownstream *Create(REFCLSID clsid = CLSID_FakeDownstream, bool withOutput = false)
    {
        return new CFakeDownstream(clsid, withOutput);
    }

    int GetPinCount() override { return m_pOut ? 2 : 1; }
    CBasePin *GetPin(int n) override
    {
        if (n == 0)
            return m_pIn.get();
        if (n == 1 && m_pOut)
            return m_pOut.get();
        return nullptr;
    }

    CFakeInputPin *In() { return m_pIn.get(); }
    CFakeOutputPin *Out() { return m_pOut.get(); }

private:
    CFakeDownstream(REFCLSID clsid, bool withOutput) : CBaseFilter(L"FakeDownstream", nullptr, &m_csFilter, clsid)
    {
        HRESULT hr = S_OK;
        m_pIn = std::make_unique<CFakeInputPin>(this, &m_csFilter, &hr);
        if (withOutput)
            m_pOut = std::make_unique<CFakeOutputPin>(this, &m_csFilter, &hr);
    }

    CCritSec m_csFilter;
    std::unique_ptr<CFakeInputPin> m_pIn;
    std::unique_ptr<CFakeOutputPin> m_pOut;
};

inline CFakeInputPin::CFakeInputPin(CFakeDownstream *filter, CCritSec *lock, HRESULT *phr)
    : CBaseInputPin(L"FakeIn", filter, lock, phr, L"In")
{
}

// ---- Graph ---------------------------------------------------------------

// A runtime graph with the harness splitter in it ("Splitter"); pins are
// added with AddPin and connected with Connect.
struct PinGraph {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    CComPtr<IBaseFilter> splitterRef;
    CPinHarnessSplitter *splitter = nullptr;

    // False when the runtime graph could not be made.
    bool Init()
    {
        graph = CreateGraph();
        if (!graph)
            return false;
        if (FAILED(graph->QueryInterface(IID_IMediaControl, control.ppv())) ||
            FAILED(graph->QueryInterface(IID_IMediaEventEx, events.ppv())))
            return false;
        splitter = new CPinHarnessSplitter();
        splitterRef = static_cast<IBaseFilter *>(splitter);
        return SUCCEEDED(graph->AddFilter(splitterRef, L"Splitter"));
    }

    ~PinGraph() { Destroy(); }

    // Stops the graph and lets go of it and of the filters (the pins go with
    // the splitter).
    void Destroy()
    {
        if (control)
            control->Stop();
        events.Release();
        control.Release();
        graph.Release();
        splitterRef.Release();
        splitter = nullptr;
    }

    // A new pin registered under the track; the filter owns it.
    CHarnessPin *AddPin(DWORD track, std::vector<CMediaType> types, int buffers = 1, LPCWSTR name = L"Output")
    {
        HRESULT hr = S_OK;
        auto pin = std::make_unique<CHarnessPin>(types, name, splitter, splitter->Lock(), &hr, buffers);
        CHarnessPin *raw = pin.get();
        if (FAILED(hr) || FAILED(splitter->RegisterOutputPin(track, std::move(pin))))
            return nullptr;
        return raw;
    }

    HRESULT AddFilter(IBaseFilter *filter, LPCWSTR name) { return graph->AddFilter(filter, name); }

    HRESULT Connect(IPin *output, IPin *input, const AM_MEDIA_TYPE *mt = nullptr)
    {
        return graph->ConnectDirect(output, input, mt);
    }

    // A recording sink added under the name and connected to the pin with the type.
    HRESULT AddSink(IPin *output, const CMediaType &type, LPCWSTR name, CComPtr<IBaseFilter> &sink,
                    CComPtr<ITlRecordingSink> &recorder)
    {
        sink = CreateRecordingSink();
        if (!sink)
            return E_OUTOFMEMORY;
        HRESULT hr = sink->QueryInterface(IID_ITlRecordingSink, recorder.ppv());
        if (SUCCEEDED(hr))
            hr = AddFilter(sink, name);
        if (SUCCEEDED(hr))
            hr = Connect(output, FindPin(sink, PINDIR_INPUT), &type);
        return hr;
    }

    // Every event 36888 sent so far (type, value), taken without waiting.
    std::vector<std::pair<LONG, LONG>> TakeBufferingEvents() { return WaitBufferingEvents(0, 0); }

    // Takes events until count buffering events have been collected in all
    // (including earlier ones kept in m_Buffering) or the time is up.
    std::vector<std::pair<LONG, LONG>> WaitBufferingEvents(size_t count, DWORD milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            LONG code = 0;
            LONG_PTR p1 = 0;
            LONG_PTR p2 = 0;
            const bool got = events->GetEvent(&code, &p1, &p2, 1) == S_OK;
            if (got) {
                if (code == BUFFERING_EVENT)
                    m_Buffering.emplace_back(static_cast<LONG>(p1), static_cast<LONG>(p2));
                events->FreeEventParams(code, p1, p2);
                continue;
            }
            if (m_Buffering.size() >= count || std::chrono::steady_clock::now() > deadline)
                return m_Buffering;
        }
    }

    std::vector<std::pair<LONG, LONG>> m_Buffering;
};

}  // namespace pin_test
