// IDSMPropertyBagImpl: a string-keyed, string-valued store behind
// IDSMPropertyBag, IPropertyBag2 and IPropertyBag. IUnknown is left to the
// class that inherits it. The store takes no lock: calls must not overlap.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/sdk.h"
#include "tessaline/metadata_interfaces.h"

// The pairs in insertion order: keys unique and compared exactly; a
// replaced value keeps its position, a removal closes the gap.
struct DSMPropertyStore {
    std::vector<std::pair<std::wstring, std::wstring>> m_Properties;
};

class IDSMPropertyBagImpl : public IDSMPropertyBag, public IPropertyBag, protected DSMPropertyStore {
public:
    IDSMPropertyBagImpl() = default;
    IDSMPropertyBagImpl(const IDSMPropertyBagImpl &) = delete;
    IDSMPropertyBagImpl &operator=(const IDSMPropertyBagImpl &) = delete;

    // IPropertyBag2
    STDMETHODIMP Read(ULONG cProperties, PROPBAG2 *pPropBag, IErrorLog *pErrLog, VARIANT *pvarValue,
                      HRESULT *phrError) override;
    STDMETHODIMP Write(ULONG cProperties, PROPBAG2 *pPropBag, VARIANT *pvarValue) override;
    STDMETHODIMP CountProperties(ULONG *pcProperties) override;
    STDMETHODIMP GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2 *pPropBag, ULONG *pcProperties) override;
    STDMETHODIMP LoadObject(LPCOLESTR pstrName, DWORD dwHint, IUnknown *pUnkObject, IErrorLog *pErrLog) override;

    // IPropertyBag
    STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT *pVar, IErrorLog *pErrorLog) override;
    STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT *pVar) override;

    // IDSMPropertyBag
    STDMETHODIMP SetPropertyVariant(LPCWSTR key, VARIANT *var) override;
    STDMETHODIMP SetPropertyText(LPCWSTR key, LPCWSTR value) override;
    STDMETHODIMP GetPropertyText(LPCWSTR key, BSTR *value) override;
    STDMETHODIMP RemoveAllProperties() override;
    STDMETHODIMP RemoveProperty(LPCWSTR key) override;

    virtual ~IDSMPropertyBagImpl() = default;

private:
    // The value stored under the key, or null when the key is absent.
    const std::wstring *FindValue(LPCWSTR key) const;
};
