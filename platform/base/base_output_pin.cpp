#include "platform/base/base_output_pin.h"

#include "platform/base/mem_allocator.h"

namespace {

void ReleaseAllocator(IMemAllocator **allocator)
{
    if (*allocator) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
}

}  // namespace

CBaseOutputPin::CBaseOutputPin(LPCWSTR objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *phr, LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT)
{
}

CBaseOutputPin::~CBaseOutputPin()
{
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
    }
    if (m_pInputPin)
        m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin *pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    // Connecting may try several media types, each with its own CheckConnect; dropping an earlier
    // pointer first keeps one reference at most.
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    hr = pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&m_pInputPin));
    if (FAILED(hr)) {
        m_pInputPin = nullptr;
        return hr;
    }
    return m_pInputPin ? S_OK : E_NOINTERFACE;
}

// Runs once the type is set on this pin. A failure here, including one from DecideAllocator, makes
// the base class undo the connection.
HRESULT CBaseOutputPin::CompleteConnect(IPin *receivePin)
{
    (void)receivePin;
    if (!m_pInputPin)
        return VFW_E_NO_TRANSPORT;
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator)
{
    if (!pin || !allocator)
        return E_POINTER;
    ReleaseAllocator(allocator);

    ALLOCATOR_PROPERTIES requirements = {};
    // Optional: an input pin without requirements leaves them zero.
    pin->GetAllocatorRequirements(&requirements);
    // Zero means the peer stated no alignment; 1 is the smallest usable value and places no demand
    // on the address.
    if (requirements.cbAlign == 0)
        requirements.cbAlign = 1;

    // Sizes *allocator from the requirements and hands it to the input pin.
    auto settle = [&]() -> HRESULT {
        // Each try starts from a fresh copy: if DecideBufferSize raises cBuffers from 0 to 4 for
        // the peer's allocator, the second try still sees 0.
        ALLOCATOR_PROPERTIES request = requirements;
        HRESULT hr = DecideBufferSize(*allocator, &request);
        if (FAILED(hr))
            return hr;
        return pin->NotifyAllocator(*allocator, FALSE);
    };

    // The input pin's own allocator first, then one of ours.
    HRESULT hr = pin->GetAllocator(allocator);
    // A peer allocator that is missing, cannot be sized or is refused leads to the second try,
    // whose result is the one reported.
    if (SUCCEEDED(hr) && *allocator) {
        hr = settle();
        if (SUCCEEDED(hr))
            return S_OK;
    }
    ReleaseAllocator(allocator);

    hr = InitAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = settle();
        if (SUCCEEDED(hr))
            return S_OK;
    }
    ReleaseAllocator(allocator);
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator **allocator)
{
    if (!allocator)
        return E_POINTER;
    *allocator = nullptr;
    HRESULT hr = S_OK;
    CUnknown *object = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    // This query gives the caller its reference. If it fails nobody holds one, so the object is
    // deleted directly.
    hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(allocator));
    if (FAILED(hr)) {
        delete object;
        *allocator = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                          DWORD flags)
{
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(sample, start, stop, flags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    // The peer's answer is returned unchanged, so callers must compare with S_OK: a flushing
    // CBaseInputPin answers S_FALSE, which is a success code.
    return m_pInputPin->Receive(sample);
}

HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    m_bRunTimeError = false;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    IPin *peer = m_Connected.load();
    return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    IPin *peer = m_Connected.load();
    return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    IPin *peer = m_Connected.load();
    return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    IPin *peer = m_Connected.load();
    return peer ? peer->NewSegment(tStart, tStop, dRate) : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
