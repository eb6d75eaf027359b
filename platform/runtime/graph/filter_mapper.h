// CFilterMapper: the runtime's filter mapper (CLSID_FilterMapper2). Every
// object is a view of the one process-wide store of registrations, so a
// module's DllRegisterServer and a host's queries meet the same data.
#pragma once

#include "platform/base/unknown.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CFilterMapper final : public CUnknown, public IFilterMapper2 {
public:
    static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    STDMETHODIMP CreateCategory(REFCLSID category, DWORD categoryMerit, LPCWSTR description) override;
    // A null category is the DirectShow filters category; a null instance
    // is the filter's class id as text.
    STDMETHODIMP UnregisterFilter(const CLSID *category, LPCOLESTR instance, REFCLSID filter) override;
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker **moniker, const CLSID *category,
                                LPCOLESTR instance, const REGFILTER2 *registration) override;
    // Matches, in descending merit order. A side (input or output) with any
    // criterion given needs a pin of that side meeting all of them; GUID_NULL
    // is a wildcard in a request, and in a registration unless exactMatch.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker **enumMonikers, DWORD flags, BOOL exactMatch, DWORD merit,
                                     BOOL inputNeeded, DWORD inputTypeCount, const GUID *inputTypes,
                                     const REGPINMEDIUM *inputMedium, const CLSID *inputPinCategory, BOOL render,
                                     BOOL outputNeeded, DWORD outputTypeCount, const GUID *outputTypes,
                                     const REGPINMEDIUM *outputMedium, const CLSID *outputPinCategory) override;

private:
    explicit CFilterMapper(LPUNKNOWN outer);
};

#pragma GCC visibility pop
