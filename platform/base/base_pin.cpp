#include "platform/base/base_pin.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "platform/base/com_ptr.h"
#include "platform/base/enum_media_types.h"

namespace {

// Refusals that only say "not this type"; any other failure says more
// about why a connection cannot be made and is worth reporting instead.
bool IsPlainRefusal(HRESULT hr)
{
    return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED ||
           hr == VFW_E_NO_ACCEPTABLE_TYPES;
}

// The answer of a CheckMediaType that did not accept the type.
HRESULT TypeRefusal(HRESULT hr)
{
    // S_FALSE from CheckMediaType would pass for success in a FAILED test, so it becomes
    // VFW_E_TYPE_NOT_ACCEPTED; a specific error such as E_OUTOFMEMORY goes through unchanged.
    return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
}

}  // namespace

CBasePin::CBasePin(LPCWSTR objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *phr, LPCWSTR pinName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr), m_dir(dir), m_pLock(lock), m_pFilter(filter)
{
    if (pinName) {
        size_t length = std::wcslen(pinName);
        m_pName = new (std::nothrow) WCHAR[length + 1];
        if (m_pName)
            std::wmemcpy(m_pName, pinName, length + 1);
        else if (phr)
            *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin()
{
    // A pin should be disconnected before it goes; do not leak the peer if not.
    if (IPin *peer = m_Connected.load())
        peer->Release();
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin *>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBasePin::Notify(IBaseFilter *, Quality q)
{
    IQualityControl *sink = m_pQSink.load();
    if (!sink)
        return E_NOTIMPL;
    return sink->Notify(m_pFilter, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl *sink)
{
    m_pQSink.store(sink);
    return S_OK;
}

// The pin keeps no count of its own: a reference on it is a reference on its filter, so holding a
// pin keeps the whole filter alive, and releasing it never deletes the pin alone.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin *receivePin, const AM_MEDIA_TYPE *pmt)
{
    if (!receivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected.load())
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    CMediaType given;
    if (pmt) {
        HRESULT hr = given.Set(*pmt);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = AgreeMediaType(receivePin, pmt ? &given : nullptr);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CBasePin::AgreeMediaType(IPin *receivePin, const CMediaType *pmt)
{
    // A complete type gets one try. With none, or one with parts left open, both pins' type lists
    // are searched.
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(receivePin, pmt);

    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int round = 0; round < 2; ++round) {
        // With m_bTryMyTypesFirst true, round 0 gives true == true, our types, and round 1 false
        // == true, the peer's; with it false the order is reversed.
        bool ours = (round == 0) == m_bTryMyTypesFirst;
        CComPtr<IEnumMediaTypes> types;
        HRESULT hr = ours ? EnumMediaTypes(&types) : receivePin->EnumMediaTypes(&types);
        if (FAILED(hr) || !types)
            continue;
        hr = TryMediaTypes(receivePin, pmt, types);
        if (SUCCEEDED(hr))
            return S_OK;
        if (!IsPlainRefusal(hr))
            failure = hr;
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin *receivePin, const CMediaType *partial, IEnumMediaTypes *types)
{
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    if (FAILED(types->Reset()))
        return failure;
    for (;;) {
        AM_MEDIA_TYPE *next = nullptr;
        ULONG fetched = 0;
        HRESULT hr = types->Next(1, &next, &fetched);
        if (hr != S_OK || fetched != 1 || !next) {
            DeleteMediaType(next);
            break;
        }
        // Take over the enumerator's copy (format block and pUnk included).
        CMediaType candidate;
        static_cast<AM_MEDIA_TYPE &>(candidate) = *next;
        // Only the outer structure is freed; candidate owns the format block and pUnk and frees
        // them at the end of each pass.
        CoTaskMemFree(next);

        if (partial && !candidate.MatchesPartial(partial))
            continue;
        hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr))
            return S_OK;
        if (!IsPlainRefusal(hr))
            failure = hr;
    }
    return failure;
}

HRESULT CBasePin::AttemptConnection(IPin *receivePin, const CMediaType *pmt)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }

    receivePin->AddRef();
    m_Connected.store(receivePin);
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = receivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(receivePin);
            if (SUCCEEDED(hr))
                return S_OK;
            receivePin->Disconnect();
        }
    }
    ClearConnection();
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *pmt)
{
    if (!connector || !pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected.load())
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type;
    hr = type.Set(*pmt);
    if (SUCCEEDED(hr)) {
        hr = CheckMediaType(&type);
        if (hr != S_OK)
            hr = TypeRefusal(hr);
    }
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }

    connector->AddRef();
    m_Connected.store(connector);
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    ClearConnection();
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    if (!m_Connected.load())
        return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    ClearConnection();
    return S_OK;
}

