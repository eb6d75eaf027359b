/*
 * Joins one pin to one data object: the pin reads m_Data through a pointer it gets at
 * construction, while the filter's methods fill and adjust that object from outside. Load and
 * SetBuffer change the bytes under the filter lock and are refused while the pin is connected. The
 * pin is given the same lock, which also guards its offered type. The fault, delay and logging
 * setters go straight to m_Data with neither that lock nor a connection check, so they can be
 * called between the reads of a live connection.
 */
#include "platform/runtime/graph/async_source.h"

#include <new>
#include <string>

namespace {
constexpr WCHAR kFilterName[] = L"CAsyncSource";
}

CUnknown *CAsyncSource::CreateInstance(LPUNKNOWN outer, HRESULT *phr)
{
    // A non-null result is not yet success: the constructor reports its own failures through phr,
    // so the caller must check both.
    auto *source = new (std::nothrow) CAsyncSource(outer, phr);
    if (!source && phr)
        *phr = E_OUTOFMEMORY;
    return source;
}

CAsyncSource::CAsyncSource(LPUNKNOWN outer, HRESULT *phr)
    : CBaseFilter(kFilterName, outer, &m_csFilter, CLSID_TlAsyncSource)
{
    // The pin keeps pointers to the lock and the data. Both are declared before m_pPin, so they
    // are destroyed after it; keep that order.
    m_pPin.reset(new (std::nothrow) CAsyncReaderPin(this, &m_csFilter, &m_Data, phr));
    if (!m_pPin && phr)
        *phr = E_OUTOFMEMORY;
}

CAsyncSource::~CAsyncSource() = default;

STDMETHODIMP CAsyncSource::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // Each interface base has its own vtable, so the cast must select the base that matches the
    // requested id.
    if (riid == IID_IFileSourceFilter)
        return GetInterface(static_cast<IFileSourceFilter *>(this), ppv);
    if (riid == IID_ITlAsyncSource)
        return GetInterface(static_cast<ITlAsyncSource *>(this), ppv);
    if (riid == IID_ITlSourceFaults)
        return GetInterface(static_cast<ITlSourceFaults *>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin *CAsyncSource::GetPin(int n) { return n == 0 ? m_pPin.get() : nullptr; }

STDMETHODIMP CAsyncSource::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE *mt)
{
    if (!fileName)
        return E_POINTER;
    // Held across both the check and the load, so nothing that takes the filter lock can come
    // between them.
    CAutoLock lock(&m_csFilter);
    if (m_pPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    HRESULT hr = m_Data.LoadFile(fileName);
    if (FAILED(hr))
        return hr;
    // Without a type the pin keeps the one it already offers. The call below takes the filter lock
    // a second time, which needs CCritSec to be re-entrant.
    if (mt) {
        hr = m_pPin->SetOfferedType(mt);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

STDMETHODIMP CAsyncSource::GetCurFile(LPOLESTR *fileName, AM_MEDIA_TYPE *mt)
{
    if (!fileName)
        return E_POINTER;
    *fileName = nullptr;
    try {
        const std::wstring name = m_Data.FileName();
        if (name.empty())
            return E_FAIL;
        // A name of four characters needs five units, because copy writes no terminator and the
        // zero is added separately.
        auto *text = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
        if (!text)
            return E_OUTOFMEMORY;
        name.copy(text, name.size());
        text[name.size()] = 0;
        if (mt) {
            const HRESULT hr = m_pPin->CopyOfferedType(mt);
            // The output is assigned only after every step has succeeded, so on this path the text
            // is still owned here and must be freed.
            if (FAILED(hr)) {
                CoTaskMemFree(text);
                return hr;
            }
        }
        *fileName = text;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CAsyncSource::SetBuffer(const BYTE *data, LONGLONG length)
{
    CAutoLock lock(&m_csFilter);
    if (m_pPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    return m_Data.SetBuffer(data, length);
}

// No lock or connection check is needed here, since the pin's method does both.
STDMETHODIMP CAsyncSource::SetOfferedType(const AM_MEDIA_TYPE *mt) { return m_pPin->SetOfferedType(mt); }

STDMETHODIMP CAsyncSource::SetFailReadAt(LONGLONG offset, HRESULT hr)
{
    m_Data.SetFailReadAt(offset, hr);
    return S_OK;
}

STDMETHODIMP CAsyncSource::SetShortReads(BOOL enable)
{
    // Comparing with FALSE makes any non-zero BOOL, such as 2, count as on.
    m_Data.SetShortReads(enable != FALSE);
    return S_OK;
}

STDMETHODIMP CAsyncSource::SetReadDelay(DWORD milliseconds)
{
    m_Data.SetReadDelay(milliseconds);
    return S_OK;
}

STDMETHODIMP CAsyncSource::SetLengthLie(LONGLONG total, LONGLONG available)
{
    m_Data.SetLengthLie(total, available);
    return S_OK;
}

STDMETHODIMP CAsyncSource::SetLengthFailure(HRESULT hr)
{
    m_Data.SetLengthFailure(hr);
    return S_OK;
}

STDMETHODIMP CAsyncSource::SetReadLogging(BOOL enable)
{
    m_Data.SetReadLogging(enable != FALSE);
    return S_OK;
}

STDMETHODIMP_(ULONG) CAsyncSource::GetReadCount() { return m_Data.ReadCount(); }

STDMETHODIMP CAsyncSource::GetReadLog(TlReadRecord *records, ULONG capacity, ULONG *count)
{
    // The result is passed on as it is, unlike the setters above, which answer S_OK whatever they
    // are given.
    return m_Data.GetReadLog(records, capacity, count);
}

STDMETHODIMP CAsyncSource::ClearReadLog()
{
    m_Data.ClearReadLog();
    return S_OK;
}
