// CEnumFilters: the enumerator of CFilterGraph::EnumFilters, over a snapshot
// of the graph's filters taken by Load (and again by Reset). Once the graph's
// filter set changes it answers VFW_E_ENUM_OUT_OF_SYNC until Reset. It holds
// a reference on the graph.
#pragma once

#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/unknown.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CFilterGraph;

class CEnumFilters final : public CUnknown, public IEnumFilters {
public:
    // graphFace is the graph's IFilterGraph, the face the reference is held on.
    CEnumFilters(CFilterGraph *graph, IFilterGraph *graphFace);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Takes the snapshot: E_OUTOFMEMORY when it cannot be copied.
    HRESULT Load();

    // IEnumFilters
    STDMETHODIMP Next(ULONG count, IBaseFilter **filters, ULONG *fetched) override;
    STDMETHODIMP Skip(ULONG count) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumFilters **clone) override;

private:
    CFilterGraph *m_pGraph;
    CComPtr<IFilterGraph> m_pGraphRef;  // keeps the graph alive
    std::vector<CComPtr<IBaseFilter>> m_Filters;
    DWORD m_nVersion = 0;
    size_t m_nPosition = 0;
};

#pragma GCC visibility pop
