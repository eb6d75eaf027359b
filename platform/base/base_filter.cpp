/*
 * Carries a DirectShow filter through its states by walking the pins that GetPinCount and GetPin
 * report, and keeps its clock, graph, name and registration. Stop, Pause and Run work under
 * m_pLock and store the new state only after the walk, so a pin called during it still sees the
 * old state. Run on a stopped filter goes through Pause, so connected pins get Active before Run.
 * The start time kept by Run is what StreamTime later subtracts from the clock. The clock is held
 * with a reference, while the graph and its event sink are not.
 */
#include "platform/base/base_filter.h"

#include <cwchar>
#include <new>

#include "platform/base/base_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/enum_pins.h"

namespace {

// REGFILTER2 records whose pins are REGFILTERPINS.
constexpr DWORD kRegFilterPinsVersion = 1;
// The mapper's answer for a filter it does not know.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// A heap copy of a wide string (null for null); null when out of memory.
WCHAR *CopyName(LPCWSTR name)
{
    if (!name)
        return nullptr;
    size_t length = std::wcslen(name);
    // One more than the length, for the terminator: "abc" has length 3, so 4 characters are
    // allocated and copied.
    auto *copy = new (std::nothrow) WCHAR[length + 1];
    if (copy)
        std::wmemcpy(copy, name, length + 1);
    return copy;
}

}  // namespace

CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid)
    : CUnknown(name, outer), m_clsid(clsid), m_pLock(lock)
{
}

// This form does nothing more that could fail, so phr is never written; the caller must not expect
// a result to be stored there.
CBaseFilter::CBaseFilter(LPCWSTR name, LPUNKNOWN outer, CCritSec *lock, REFCLSID clsid, HRESULT *phr)
    : CBaseFilter(name, outer, lock, clsid)
{
    (void)phr;
}

