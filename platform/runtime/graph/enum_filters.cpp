/*
 * Walks a private copy of the graph's filter list, tagged with the graph version it was taken at.
 * Next and Skip refuse to move once the graph's version differs from the tag, while Reset takes a
 * new copy and starts over. CFilterGraph::EnumFilters calls Load before handing out an enumerator;
 * Clone copies list, tag and position instead, so the clone of a stale enumerator is stale too.
 */
#include "platform/runtime/graph/enum_filters.h"

#include <new>

#include "platform/runtime/graph/filter_graph.h"

CEnumFilters::CEnumFilters(CFilterGraph *graph, IFilterGraph *graphFace)
    : CUnknown(L"CEnumFilters", nullptr), m_pGraph(graph), m_pGraphRef(graphFace)
{
}

STDMETHODIMP CEnumFilters::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IEnumFilters)
        return GetInterface(static_cast<IEnumFilters *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEnumFilters::Load() { return m_pGraph->SnapshotFilters(&m_Filters, &m_nVersion); }

STDMETHODIMP CEnumFilters::Next(ULONG count, IBaseFilter **filters, ULONG *fetched)
{
    // Without fetched a short count would go unseen, so null is accepted only for one filter,
    // where the result code tells enough.
    if (!filters || (!fetched && count != 1))
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    if (m_pGraph->Version() != m_nVersion)
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG n = 0;
    while (n < count && m_nPosition < m_Filters.size()) {
        filters[n] = m_Filters[m_nPosition].Get();
        filters[n]->AddRef();
        ++n;
        ++m_nPosition;
    }
    if (fetched)
        *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumFilters::Skip(ULONG count)
{
    if (m_pGraph->Version() != m_nVersion)
        return VFW_E_ENUM_OUT_OF_SYNC;
    // With 5 filters and position 3, left is 2: Skip(2) ends at 5 with S_OK, Skip(3) ends there
    // with S_FALSE.
    const size_t left = m_Filters.size() - m_nPosition;
    if (count > left) {
        m_nPosition = m_Filters.size();
        return S_FALSE;
    }
    m_nPosition += count;
    return S_OK;
}

STDMETHODIMP CEnumFilters::Reset()
{
    m_nPosition = 0;
    return Load();
}

STDMETHODIMP CEnumFilters::Clone(IEnumFilters **clone)
{
    if (!clone)
        return E_POINTER;
    *clone = nullptr;
    auto *copy = new (std::nothrow) CEnumFilters(m_pGraph, m_pGraphRef.Get());
    if (!copy)
        return E_OUTOFMEMORY;
    copy->NonDelegatingAddRef();
    try {
        copy->m_Filters = m_Filters;
    } catch (const std::bad_alloc &) {
        copy->NonDelegatingRelease();
        return E_OUTOFMEMORY;
    }
    copy->m_nVersion = m_nVersion;
    copy->m_nPosition = m_nPosition;
    *clone = copy;
    return S_OK;
}
