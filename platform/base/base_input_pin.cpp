/*
 * Implements the receiving half of a sample connection. While connecting, the output pin asks for
 * an allocator through GetAllocator and names its choice through NotifyAllocator; BreakConnect
 * gives it up again. While streaming, a sample must pass CheckStreaming in Receive, which then
 * gathers its properties and applies an attached type. BeginFlush, EndFlush and Inactive change
 * flags that decide what the next Receive answers. GetAllocator, NotifyAllocator and the flush
 * calls take the pin's lock; Receive does not.
 */
#include "platform/base/base_input_pin.h"

#include "platform/base/mem_allocator.h"

CBaseInputPin::CBaseInputPin(LPCWSTR objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT)
{
}

CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin *>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    CAutoLock lock(m_pLock);
    // Created on the first request and kept, so later calls hand out the same allocator until
    // NotifyAllocator replaces it or BreakConnect drops it.
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        CUnknown *object = CMemAllocator::CreateInstance(nullptr, &hr);
        if (!object)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (SUCCEEDED(hr))
            hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(&m_pAllocator));
        if (FAILED(hr)) {
            delete object;
            m_pAllocator = nullptr;
            return hr;
        }
    }
    *allocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly)
{
    if (!allocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // AddRef comes before Release because the output pin may hand back the very allocator
    // GetAllocator gave it; releasing first could destroy it.
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
    m_bReadOnly = readOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props)
{
    (void)props;
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming()
{
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;

    SampleProperties props = {};
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    hr = sample->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) {
        props.dwSampleFlags |= SAMPLE_TIMEVALID;
        props.tStart = start;
        props.tStop = stop;
        // S_OK means both times are set, giving 0x10 | 0x100 = 0x110; VFW_S_NO_STOP_TIME is also a
        // success but leaves only 0x10.
        if (hr == S_OK)
            props.dwSampleFlags |= SAMPLE_STOPVALID;
    }
    if (sample->IsSyncPoint() == S_OK)
        props.dwSampleFlags |= SAMPLE_SPLICEPOINT;
    if (sample->IsPreroll() == S_OK)
        props.dwSampleFlags |= SAMPLE_PREROLL;
    if (sample->IsDiscontinuity() == S_OK)
        props.dwSampleFlags |= SAMPLE_DATADISCONTINUITY;
    props.lActual = sample->GetActualDataLength();
    props.cbBuffer = sample->GetSize();
    if (FAILED(sample->GetPointer(&props.pbBuffer)))
        props.pbBuffer = nullptr;

    AM_MEDIA_TYPE *attached = nullptr;
    if (sample->GetMediaType(&attached) == S_OK && attached) {
        props.dwSampleFlags |= SAMPLE_TYPECHANGED;
        // Take over the sample's copy.
        CMediaType type;
        static_cast<AM_MEDIA_TYPE &>(type) = *attached;
        // Frees the outer structure only; the format block and pUnk now belong to type, and
        // DeleteMediaType here would free them twice.
        CoTaskMemFree(attached);
        // Any answer but S_OK refuses, S_FALSE included. The error flag then makes CheckStreaming
        // turn down later samples until EndFlush or Inactive clears it.
        if (CheckMediaType(&type) != S_OK) {
            // The stream cannot go on with a type we do not take.
            m_bRunTimeError = true;
            m_pFilter->NotifyEvent(EC_ERRORABORT, static_cast<LONG_PTR>(VFW_E_TYPE_NOT_ACCEPTED), 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
        hr = SetMediaType(&type);
        if (FAILED(hr))
            return hr;
    }
    // Stored last, so a refused sample leaves the previous sample's properties in place.
    m_SampleProps = props;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed)
{
    if (!samples || !processed)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    // Stops at the first sample not taken: with five samples and S_FALSE on the third, *processed
    // is 2 and S_FALSE is returned.
    for (LONG i = 0; i < count; ++i) {
        hr = Receive(samples[i]);
        if (hr != S_OK)
            break;
        ++*processed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (m_pAllocator) {
        // A failed decommit keeps the allocator, and CBasePin::Disconnect then leaves the pin
        // connected.
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    m_bReadOnly = FALSE;
    return CBasePin::BreakConnect();
}

HRESULT CBaseInputPin::Inactive()
{
    // Cleared before the allocator test, so both flags are reset even when the pin has no
    // allocator.
    m_bRunTimeError = false;
    m_bFlushing = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}
