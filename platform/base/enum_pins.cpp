/*
 * Walks a filter's pins by index, giving the caller a reference on each pin returned. Next, Skip
 * and Clone first compare the stored version with the filter's current one and refuse to go on if
 * they differ; Reset stores the current version and starts again at index 0.
 */
#include "platform/base/enum_pins.h"

#include <new>

#include "platform/base/base_filter.h"
#include "platform/base/base_pin.h"

// A copy takes over the source's version, not the filter's current one, so it goes out of sync
// together with its source.
CEnumPins::CEnumPins(CBaseFilter *filter, const CEnumPins *toCopy)
    : CUnknown(L"CEnumPins", nullptr), m_pFilter(filter), m_Position(toCopy ? toCopy->m_Position : 0),
      m_Version(toCopy ? toCopy->m_Version : filter->GetPinVersion())
{
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumPins)
        return GetInterface(static_cast<IEnumPins *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CEnumPins::OutOfSync() const { return m_Version != m_pFilter->GetPinVersion(); }

STDMETHODIMP CEnumPins::Next(ULONG count, IPin **pins, ULONG *fetched)
{
    if (!pins)
        return E_POINTER;
    // Only a single-item request may leave out the count.
    if (!fetched && count != 1)
        return E_POINTER;
    // Cleared before the version check, so a stale enumerator reports 0 pins.
    if (fetched)
        *fetched = 0;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;

    ULONG got = 0;
    // Held until each pin has its reference: a pin leaving the filter's set
    // may be freed as soon as nothing holds it.
    CAutoLock lock(m_pFilter->pStateLock());
    int pinCount = m_pFilter->GetPinCount();
    while (got < count && m_Position < pinCount) {
        // The position advances before the null test, so an empty slot is passed over without
        // counting. With 3 pins, position 1 and count 4, two pins come back with S_FALSE.
        CBasePin *pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            continue;
        pins[got] = pin;
        pins[got]->AddRef();
        ++got;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count)
{
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    int pinCount = m_pFilter->GetPinCount();
    // Clamped at 0 because a negative difference would become a huge unsigned count.
    ULONG left = m_Position < pinCount ? static_cast<ULONG>(pinCount - m_Position) : 0;
    if (count > left) {
        m_Position = pinCount;
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins **clone)
{
    if (!clone)
        return E_POINTER;
    *clone = nullptr;
    if (OutOfSync())
        return VFW_E_ENUM_OUT_OF_SYNC;
    auto *copy = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (!copy)
        return E_OUTOFMEMORY;
    // The copy starts with no references; this query takes its first.
    return copy->QueryInterface(IID_IEnumPins, reinterpret_cast<void **>(clone));
}
