#include "metadata/resource_bag.h"

#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

#include "metadata/com_text.h"

using tl_metadata::AllocBstr;

namespace {

// Frees the strings of a partly built answer when a later allocation fails.
void FreeAll(BSTR name, BSTR description, BSTR mime)
{
    SysFreeString(name);
    SysFreeString(description);
    SysFreeString(mime);
}

}  // namespace

STDMETHODIMP_(DWORD) IDSMResourceBagImpl::GetResourceCount() { return static_cast<DWORD>(m_Resources.size()); }

STDMETHODIMP IDSMResourceBagImpl::GetResource(DWORD iIndex, BSTR *ppName, BSTR *ppDesc, BSTR *ppMime, BYTE **ppData,
                                              DWORD *pDataLen, DWORD_PTR *pTag)
{
    if (ppData && !pDataLen)
        return E_POINTER;
    if (iIndex >= m_Resources.size())
        return E_INVALIDARG;
    const CDSMResource &resource = m_Resources[iIndex];

    // Everything is allocated first and handed out only when all succeeded,
    // so a failure leaves the caller's variables untouched.
    BSTR name = nullptr;
    BSTR description = nullptr;
    BSTR mime = nullptr;
    if ((ppName && !(name = AllocBstr(resource.name))) ||
        (ppDesc && !(description = AllocBstr(resource.description))) ||
        (ppMime && !(mime = AllocBstr(resource.mime)))) {
        FreeAll(name, description, mime);
        return E_OUTOFMEMORY;
    }
    BYTE *data = nullptr;
    if (ppData && !resource.data.empty()) {
        data = static_cast<BYTE *>(CoTaskMemAlloc(resource.data.size()));
        if (!data) {
            FreeAll(name, description, mime);
            return E_OUTOFMEMORY;
        }
        std::memcpy(data, resource.data.data(), resource.data.size());
    }

    if (ppName)
        *ppName = name;
    if (ppDesc)
        *ppDesc = description;
    if (ppMime)
        *ppMime = mime;
    if (ppData) {
        // Empty data is handed out as a null block of length 0.
        *ppData = data;
        *pDataLen = static_cast<DWORD>(resource.data.size());
    }
    if (pTag)
        *pTag = resource.tag;
    return S_OK;
}

STDMETHODIMP IDSMResourceBagImpl::SetResource(DWORD iIndex, LPCWSTR pName, LPCWSTR pDesc, LPCWSTR pMime,
                                              const BYTE *pData, DWORD len, DWORD_PTR tag)
{
    if (iIndex >= m_Resources.size())
        return E_INVALIDARG;
    CDSMResource &resource = m_Resources[iIndex];
    try {
        // Copies are made before anything changes, so a failed copy leaves
        // the resource as it was.
        std::wstring name = pName ? std::wstring(pName) : resource.name;
        std::wstring description = pDesc ? std::wstring(pDesc) : resource.description;
        std::wstring mime = pMime ? std::wstring(pMime) : resource.mime;
        // A null pointer with a non-zero length keeps the old bytes.
        const bool replaceData = pData || len == 0;
        std::vector<BYTE> data;
        if (replaceData && len != 0)
            data.assign(pData, pData + len);

        resource.name = std::move(name);
        resource.description = std::move(description);
        resource.mime = std::move(mime);
        if (replaceData)
            resource.data = std::move(data);
        resource.tag = tag;
        return S_OK;
    } catch (const std::exception &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP IDSMResourceBagImpl::AppendResource(LPCWSTR pName, LPCWSTR pDesc, LPCWSTR pMime, const BYTE *pData,
                                                 DWORD len, DWORD_PTR tag)
{
    try {
        m_Resources.emplace_back();
    } catch (const std::exception &) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = SetResource(static_cast<DWORD>(m_Resources.size() - 1), pName, pDesc, pMime, pData, len, tag);
    // A resource that could not be filled in is not kept half-made.
    if (FAILED(hr))
        m_Resources.pop_back();
    return hr;
}

STDMETHODIMP IDSMResourceBagImpl::RemoveResource(DWORD iIndex)
{
    if (iIndex >= m_Resources.size())
        return E_INVALIDARG;
    m_Resources.erase(m_Resources.begin() + iIndex);
    return S_OK;
}

STDMETHODIMP IDSMResourceBagImpl::RemoveResources(DWORD_PTR tag)
{
    if (tag == 0) {
        m_Resources.clear();
        return S_OK;
    }
    // From the last to the first, so the indices still to visit do not move.
    for (size_t i = m_Resources.size(); i-- > 0;) {
        if (m_Resources[i].tag == tag)
            m_Resources.erase(m_Resources.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return S_OK;
}
