// CEnumPins: IEnumPins over a filter's pins (CBaseFilter::GetPin). It
// remembers the filter's pin version; once pins have come or gone it
// answers VFW_E_ENUM_OUT_OF_SYNC until Reset. A Skip past the end answers
// S_FALSE and leaves the position, as Windows' pin enumerators do.
#pragma once

#include "platform/base/unknown.h"
#include "platform/sdk.h"

class CBaseFilter;

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // A new enumerator at the start, or a copy of another one's position.
    // Holds a reference on the filter.
    CEnumPins(CBaseFilter *filter, const CEnumPins *toCopy);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IEnumPins
    STDMETHODIMP Next(ULONG count, IPin **pins, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins **clone) override;

private:
    bool OutOfSync() const;

    CBaseFilter *m_pFilter;
    int m_Position = 0;
    LONG m_Version;
};
