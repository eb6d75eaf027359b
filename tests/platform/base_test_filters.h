// Small filters, pins and fakes on the base classes for the base-class
// tests: a filter with any pins, an output pin and an input pin whose
// choices (types offered and taken, allocator answers, failures) are set
// by the test and whose calls are counted, an input pin without
// IMemInputPin, and fake COM objects (a counting IUnknown, a graph with an
// event sink, a clock) that live on the stack and count references.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/base/base_filter.h"
#include "platform/base/base_input_pin.h"
#include "platform/base/base_output_pin.h"
#include "platform/base/base_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "platform/sdk.h"
#include "tests/fixtures/ref_count.h"

namespace tl_test {

// A type from its three GUIDs and format bytes.
inline CMediaType MakeType(const GUID &major, const GUID &sub, const GUID &format, const std::vector<BYTE> &bytes = {})
{
    CMediaType mt;
    mt.SetType(&major);
    mt.SetSubtype(&sub);
    mt.SetFormatType(&format);
    // With no bytes SetFormat is not called, so the type has a format GUID but no format block
    // from here.
    if (!bytes.empty())
        mt.SetFormat(bytes.data(), static_cast<ULONG>(bytes.size()));
    return mt;
}

// Three bytes are too short for a real WAVEFORMATEX. The type is meant to be compared and passed
// along, not parsed; AudioFloat and VideoType carry other short blocks so that the three differ.
inline CMediaType AudioPcm() { return MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, {1, 2, 3}); }
inline CMediaType AudioFloat()
{
    return MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, {4, 5});
}
inline CMediaType VideoType() { return MakeType(MEDIATYPE_Video, MEDIASUBTYPE_None, FORMAT_VideoInfo, {9}); }

using ::RefCount;

// An IUnknown with a plain count that never deletes itself.
class CountingUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // IUnknown is the one interface offered, and a granted request adds a reference; a refused
        // one leaves the count alone.
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A plain increment with no interlocking, so calls must not come from several threads at once.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Reaching 0 destroys nothing, so a test can read the count afterwards. Balanced calls bring
    // it back to its starting value, while one Release too many at 0 wraps round to the largest
    // ULONG.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 0;
};

// Choices and call counts shared by the test pins.
struct PinScript {
    std::vector<CMediaType> offered;   // GetMediaType, in order
    std::vector<CMediaType> accepted;  // CheckMediaType; empty takes every type
    // S_FALSE is a success code, so a caller that tests with SUCCEEDED would take it for a yes.
    // Set a failure code to try the other kind of refusal.
    HRESULT refusal = S_FALSE;         // CheckMediaType's answer for a type not taken
    // Only a failure code has an effect here and in the two results below; with a success code the
    // base class's answer is returned.
    HRESULT checkConnectResult = S_OK;
    HRESULT activeResult = S_OK;
    HRESULT inactiveResult = S_OK;
    int checkConnects = 0;
    int breakConnects = 0;
    int completeConnects = 0;
    int actives = 0;
    int inactives = 0;
    int runs = 0;
    // The value -1 tells a pin that was never run from one that was run at time 0.
    REFERENCE_TIME lastRunStart = -1;

    // With accepted holding just AudioPcm(), that type gives S_OK and VideoType() gives refusal.
    // An empty list means no restriction, not that nothing is taken.
    HRESULT Check(const CMediaType *pmt) const
    {
        if (accepted.empty())
            return S_OK;
        for (const CMediaType &mt : accepted)
            if (mt == *pmt)
                return S_OK;
        return refusal;
    }
    // With two types offered, positions 0 and 1 give S_OK, 2 gives VFW_S_NO_MORE_ITEMS and -1
    // gives E_INVALIDARG. The end of the list is a success code, and *pmt is written only with
    // S_OK.
    HRESULT Offer(int position, CMediaType *pmt) const
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position >= static_cast<int>(offered.size()))
            return VFW_S_NO_MORE_ITEMS;
        *pmt = offered[static_cast<size_t>(position)];
        return S_OK;
    }
};

