/*
 * Keeps string pairs in a vector and serves them through three COM interfaces. Lookups are linear
 * scans, and both Write forms go through SetPropertyVariant to SetPropertyText, the one place that
 * adds or replaces a pair and so keeps the keys unique. Text leaves as fresh BSTRs or task memory
 * that the caller frees. An absent key reads as an empty string in the batch Read, but as E_FAIL
 * in the single Read and in GetPropertyText.
 */
#include "metadata/property_bag.h"

#include <cstdint>
#include <exception>

#include "metadata/com_text.h"

using tl_metadata::AllocBstr;
using tl_metadata::AllocTaskText;

namespace {

// A null key reads as the empty key.
LPCWSTR KeyOrEmpty(LPCWSTR key) { return key ? key : L""; }

}  // namespace

// The pointer leads into m_Properties and may dangle after the next change to the store, so
// callers copy the text at once.
const std::wstring *IDSMPropertyBagImpl::FindValue(LPCWSTR key) const
{
    const LPCWSTR wanted = KeyOrEmpty(key);
    for (const auto &pair : m_Properties) {
        if (pair.first == wanted)
            return &pair.second;
    }
    return nullptr;
}

// IPropertyBag2

STDMETHODIMP IDSMPropertyBagImpl::Read(ULONG cProperties, PROPBAG2 *pPropBag, IErrorLog *pErrLog, VARIANT *pvarValue,
                                       HRESULT *phrError)
{
    (void)pErrLog;
    if (!pPropBag || !pvarValue || !phrError)
        return E_POINTER;

    // The first failed allocation ends the batch: earlier slots keep their values, and later ones,
    // with their phrError entries, are not touched.
    for (ULONG i = 0; i < cProperties; ++i) {
        const std::wstring *value = FindValue(pPropBag[i].pstrName);
        // Releases what the slot held, so the caller must pass initialised VARIANTs.
        VariantClear(&pvarValue[i]);
        // An absent key reads as an empty string.
        BSTR text = value ? AllocBstr(*value) : AllocBstr(std::wstring());
        if (!text) {
            phrError[i] = E_OUTOFMEMORY;
            return E_OUTOFMEMORY;
        }
        pvarValue[i].vt = VT_BSTR;
        pvarValue[i].bstrVal = text;
        phrError[i] = S_OK;
    }
    return S_OK;
}

STDMETHODIMP IDSMPropertyBagImpl::Write(ULONG cProperties, PROPBAG2 *pPropBag, VARIANT *pvarValue)
{
    if (!pPropBag || !pvarValue)
        return E_POINTER;
    // Each pair stands alone: one refused value does not stop the others.
    for (ULONG i = 0; i < cProperties; ++i)
        SetPropertyVariant(pPropBag[i].pstrName, &pvarValue[i]);
    return S_OK;
}

STDMETHODIMP IDSMPropertyBagImpl::CountProperties(ULONG *pcProperties)
{
    if (!pcProperties)
        return E_POINTER;
    *pcProperties = static_cast<ULONG>(m_Properties.size());
    return S_OK;
}

STDMETHODIMP IDSMPropertyBagImpl::GetPropertyInfo(ULONG iProperty, ULONG cProperties, PROPBAG2 *pPropBag,
                                                  ULONG *pcProperties)
{
    if (!pPropBag || !pcProperties)
        return E_POINTER;

    // A range running past the last pair fills only the pairs that exist;
    // the count returned tells the caller how many.
    ULONG filled = 0;
    for (ULONG k = 0; k < cProperties; ++k) {
        // Added in 64 bits so that a start near the ULONG limit cannot wrap to the front:
        // 0xFFFFFFFF + 1 gives 0x100000000, past the end, instead of index 0.
        const uint64_t index = static_cast<uint64_t>(iProperty) + k;
        if (index >= m_Properties.size())
            break;
        LPOLESTR name = AllocTaskText(m_Properties[static_cast<size_t>(index)].first);
        // Names already handed out stay with the caller to free; the count says how many there
        // are.
        if (!name) {
            *pcProperties = filled;
            return E_FAIL;
        }
        // With 5 pairs, a start of 3 and room for 4, slots 0 and 1 are filled and the count is 2.
        // Only pstrName is written.
        pPropBag[k].pstrName = name;
        ++filled;
    }
    *pcProperties = filled;
    return S_OK;
}

