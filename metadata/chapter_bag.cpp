#include "metadata/chapter_bag.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <utility>

#include "metadata/com_text.h"

using tl_metadata::AllocBstr;

namespace {

// Creation numbers of every chapter appended to any bag in the process. A
// plain integer: the bags are used from one thread at a time.
LONG g_nNextChapterOrder = 0;

LONG TakeChapterOrder()
{
    const LONG order = g_nNextChapterOrder;
    // Wraps instead of overflowing after 2^31 chapters.
    g_nNextChapterOrder = static_cast<LONG>(static_cast<uint32_t>(order) + 1u);
    return order;
}

bool ChapterLess(const ChapterEntry &a, const ChapterEntry &b)
{
    if (a.rt != b.rt)
        return a.rt < b.rt;
    return a.order < b.order;
}

}  // namespace

STDMETHODIMP_(DWORD) IDSMChapterBagImpl::GetChapterCount() { return static_cast<DWORD>(m_Chapters.size()); }

STDMETHODIMP IDSMChapterBagImpl::GetChapter(DWORD iIndex, REFERENCE_TIME *prt, BSTR *ppName)
{
    if (iIndex >= m_Chapters.size())
        return E_INVALIDARG;
    const ChapterEntry &chapter = m_Chapters[iIndex];
    if (ppName) {
        BSTR name = AllocBstr(chapter.name);
        if (!name)
            return E_OUTOFMEMORY;
        *ppName = name;
    }
    if (prt)
        *prt = chapter.rt;
    return S_OK;
}

STDMETHODIMP IDSMChapterBagImpl::SetChapter(DWORD iIndex, REFERENCE_TIME rt, LPCWSTR pName)
{
    if (iIndex >= m_Chapters.size())
        return E_INVALIDARG;
    ChapterEntry &chapter = m_Chapters[iIndex];
    if (pName) {
        try {
            chapter.name.assign(pName);
        } catch (const std::exception &) {
            return E_OUTOFMEMORY;
        }
    }
    chapter.rt = rt;
    m_bChaptersSorted = false;
    return S_OK;
}

STDMETHODIMP IDSMChapterBagImpl::AppendChapter(REFERENCE_TIME rt, LPCWSTR pName)
{
    try {
        m_Chapters.push_back(ChapterEntry{TakeChapterOrder(), 0, std::wstring()});
    } catch (const std::exception &) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = SetChapter(static_cast<DWORD>(m_Chapters.size() - 1), rt, pName);
    // A chapter whose name could not be stored is not kept half-made.
    if (FAILED(hr))
        m_Chapters.pop_back();
    return hr;
}

STDMETHODIMP IDSMChapterBagImpl::RemoveChapter(DWORD iIndex)
{
    if (iIndex >= m_Chapters.size())
        return E_INVALIDARG;
    // Removing an entry does not disturb the order of the others.
    m_Chapters.erase(m_Chapters.begin() + iIndex);
    return S_OK;
}

STDMETHODIMP IDSMChapterBagImpl::RemoveAllChapters()
{
    m_Chapters.clear();
    m_bChaptersSorted = false;
    return S_OK;
}

STDMETHODIMP_(LONG) IDSMChapterBagImpl::FindChapter(REFERENCE_TIME *prt, BSTR *ppName)
{
    if (!prt)
        return -1;
    SortChapters();

    const int64_t n = static_cast<int64_t>(m_Chapters.size());
    if (n == 0)
        return -1;
    const REFERENCE_TIME target = *prt;

    int64_t result = -1;
    if (target >= m_Chapters[static_cast<size_t>(n - 1)].rt) {
        result = n - 1;
    } else if (n == 1) {
        return -1;
    } else {
        // The halving is kept step for step: with equal start times its
        // first exact hit decides which chapter is reported.
        int64_t low = 0;
        int64_t high = n - 1;
        while (low < high) {
            const int64_t mid = (low + high) / 2;
            const REFERENCE_TIME start = m_Chapters[static_cast<size_t>(mid)].rt;
            if (start == target) {
                result = mid;
                break;
            }
            if (target < start) {
                result = -1;
                high = (high == mid) ? mid - 1 : mid;
            } else {
                result = mid;
                low = (low == mid) ? mid + 1 : mid;
            }
        }
    }
    if (result < 0)
        return -1;

    const ChapterEntry &chapter = m_Chapters[static_cast<size_t>(result)];
    if (ppName) {
        BSTR name = AllocBstr(chapter.name);
        // The index is the only answer this method has; a name that cannot
        // be handed out makes it report no chapter.
        if (!name)
            return -1;
        *ppName = name;
    }
    *prt = chapter.rt;
    return static_cast<LONG>(result);
}

STDMETHODIMP IDSMChapterBagImpl::SortChapters()
{
    if (m_bChaptersSorted)
        return S_FALSE;
    // By start time, then creation number. stable_sort merges in place
    // instead of throwing when it cannot get a buffer.
    std::stable_sort(m_Chapters.begin(), m_Chapters.end(), ChapterLess);
    m_bChaptersSorted = true;
    return S_OK;
}