// The PinScript answers and counts on top of CBaseOutputPin or CBaseInputPin.
template <class Base>
class ScriptedPin : public Base {
public:
    ScriptedPin(LPCWSTR objectName, CBaseFilter *filter, LPCWSTR name)
        : Base(objectName, filter, filter->pStateLock(), &ctorResult, name)
    {
    }

    HRESULT CheckMediaType(const CMediaType *pmt) override { return script.Check(pmt); }
    HRESULT GetMediaType(int position, CMediaType *pmt) override { return script.Offer(position, pmt); }
    HRESULT CheckConnect(IPin *pin) override
    {
        // Counted before the scripted failure is looked at, so refused attempts count as well. On
        // such a failure the base class is not called.
        ++script.checkConnects;
        if (FAILED(script.checkConnectResult))
            return script.checkConnectResult;
        return Base::CheckConnect(pin);
    }
    HRESULT BreakConnect() override
    {
        ++script.breakConnects;
        return Base::BreakConnect();
    }
    HRESULT CompleteConnect(IPin *pin) override
    {
        ++script.completeConnects;
        return Base::CompleteConnect(pin);
    }
    HRESULT Active() override
    {
        ++script.actives;
        // A scripted failure returns before the base class does its part, so the pin is not
        // activated.
        if (FAILED(script.activeResult))
            return script.activeResult;
        return Base::Active();
    }
    HRESULT Inactive() override
    {
        ++script.inactives;
        // Unlike Active, the base class runs first in every case, so its clean-up is done even
        // when a failure is scripted. The scripted failure then replaces the base class's result.
        HRESULT hr = Base::Inactive();
        return FAILED(script.inactiveResult) ? script.inactiveResult : hr;
    }
    HRESULT Run(REFERENCE_TIME tStart) override
    {
        ++script.runs;
        // Keeps the latest start time only; runs tells how many there were.
        script.lastRunStart = tStart;
        return Base::Run(tStart);
    }

    PinScript script;
    HRESULT ctorResult = S_OK;
};

class TestOutputPin : public ScriptedPin<CBaseOutputPin> {
public:
    explicit TestOutputPin(CBaseFilter *filter, LPCWSTR name = L"Out") : ScriptedPin(L"TestOutputPin", filter, name) {}

    HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) override
    {
        // Noted before decideResult is looked at, so rejected allocators are listed too. The two
        // vectors grow together: entry n of each belongs to the same call.
        requests.push_back(*request);
        allocatorsOffered.push_back(allocator);
        if (FAILED(decideResult))
            return decideResult;
        ALLOCATOR_PROPERTIES actual = {};
        // Asks for the properties in wanted, whatever the input pin requested, and leaves *request
        // unchanged. The allocator's result decides; what it actually granted is dropped.
        return allocator->SetProperties(&wanted, &actual);
    }

    void TryMyTypesFirst(bool on) { m_bTryMyTypesFirst = on; }
    // Reads the base class's pointer without adding a reference, so the caller must not release
    // it.
    IMemAllocator *Allocator() const { return m_pAllocator; }
    IMemInputPin *InputPin() const { return m_pInputPin; }
    IPin *Face() { return static_cast<IPin *>(this); }

    // Two buffers of 1024 bytes, aligned to 1, with no prefix.
    ALLOCATOR_PROPERTIES wanted = {2, 1024, 1, 0};
    HRESULT decideResult = S_OK;
    std::vector<ALLOCATOR_PROPERTIES> requests;
    std::vector<IMemAllocator *> allocatorsOffered;  // not referenced; compared only
};

// What a test input pin saw arrive, in order.
struct ReceivedSample {
    CBaseInputPin::SampleProperties props;
    // A copy of the data, since the sample's buffer can be filled again once Receive has returned.
    // Tests should compare this and not follow the pbBuffer pointer kept in props.
    std::vector<BYTE> bytes;
};
struct Segment {
    // Start and stop are in units of 100 nanoseconds.
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    double rate;
};

