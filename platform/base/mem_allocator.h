// CMemAllocator: an IMemAllocator over one block of memory cut into
// equal, aligned buffers, each wrapped in a CMediaSample.
//
// Buffers exist from Commit until Decommit has seen every sample come
// back. GetBuffer blocks until a sample is free (or fails at once with
// AM_GBF_NOWAIT); Decommit releases blocked callers with
// VFW_E_NOT_COMMITTED. Each sample that is out holds a reference on the
// allocator, so the allocator outlives its samples.
#pragma once

#include <memory>
#include <vector>

#include "platform/base/crit_sec.h"
#include "platform/base/media_sample.h"
#include "platform/base/unknown.h"
#include "platform/sdk.h"

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT *phr);
    ~CMemAllocator() override;

    // Class-factory style creation.
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN outer, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *props) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end, DWORD flags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample *sample) override;

private:
    HRESULT AllocateBuffers();
    void FreeBuffers();

    CCritSec m_csLock;
    // Manual-reset; signalled whenever a sample is free or the allocator is
    // not committed, so that blocked GetBuffer callers look again.
    HANDLE m_hWake = nullptr;
    bool m_bCommitted = false;
    // Decommitted while samples are out: the buffers go with the last one.
    bool m_bDecommitInProgress = false;
    LONG m_lCount = 0;
    LONG m_lSize = 0;
    LONG m_lAlignment = 1;
    LONG m_lPrefix = 0;
    LONG m_lOutstanding = 0;
    std::unique_ptr<BYTE[]> m_pMemory;
    std::vector<std::unique_ptr<CMediaSample>> m_Samples;
    std::vector<CMediaSample *> m_Free;
};
