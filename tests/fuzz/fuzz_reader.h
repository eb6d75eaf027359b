// CFuzzReader: an IAsyncReader over a fuzzer's bytes, answering SyncRead and
// Length as the runtime's memory source does (a read cut short by the end is
// S_FALSE with the bytes that exist, a negative position or length is
// E_INVALIDARG) without its read log or locks, so that a harness spends its
// time in the code it fuzzes. Only the synchronous calls a format makes are
// served; the asynchronous ones answer E_NOTIMPL. It lives on the harness's
// stack: references are not counted.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/sdk.h"

class CFuzzReader : public IAsyncReader {
public:
    CFuzzReader(const uint8_t *data, size_t size) : m_pData(data), m_nSize(static_cast<LONGLONG>(size)) {}
    virtual ~CFuzzReader() = default;

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IAsyncReader)
            return E_NOINTERFACE;
        *ppv = static_cast<IAsyncReader *>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }

    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
    {
        ++m_nReads;
        if (position < 0 || length < 0)
            return E_INVALIDARG;
        if (!buffer)
            return E_POINTER;
        if (length > m_nSize - position)
            ++m_nReadsPastEnd;
        const LONGLONG left = position < m_nSize ? m_nSize - position : 0;
        const LONG got = static_cast<LONG>(std::min<LONGLONG>(length, left));
        if (got > 0)
            std::memcpy(buffer, m_pData + position, static_cast<size_t>(got));
        return got == length ? S_OK : S_FALSE;
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        if (!total || !available)
            return E_POINTER;
        *total = m_nSize;
        *available = m_nSize;
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

    // SyncRead calls so far, and those that asked for bytes past the length
    // Length reports (a format that keeps to the length never does).
    ULONG ReadCount() const { return m_nReads; }
    ULONG ReadsPastEnd() const { return m_nReadsPastEnd; }

private:
    const uint8_t *m_pData;
    LONGLONG m_nSize;
    ULONG m_nReads = 0;
    ULONG m_nReadsPastEnd = 0;
};
