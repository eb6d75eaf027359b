// CTestBags: a COM object that inherits the three metadata bags and answers
// their interfaces the way the splitter filter does, with read access to the
// stores for checks the interfaces cannot make.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "metadata/chapter_bag.h"
#include "metadata/property_bag.h"
#include "metadata/resource_bag.h"
#include "platform/base/com_ptr.h"
#include "platform/sdk.h"

class CTestBags : public IDSMPropertyBagImpl, public IDSMResourceBagImpl, public IDSMChapterBagImpl {
public:
    CTestBags() = default;

    // IUnknown, shared by every face; the count starts at 0 as a COM
    // object's does, so the creator's first reference is taken explicitly.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown)
            *ppv = static_cast<IUnknown *>(static_cast<IDSMPropertyBag *>(this));
        else if (riid == IID_IPropertyBag)
            *ppv = static_cast<IPropertyBag *>(this);
        else if (riid == IID_IPropertyBag2 || riid == IID_IDSMPropertyBag)
            *ppv = static_cast<IDSMPropertyBag *>(this);
        else if (riid == IID_IDSMResourceBag)
            *ppv = static_cast<IDSMResourceBag *>(this);
        else if (riid == IID_IDSMChapterBag)
            *ppv = static_cast<IDSMChapterBag *>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_nRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG count = --m_nRef;
        if (count == 0)
            delete this;
        return count;
    }

    ULONG RefCount() const { return m_nRef; }
    const std::vector<std::pair<std::wstring, std::wstring>> &Properties() const { return m_Properties; }
    const std::vector<CDSMResource> &Resources() const { return m_Resources; }
    const std::vector<ChapterEntry> &Chapters() const { return m_Chapters; }
    bool ChaptersSorted() const { return m_bChaptersSorted; }

private:
    ~CTestBags() override = default;

    ULONG m_nRef = 0;
};