void CBasePin::ClearConnection()
{
    IPin *peer = m_Connected.exchange(nullptr);
    if (peer)
        peer->Release();
    m_mt.InitMediaType();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin **pin)
{
    if (!pin)
        return E_POINTER;
    // No lock: streaming threads walk the graph with this while a state
    // change may hold the filter lock. The peer only changes while stopped.
    IPin *peer = m_Connected.load();
    *pin = peer;
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    peer->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected.load()) {
        // The caller's structure holds nothing of ours: an empty type.
        const CMediaType empty;
        *pmt = empty;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO *info)
{
    if (!info)
        return E_POINTER;
    info->pFilter = static_cast<IBaseFilter *>(m_pFilter);
    info->pFilter->AddRef();
    info->dir = m_dir;
    info->achName[0] = 0;
    if (m_pName) {
        // Cut to the structure's size, always terminated.
        std::wcsncpy(info->achName, m_pName, MAX_PIN_NAME - 1);
        info->achName[MAX_PIN_NAME - 1] = 0;
    }
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION *dir)
{
    if (!dir)
        return E_POINTER;
    *dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR *id)
{
    if (!id)
        return E_POINTER;
    LPCWSTR name = m_pName ? m_pName : L"";
    // Counts the terminator: a two-letter name takes (2 + 1) * 2 = 6 bytes. The caller frees the
    // string with CoTaskMemFree.
    size_t bytes = (std::wcslen(name) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    std::memcpy(*id, name, bytes);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE *pmt)
{
    if (!pmt)
        return E_POINTER;
    CMediaType type;
    HRESULT hr = type.Set(*pmt);
    if (FAILED(hr))
        return hr;
    return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes **enumTypes)
{
    if (!enumTypes)
        return E_POINTER;
    *enumTypes = nullptr;
    auto *enumerator = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!enumerator)
        return E_OUTOFMEMORY;
    return enumerator->QueryInterface(IID_IEnumMediaTypes, reinterpret_cast<void **>(enumTypes));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin **pins, ULONG *count)
{
    (void)pins;
    (void)count;
    // By DirectShow convention this answer means that each input pin of the filter connects to
    // every output pin.
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

// Also called in mid-stream by CBaseInputPin::Receive when a sample carries a new type, so an
// override must not assume a stopped pin.
HRESULT CBasePin::SetMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin *pin)
{
    if (!pin)
        return E_POINTER;
    PIN_DIRECTION peerDir;
    HRESULT hr = pin->QueryDirection(&peerDir);
    if (FAILED(hr))
        return hr;
    if (peerDir == m_dir)
        return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin *receivePin)
{
    (void)receivePin;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int position, CMediaType *pmt)
{
    (void)pmt;
    // VFW_S_NO_MORE_ITEMS is a success code, so callers have to compare with S_OK to know whether
    // pmt was filled.
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

LONG CBasePin::GetMediaTypeVersion() { return InterlockedExchangeAdd(&m_TypeVersion, 0); }

void CBasePin::IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive()
{
    // Lets a stream that aborted run again after a stop. The input and output pins override this
    // without calling it and clear the flag themselves.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME tStart)
{
    (void)tStart;
    return S_OK;
}