class TestInputPin : public ScriptedPin<CBaseInputPin> {
public:
    explicit TestInputPin(CBaseFilter *filter, LPCWSTR name = L"In") : ScriptedPin(L"TestInputPin", filter, name) {}

    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override
    {
        // Calls that are made to fail count as well. A failure also nulls the caller's pointer, so
        // no stale allocator is left behind.
        ++getAllocatorCalls;
        if (FAILED(getAllocatorResult)) {
            *allocator = nullptr;
            return getAllocatorResult;
        }
        return CBaseInputPin::GetAllocator(allocator);
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override
    {
        notified.push_back(allocator);
        // Counts down: with 1, the first allocator is refused and the second goes to the base
        // class. Refused ones are in notified too, which shows the order in which the output pin
        // tried them.
        if (refuseNotifications > 0) {
            --refuseNotifications;
            return E_FAIL;
        }
        return CBaseInputPin::NotifyAllocator(allocator, readOnly);
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override
    {
        // Without requirements of its own the pin gives the base class's answer.
        if (!hasRequirements)
            return CBaseInputPin::GetAllocatorRequirements(props);
        *props = requirements;
        return S_OK;
    }
    STDMETHODIMP Receive(IMediaSample *sample) override
    {
        // The base class goes first because it fills m_SampleProps, which is read below.
        HRESULT hr = CBaseInputPin::Receive(sample);
        // Only samples the base class took with S_OK are kept. S_FALSE, the answer during a flush,
        // and errors go back to the caller unrecorded.
        if (hr == S_OK) {
            ReceivedSample got{m_SampleProps, {}};
            // Copies lActual bytes, the valid data, not the whole buffer: 3 valid bytes in a
            // 1024-byte buffer give 3 bytes. Without a buffer pointer the copy stays empty.
            if (m_SampleProps.pbBuffer)
                got.bytes.assign(m_SampleProps.pbBuffer, m_SampleProps.pbBuffer + m_SampleProps.lActual);
            received.push_back(std::move(got));
        }
        return hr;
    }
    STDMETHODIMP EndOfStream() override
    {
        // Counts the call before the base class can turn it down, as do the flush and segment
        // methods below.
        ++endOfStreams;
        return CBaseInputPin::EndOfStream();
    }
    STDMETHODIMP BeginFlush() override
    {
        ++beginFlushes;
        return CBaseInputPin::BeginFlush();
    }
    STDMETHODIMP EndFlush() override
    {
        ++endFlushes;
        return CBaseInputPin::EndFlush();
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override
    {
        segments.push_back({start, stop, rate});
        return CBaseInputPin::NewSegment(start, stop, rate);
    }

    IMemAllocator *Allocator() const { return m_pAllocator; }
    IPin *Face() { return static_cast<IPin *>(this); }
    // IPin and IMemInputPin are separate bases with separate pointers, so a test picks the face
    // that its caller would hold.
    IMemInputPin *MemFace() { return static_cast<IMemInputPin *>(this); }
    bool RunTimeError() const { return m_bRunTimeError; }

    HRESULT getAllocatorResult = S_OK;
    int getAllocatorCalls = 0;
    int refuseNotifications = 0;
    std::vector<IMemAllocator *> notified;  // not referenced; compared only
    bool hasRequirements = false;
    ALLOCATOR_PROPERTIES requirements = {};
    std::vector<ReceivedSample> received;
    std::vector<Segment> segments;
    int endOfStreams = 0;
    int beginFlushes = 0;
    int endFlushes = 0;
};

// An input pin that takes every type but has no IMemInputPin.
class PlainInputPin : public CBasePin {
public:
    explicit PlainInputPin(CBaseFilter *filter, LPCWSTR name = L"Plain")
        : CBasePin(L"PlainInputPin", filter, filter->pStateLock(), &ctorResult, name, PINDIR_INPUT)
    {
    }
    HRESULT CheckMediaType(const CMediaType *) override { return S_OK; }
    // The pin holds no data, so a flush has nothing to do at either end.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    IPin *Face() { return static_cast<IPin *>(this); }
    HRESULT ctorResult = S_OK;
};

struct FilterLock {
    // FilterLock must stay ahead of CBaseFilter in the list of bases. Bases are destroyed in
    // reverse order, so the lock also outlives the filter that uses it.
    CCritSec m_csFilter;
};

// A filter whose pins the test adds. The lock is a base so that it exists
// before CBaseFilter is handed its address.
class TestFilter : private FilterLock, public CBaseFilter {
public:
    explicit TestFilter(const CLSID &clsid = GUID_NULL) : CBaseFilter(L"TestFilter", nullptr, &m_csFilter, clsid) {}

    int GetPinCount() override
    {
        CAutoLock lock(&m_csFilter);
        return static_cast<int>(m_Pins.size());
    }
    CBasePin *GetPin(int n) override
    {
        CAutoLock lock(&m_csFilter);
        // With two pins, 0 and 1 are valid, while 2 and -1 give null. The pointer carries no
        // reference and the filter goes on owning the pin.
        return n >= 0 && n < static_cast<int>(m_Pins.size()) ? m_Pins[static_cast<size_t>(n)].get() : nullptr;
    }

    template <class Pin>
    Pin *AddPin(LPCWSTR name)
    {
        CAutoLock lock(&m_csFilter);
        // Pin needs a constructor taking the filter and a name. The filter owns the result; the
        // returned pointer is for the test's use and must not be deleted.
        auto pin = std::make_unique<Pin>(this, name);
        Pin *raw = pin.get();
        m_Pins.push_back(std::move(pin));
        // Tells pin enumerators made earlier that the set of pins has changed.
        IncrementPinVersion();
        return raw;
    }

    IBaseFilter *Face() { return static_cast<IBaseFilter *>(this); }
    FILTER_STATE State() const { return m_State; }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    IFilterGraph *Graph() const { return m_pGraph; }

private:
    // A member goes before the base classes, so the pins are destroyed while their filter and its
    // lock still exist. Growing the vector moves the owners, not the pins, so earlier pointers
    // stay good.
    std::vector<std::unique_ptr<CBasePin>> m_Pins;
};

// A filter graph face with an event sink, recording the events.
class FakeGraph : public IFilterGraph, public IMediaEventSink {
public:
    // Pass false for a graph that refuses IMediaEventSink, to see how a filter does without an
    // event sink.
    explicit FakeGraph(bool withSink = true) : m_bWithSink(withSink) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Both bases bring their own IUnknown. Giving out the IFilterGraph one each time keeps the
        // object's identity the same whichever face is asked.
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph *>(this);
        } else if (riid == IID_IMediaEventSink && m_bWithSink) {
            *ppv = static_cast<IMediaEventSink *>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // One count serves both interfaces, so refs also shows references held through the event sink.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    STDMETHODIMP AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    STDMETHODIMP Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override
    {
        // The event is kept even when notifyResult is set to a failure.
        events.push_back({code, param1, param2});
        return notifyResult;
    }

    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    std::vector<Event> events;
    HRESULT notifyResult = S_OK;
    ULONG refs = 0;

private:
    bool m_bWithSink;
};

// A clock that tells a set time.
class FakeClock : public IReferenceClock {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
            *ppv = static_cast<IReferenceClock *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP GetTime(REFERENCE_TIME *time) override
    {
        *time = now;
        // The time is written even if timeResult is a failure code. It moves only when the test
        // changes now.
        return timeResult;
    }
    // The clock gives no advice, so nothing can wait on it; it serves for reading the time and
    // counting references.
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }

    REFERENCE_TIME now = 0;
    HRESULT timeResult = S_OK;
    ULONG refs = 0;
};

}  // namespace tl_test