STDMETHODIMP IDSMPropertyBagImpl::LoadObject(LPCOLESTR pstrName, DWORD dwHint, IUnknown *pUnkObject, IErrorLog *pErrLog)
{
    (void)pstrName;
    (void)dwHint;
    (void)pUnkObject;
    (void)pErrLog;
    return E_NOTIMPL;
}

// IPropertyBag

STDMETHODIMP IDSMPropertyBagImpl::Read(LPCOLESTR pszPropName, VARIANT *pVar, IErrorLog *pErrorLog)
{
    (void)pErrorLog;
    if (!pVar)
        return E_POINTER;
    // Demanding an empty VARIANT means no earlier content is overwritten unreleased, and no
    // conversion to a requested type is offered.
    if (pVar->vt != VT_EMPTY)
        return E_INVALIDARG;
    const std::wstring *value = FindValue(pszPropName);
    // An empty stored value is answered like an absent key here, while GetPropertyText hands it
    // out as an empty BSTR.
    if (!value || value->empty())
        return E_FAIL;
    BSTR text = AllocBstr(*value);
    if (!text)
        return E_OUTOFMEMORY;
    pVar->vt = VT_BSTR;
    pVar->bstrVal = text;
    return S_OK;
}

STDMETHODIMP IDSMPropertyBagImpl::Write(LPCOLESTR pszPropName, VARIANT *pVar)
{
    return SetPropertyVariant(pszPropName, pVar);
}

// IDSMPropertyBag

STDMETHODIMP IDSMPropertyBagImpl::SetPropertyVariant(LPCWSTR key, VARIANT *var)
{
    if (!key || !var)
        return E_POINTER;
    // Only a plain string is stored; by-reference, array and other types are refused.
    if (var->vt != VT_BSTR)
        return E_INVALIDARG;
    // A null bstrVal passes the type test and is refused by SetPropertyText with E_POINTER.
    return SetPropertyText(key, var->bstrVal);
}

STDMETHODIMP IDSMPropertyBagImpl::SetPropertyText(LPCWSTR key, LPCWSTR value)
{
    if (!key || !value)
        return E_POINTER;
    // Copying the strings can throw, and no exception may cross a COM call; a failed copy leaves
    // the stored pairs as they were.
    try {
        for (auto &pair : m_Properties) {
            if (pair.first == key) {
                pair.second.assign(value);
                return S_OK;
            }
        }
        m_Properties.emplace_back(key, value);
        return S_OK;
    } catch (const std::exception &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP IDSMPropertyBagImpl::GetPropertyText(LPCWSTR key, BSTR *value)
{
    if (!key || !value)
        return E_POINTER;
    *value = nullptr;
    const std::wstring *stored = FindValue(key);
    if (!stored)
        return E_FAIL;
    *value = AllocBstr(*stored);
    return *value ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP IDSMPropertyBagImpl::RemoveAllProperties()
{
    m_Properties.clear();
    return S_OK;
}

// A null key removes the pair under the empty key, although the setters refuse null. Keys are
// unique, so the first match ends the search.
STDMETHODIMP IDSMPropertyBagImpl::RemoveProperty(LPCWSTR key)
{
    const LPCWSTR wanted = KeyOrEmpty(key);
    for (auto it = m_Properties.begin(); it != m_Properties.end(); ++it) {
        if (it->first == wanted) {
            m_Properties.erase(it);
            return S_OK;
        }
    }
    // S_FALSE still passes SUCCEEDED, so removing an absent key is not an error.
    return S_FALSE;
}
