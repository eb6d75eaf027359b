// IDSMChapterBagImpl: an ordered list of chapters behind IDSMChapterBag,
// with a lazily kept sort order and a search for the chapter containing a
// time. IUnknown is left to the class that inherits the bag. The bag takes
// no lock and the creation counter is shared by every bag in the process:
// calls must not overlap.
#pragma once

#include <string>
#include <vector>

#include "platform/sdk.h"
#include "tessaline/metadata_interfaces.h"

// One chapter. `order` is its creation number, which makes the sort order
// total among chapters with equal start times.
struct ChapterEntry {
    LONG order = 0;
    REFERENCE_TIME rt = 0;
    std::wstring name;
};

class IDSMChapterBagImpl : public IDSMChapterBag {
public:
    IDSMChapterBagImpl() = default;
    IDSMChapterBagImpl(const IDSMChapterBagImpl &) = delete;
    IDSMChapterBagImpl &operator=(const IDSMChapterBagImpl &) = delete;

    // IDSMChapterBag
    STDMETHODIMP_(DWORD) GetChapterCount() override;
    STDMETHODIMP GetChapter(DWORD iIndex, REFERENCE_TIME *prt, BSTR *ppName) override;
    STDMETHODIMP SetChapter(DWORD iIndex, REFERENCE_TIME rt, LPCWSTR pName) override;
    STDMETHODIMP AppendChapter(REFERENCE_TIME rt, LPCWSTR pName) override;
    STDMETHODIMP RemoveChapter(DWORD iIndex) override;
    STDMETHODIMP RemoveAllChapters() override;
    STDMETHODIMP_(LONG) FindChapter(REFERENCE_TIME *prt, BSTR *ppName) override;
    STDMETHODIMP SortChapters() override;

    virtual ~IDSMChapterBagImpl() = default;

protected:
    std::vector<ChapterEntry> m_Chapters;
    // Whether m_Chapters is known to be in sort order.
    bool m_bChaptersSorted = false;
};
