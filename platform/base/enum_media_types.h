// CEnumMediaTypes: IEnumMediaTypes over a pin's preferred types
// (CBasePin::GetMediaType(0, 1, ...)), handed out as task-memory copies.
// It remembers the pin's type version; once the pin's types have changed it
// answers VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include "platform/base/unknown.h"
#include "platform/sdk.h"

class CBasePin;

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    // A new enumerator at the start, or a copy of another one's position.
    // Holds a reference on the pin (that is, on its filter).
    CEnumMediaTypes(CBasePin *pin, const CEnumMediaTypes *toCopy);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IEnumMediaTypes
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes **clone) override;

private:
    bool OutOfSync() const;
    // Whether the pin has a type at the given position.
    bool HasType(int position) const;

    CBasePin *m_pPin;
    int m_Position = 0;
    LONG m_Version;
};