CBaseFilter::~CBaseFilter()
{
    // The name is this object's own copy and the clock its own reference; m_pGraph and m_pSink
    // were never counted, so they must not be released here.
    delete[] m_pName;
    if (m_pClock)
        m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // IBaseFilter derives from IMediaFilter, which derives from IPersist, so one pointer serves
    // all three.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter *>(this), ppv);
    if (riid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT result = S_OK;
    // Stopping a stopped filter calls no pin and returns S_OK.
    if (m_State != State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin *pin = GetPin(i);
            if (!pin || !pin->IsConnected())
                continue;
            // Every pin is stopped; the first failure is the answer.
            HRESULT hr = pin->Inactive();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
    }
    // Set even when a pin failed, so a repeated Stop does not call Inactive again.
    m_State = State_Stopped;
    return result;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    // Pins are activated only when coming from stopped; from running, just the state changes.
    if (m_State == State_Stopped) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin *pin = GetPin(i);
            if (!pin || !pin->IsConnected())
                continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr))
                return hr;
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    // Stored before any pin starts, so a StreamTime call made from a pin's Run already uses the
    // new start.
    m_tStart = tStart;
    // Pause takes m_pLock again on this thread, so the lock has to be recursive.
    if (m_State == State_Stopped) {
        // Through the derived class's Pause, which may have work of its own.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        int count = GetPinCount();
        for (int i = 0; i < count; ++i) {
            CBasePin *pin = GetPin(i);
            if (!pin || !pin->IsConnected())
                continue;
            HRESULT hr = pin->Run(tStart);
            if (FAILED(hr))
                return hr;
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Returns the stored state at once: the timeout is ignored and m_pLock is not taken, so during a
// transition the caller gets the state before it.
STDMETHODIMP CBaseFilter::GetState(DWORD milliseconds, FILTER_STATE *state)
{
    (void)milliseconds;
    if (!state)
        return E_POINTER;
    *state = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock *clock)
{
    CAutoLock lock(m_pLock);
    // The new clock is counted before the old one is released: if both are the same object, the
    // reverse order could destroy it. A null clock just drops the old one.
    if (clock)
        clock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = clock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (!clock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *clock = m_pClock;
    // This reference belongs to the caller. With no clock set, the answer is S_OK with a null
    // pointer.
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins **enumPins)
{
    if (!enumPins)
        return E_POINTER;
    *enumPins = nullptr;
    auto *enumerator = new (std::nothrow) CEnumPins(this, nullptr);
    if (!enumerator)
        return E_OUTOFMEMORY;
    return enumerator->QueryInterface(IID_IEnumPins, reinterpret_cast<void **>(enumPins));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR id, IPin **pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!id)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    int count = GetPinCount();
    for (int i = 0; i < count; ++i) {
        CBasePin *candidate = GetPin(i);
        // The id is the pin's name, compared exactly and with case; the first match wins, and pins
        // without a name are passed over.
        if (candidate && candidate->Name() && std::wcscmp(candidate->Name(), id) == 0)
            return GetInterface(static_cast<IPin *>(candidate), reinterpret_cast<void **>(pin));
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (!info)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // A filter without a name reports an empty string.
    info->achName[0] = 0;
    if (m_pName) {
        // Cut to the structure's size, always terminated.
        std::wcsncpy(info->achName, m_pName, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = 0;
    }
    // The caller receives a counted graph pointer and must release it, although the filter itself
    // holds none.
    info->pGraph = m_pGraph;
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    CAutoLock lock(m_pLock);
    // Copied before any member changes, so running out of memory leaves the old graph, sink and
    // name in place. It also keeps a name that points into the old m_pName readable until it is
    // copied.
    WCHAR *copy = CopyName(name);
    // CopyName also returns null for a null name, which is valid here; only a given name without a
    // copy is a failure.
    if (name && !copy)
        return E_OUTOFMEMORY;
    m_pGraph = graph;
    // Cleared first, so that leaving the graph, or joining one without an event sink, keeps no
    // pointer to the previous sink.
    m_pSink = nullptr;
    if (graph) {
        IMediaEventSink *sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&sink))) && sink) {
            // Not kept referenced: the graph holds this filter, a reference
            // back would keep both alive.
            m_pSink = sink;
            sink->Release();
        }
    }
    delete[] m_pName;
    m_pName = copy;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR *vendorInfo)
{
    (void)vendorInfo;
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register()
{
    const AMOVIESETUP_FILTER *setup = GetSetupData();
    // Without setup data there is nothing to register, which counts as success.
    if (!setup)
        return S_FALSE;
    CComPtr<IFilterMapper2> mapper;
    // Needs COM initialised on the calling thread, otherwise this fails and its error is returned.
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.ppv());
    if (FAILED(hr))
        return hr;
    REGFILTER2 registration = {};
    registration.dwVersion = kRegFilterPinsVersion;
    registration.dwMerit = setup->dwMerit;
    registration.cPins = setup->nPins;
    registration.rgPins = setup->lpPin;
    return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr,
                                  &registration);
}

STDMETHODIMP CBaseFilter::Unregister()
{
    const AMOVIESETUP_FILTER *setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    CComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.ppv());
    if (FAILED(hr))
        return hr;
    // Category and null instance name match those given in Register, so this addresses the same
    // entry.
    hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
    // A filter that was not registered is unregistered already.
    return hr == kNotRegistered ? S_OK : hr;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME &streamTime)
{
    CAutoLock lock(m_pLock);
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    HRESULT hr = m_pClock->GetTime(&streamTime);
    if (FAILED(hr))
        return hr;
    // Clock time becomes time since the start: a clock at 50000000 with a start of 30000000 gives
    // 20000000, two seconds in 100 ns units. Before the start the result is negative.
    streamTime -= m_tStart;
    return S_OK;
}

// Adding 0 is an atomic read, matching the interlocked increment below without needing the filter
// lock.
LONG CBaseFilter::GetPinVersion() { return InterlockedExchangeAdd(&m_PinVersion, 0); }

void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

BOOL CBaseFilter::IsActive()
{
    CAutoLock lock(m_pLock);
    // Paused counts as active, as well as running.
    return m_State != State_Stopped;
}

HRESULT CBaseFilter::NotifyEvent(LONG eventCode, LONG_PTR param1, LONG_PTR param2)
{
    // No lock: streaming threads send events while a state change may hold
    // the filter lock and wait for them.
    IMediaEventSink *sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // For EC_COMPLETE the caller's param2 is replaced by this filter's IBaseFilter pointer. The
    // cast comes first because the object has several bases, and the address must be that of this
    // interface.
    if (eventCode == EC_COMPLETE)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this));
    return sink->Notify(eventCode, param1, param2);
}
