#include "platform/base/mem_allocator.h"

#include <cstdint>
#include <new>

namespace {

constexpr LONG kMaxLong = 0x7FFFFFFF;

// Rounds up to a multiple of a power-of-two alignment, in 64 bits.
int64_t AlignUp(int64_t value, int64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

CMemAllocator::CMemAllocator(LPCWSTR name, LPUNKNOWN outer, HRESULT *phr) : CUnknown(name, outer)
{
    m_hWake = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (!m_hWake && phr)
        *phr = E_OUTOFMEMORY;
}

CMemAllocator::~CMemAllocator()
{
    // No sample can be out here: each one holds a reference.
    FreeBuffers();
    if (m_hWake)
        CloseHandle(m_hWake);
}

CUnknown *WINAPI CMemAllocator::CreateInstance(LPUNKNOWN outer, HRESULT *phr)
{
    HRESULT hr = S_OK;
    auto *allocator = new (std::nothrow) CMemAllocator(L"CMemAllocator", outer, &hr);
    if (!allocator) {
        if (phr)
            *phr = E_OUTOFMEMORY;
        return nullptr;
    }
    if (phr)
        *phr = hr;
    return allocator;
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES *request, ALLOCATOR_PROPERTIES *actual)
{
    if (!request || !actual)
        return E_POINTER;
    const ALLOCATOR_PROPERTIES wanted = *request;

    CAutoLock lock(&m_csLock);
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lOutstanding > 0)
        return VFW_E_BUFFERS_OUTSTANDING;
    if (wanted.cbAlign <= 0 || (wanted.cbAlign & (wanted.cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (wanted.cBuffers < 0 || wanted.cbBuffer < 0 || wanted.cbPrefix < 0)
        return E_INVALIDARG;

    // The buffer is grown so that prefix and buffer together fill whole
    // alignment units, as the granted size tells the caller.
    int64_t size = AlignUp(int64_t{wanted.cbBuffer} + wanted.cbPrefix, wanted.cbAlign) - wanted.cbPrefix;
    if (size > kMaxLong)
        return E_INVALIDARG;

    m_lCount = wanted.cBuffers;
    m_lSize = static_cast<LONG>(size);
    m_lAlignment = wanted.cbAlign;
    m_lPrefix = wanted.cbPrefix;
    actual->cBuffers = m_lCount;
    actual->cbBuffer = m_lSize;
    actual->cbAlign = m_lAlignment;
    actual->cbPrefix = m_lPrefix;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES *props)
{
    if (!props)
        return E_POINTER;
    CAutoLock lock(&m_csLock);
    props->cBuffers = m_lCount;
    props->cbBuffer = m_lSize;
    props->cbAlign = m_lAlignment;
    props->cbPrefix = m_lPrefix;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit()
{
    CAutoLock lock(&m_csLock);
    if (m_bCommitted)
        return S_OK;
    if (m_bDecommitInProgress) {
        // Samples are still out: keep the buffers (the properties cannot
        // have changed meanwhile).
        m_bDecommitInProgress = false;
        m_bCommitted = true;
        SetEvent(m_hWake);
        return S_OK;
    }
    if (m_lCount <= 0 || m_lSize <= 0)
        return VFW_E_SIZENOTSET;
    HRESULT hr = AllocateBuffers();
    if (FAILED(hr))
        return hr;
    m_bCommitted = true;
    SetEvent(m_hWake);
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit()
{
    CAutoLock lock(&m_csLock);
    if (!m_bCommitted)
        return S_OK;
    m_bCommitted = false;
    if (m_lOutstanding == 0)
        FreeBuffers();
    else
        m_bDecommitInProgress = true;
    // Blocked GetBuffer callers wake up and fail.
    SetEvent(m_hWake);
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *end, DWORD flags)
{
    // The times are a hint for allocators that schedule; this one has no use for them.
    (void)start;
    (void)end;
    if (!sample)
        return E_POINTER;
    *sample = nullptr;
    for (;;) {
        {
            CAutoLock lock(&m_csLock);
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            if (!m_Free.empty()) {
                CMediaSample *free = m_Free.back();
                m_Free.pop_back();
                free->m_bOutstanding = true;
                InterlockedExchange(&free->m_cRef, 1);
                ++m_lOutstanding;
                // Released by ReleaseBuffer when the sample comes back.
                AddRef();
                *sample = free;
                return S_OK;
            }
            if (flags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            // Reset under the lock: a release or decommit after this point
            // signals again, so no wake-up is lost.
            ResetEvent(m_hWake);
        }
        WaitForSingleObject(m_hWake, INFINITE);
    }
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    {
        CAutoLock lock(&m_csLock);
        CMediaSample *ours = nullptr;
        for (const auto &candidate : m_Samples) {
            if (static_cast<IMediaSample *>(candidate.get()) == sample) {
                ours = candidate.get();
                break;
            }
        }
        if (!ours)
            return E_INVALIDARG;
        if (!ours->m_bOutstanding)
            return E_UNEXPECTED;
        ours->m_bOutstanding = false;
        ours->ResetProperties();
        m_Free.push_back(ours);
        --m_lOutstanding;
        if (m_bDecommitInProgress && m_lOutstanding == 0) {
            m_bDecommitInProgress = false;
            FreeBuffers();
        }
        SetEvent(m_hWake);
    }
    // The sample's hold on the allocator; this may be the last reference.
    Release();
    return S_OK;
}

HRESULT CMemAllocator::AllocateBuffers()
{
    // Each buffer starts on an alignment boundary, with its prefix (padded
    // to whole alignment units) in front of it.
    const int64_t alignment = m_lAlignment;
    const int64_t prefix = AlignUp(m_lPrefix, alignment);
    const int64_t stride = prefix + AlignUp(m_lSize, alignment);
    const int64_t total = stride * m_lCount + alignment - 1;
    if (static_cast<uint64_t>(total) > SIZE_MAX)
        return E_OUTOFMEMORY;

    std::unique_ptr<BYTE[]> memory(new (std::nothrow) BYTE[static_cast<size_t>(total)]);
    if (!memory)
        return E_OUTOFMEMORY;
    const uintptr_t base = (reinterpret_cast<uintptr_t>(memory.get()) + static_cast<uintptr_t>(alignment - 1)) &
                           ~static_cast<uintptr_t>(alignment - 1);

    std::vector<std::unique_ptr<CMediaSample>> samples;
    std::vector<CMediaSample *> free;
    try {
        samples.reserve(static_cast<size_t>(m_lCount));
        free.reserve(static_cast<size_t>(m_lCount));
        for (LONG i = 0; i < m_lCount; ++i) {
            BYTE *buffer = reinterpret_cast<BYTE *>(base + static_cast<uintptr_t>(stride * i + prefix));
            samples.push_back(std::make_unique<CMediaSample>(this, buffer, m_lSize));
            free.push_back(samples.back().get());
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    m_pMemory = std::move(memory);
    m_Samples = std::move(samples);
    m_Free = std::move(free);
    return S_OK;
}

void CMemAllocator::FreeBuffers()
{
    m_Free.clear();
    m_Samples.clear();
    m_pMemory.reset();
}
