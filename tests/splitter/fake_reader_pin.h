// A stand-in upstream output pin for the splitter's input pin: it answers
// IPin (only what a receiving pin asks of its connector), IAsyncReader over a
// byte buffer, and, as configured, ISyncReader (recording the cancel event it
// is handed) and IFileHandle (naming a file). Tests connect it with the input
// pin's ReceiveConnection and watch its reference count.
#pragma once

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sdk.h"
#include "tessaline/splitter_interfaces.h"

// One set of IUnknown methods overrides those of all four bases, so a reference taken through any
// interface lands in the same count. Only SyncRead and Length serve data; the allocator and
// queued-request methods refuse.
class CFakeReaderPin final : public IPin, public IAsyncReader, public ISyncReader, public IFileHandle {
public:
    // A null file name turns IFileHandle off; the name is then stored as an empty string because a
    // wstring cannot be built from null.
    CFakeReaderPin(std::vector<BYTE> bytes, bool syncReader, const wchar_t *fileName = nullptr)
        : m_Bytes(std::move(bytes)), m_bSyncReader(syncReader), m_bFileHandle(fileName != nullptr),
          m_FileName(fileName ? fileName : L"")
    {
    }

    // Test-owned: the object lives on the test's stack; the count only shows
    // who holds references.
    LONG References() const { return m_cRef.load(); }
    // Null both before the first call and after a call that passed null; CancelEventCalls tells
    // the two apart.
    HANDLE CancelEvent() const { return m_hCancel.load(); }
    int CancelEventCalls() const { return m_nCancelCalls.load(); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // IUnknown is reachable through four bases, so the cast names IPin's. COM identity needs
        // the same pointer for each IUnknown query.
        if (riid == IID_IUnknown || riid == IID_IPin)
            *ppv = static_cast<IPin *>(this);
        else if (riid == IID_IAsyncReader)
            *ppv = static_cast<IAsyncReader *>(this);
        else if (riid == IID_ISyncReader && m_bSyncReader)
            *ppv = static_cast<ISyncReader *>(this);
        else if (riid == IID_IFileHandle && m_bFileHandle)
            *ppv = static_cast<IFileHandle *>(this);
        else
            return E_NOINTERFACE;
        // Reached only when an interface was found, so a refused query leaves the count unchanged.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    // Reaching 0 destroys nothing. The count starts at 0, so it holds only references taken by
    // others, and balanced use brings it back to 0.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }

    // IPin
    STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect() override { return S_OK; }
    // No peer is ever stored, so this answers "not connected" even after the input pin has
    // accepted the connection.
    STDMETHODIMP ConnectedTo(IPin **pin) override
    {
        if (pin)
            *pin = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *) override { return VFW_E_NOT_CONNECTED; }
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override
    {
        if (!info)
            return E_POINTER;
        // A caller of QueryPinInfo must release a non-null filter; with null there is nothing to
        // release.
        info->pFilter = nullptr;
        info->dir = PINDIR_OUTPUT;
        info->achName[0] = 0;
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION *direction) override
    {
        if (!direction)
            return E_POINTER;
        *direction = PINDIR_OUTPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR *) override { return E_NOTIMPL; }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
    // Stream-end and flush calls travel downstream to input pins, so an output pin treats
    // receiving one as an error.
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IAsyncReader (its BeginFlush/EndFlush share the IPin ones' names and answers)
    STDMETHODIMP RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP Request(IMediaSample *, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncReadAligned(IMediaSample *) override { return E_NOTIMPL; }
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override
    {
        // Negative values are refused before the unsigned casts, and the 64-bit unsigned sum
        // cannot wrap. A read must fit whole: with 10 bytes, position 8 length 2 succeeds, while
        // position 8 length 3 fails without copying a partial result.
        if (!buffer || position < 0 || length < 0 ||
            static_cast<ULONGLONG>(position) + static_cast<ULONGLONG>(length) > m_Bytes.size())
            return E_FAIL;
        // An empty vector may have a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (length)
            std::memcpy(buffer, m_Bytes.data() + position, static_cast<size_t>(length));
        return S_OK;
    }
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override
    {
        // Total and available are equal, so the stream looks fully present and a reader has no
        // download to wait for.
        if (!total || !available)
            return E_POINTER;
        *total = *available = static_cast<LONGLONG>(m_Bytes.size());
        return S_OK;
    }

    // ISyncReader
    STDMETHODIMP_(void) SetCancelEvent(HANDLE event) override
    {
        // The handle is stored before the count rises, so a test that sees the new count also sees
        // that handle or a later one. It is neither duplicated nor closed here.
        m_hCancel = event;
        ++m_nCancelCalls;
    }
    STDMETHODIMP_(BOOL) HasOsError() override { return FALSE; }
    STDMETHODIMP_(void) ClearOsError() override {}
    STDMETHODIMP_(void) SetTimeOffsetTarget(REFERENCE_TIME *) override {}

    // IFileHandle
    STDMETHODIMP_(HANDLE) GetHandle() override { return nullptr; }
    // The pointer stays valid for the object's lifetime, since the name is not changed after
    // construction.
    STDMETHODIMP_(LPCWSTR) GetCurrentFileName() override { return m_FileName.c_str(); }

private:
    std::vector<BYTE> m_Bytes;
    const bool m_bSyncReader;
    const bool m_bFileHandle;
    std::wstring m_FileName;
    // These are atomic so a test can read them while another thread calls the pin.
    std::atomic<LONG> m_cRef{0};
    std::atomic<HANDLE> m_hCancel{nullptr};
    std::atomic<int> m_nCancelCalls{0};
};
