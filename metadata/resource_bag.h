// CDSMResource and IDSMResourceBagImpl: an ordered list of resources behind
// IDSMResourceBag. IUnknown is left to the class that inherits the bag. The
// bag takes no lock: calls must not overlap.
#pragma once

#include <string>
#include <vector>

#include "platform/sdk.h"
#include "tessaline/metadata_interfaces.h"

// One resource: a named block of bytes with a description, a MIME type and
// a caller-chosen tag.
class CDSMResource {
public:
    CDSMResource() = default;
    CDSMResource(const CDSMResource &) = default;
    CDSMResource(CDSMResource &&) noexcept = default;
    CDSMResource &operator=(const CDSMResource &) = default;
    CDSMResource &operator=(CDSMResource &&) noexcept = default;
    virtual ~CDSMResource() = default;

    DWORD_PTR tag = 0;
    std::wstring name;
    std::wstring description;
    std::wstring mime = L"application/octet-stream";
    std::vector<BYTE> data;
};

class IDSMResourceBagImpl : public IDSMResourceBag {
public:
    IDSMResourceBagImpl() = default;
    IDSMResourceBagImpl(const IDSMResourceBagImpl &) = delete;
    IDSMResourceBagImpl &operator=(const IDSMResourceBagImpl &) = delete;

    // IDSMResourceBag
    STDMETHODIMP_(DWORD) GetResourceCount() override;
    STDMETHODIMP GetResource(DWORD iIndex, BSTR *ppName, BSTR *ppDesc, BSTR *ppMime, BYTE **ppData, DWORD *pDataLen,
                             DWORD_PTR *pTag) override;
    STDMETHODIMP SetResource(DWORD iIndex, LPCWSTR pName, LPCWSTR pDesc, LPCWSTR pMime, const BYTE *pData, DWORD len,
                             DWORD_PTR tag) override;
    STDMETHODIMP AppendResource(LPCWSTR pName, LPCWSTR pDesc, LPCWSTR pMime, const BYTE *pData, DWORD len,
                                DWORD_PTR tag) override;
    STDMETHODIMP RemoveResource(DWORD iIndex) override;
    STDMETHODIMP RemoveResources(DWORD_PTR tag) override;

    virtual ~IDSMResourceBagImpl() = default;

protected:
    std::vector<CDSMResource> m_Resources;
};
