// CAsyncFileReader: the byte source the splitter filter opens itself in its
// file-source mode. It offers the synchronous part of IAsyncReader over a
// CMultiFiles (Length and SyncRead; everything asynchronous is E_NOTIMPL),
// and the framework's ISyncReader and IFileHandle. Created without an outer
// object; the creator takes the first reference.
//
// No position is kept between reads: every SyncRead seeks first. No lock: one
// thread reads at a time (the one building the outputs, then the worker).
//
// The byte source reports every failure by its return value and raises
// nothing, so a failed read is simply E_FAIL and m_nLastOsError stays 0: there
// is no raised system failure to record and recover from by reopening.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "platform/base/unknown.h"
#include "platform/sdk.h"
#include "source/file_part.h"
#include "source/multi_files.h"
#include "tessaline/splitter_interfaces.h"

class CAsyncFileReader : public CUnknown,
                         public CMultiFiles,
                         public IAsyncReader,
                         public ISyncReader,
                         public IFileHandle {
public:
    // *phr is S_OK when the file (or every part) opened, else E_FAIL.
    CAsyncFileReader(LPCWSTR path, HRESULT *phr);
    CAsyncFileReader(const std::list<FilePart> &parts, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IAsyncReader
    STDMETHODIMP RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                  IMemAllocator **actual) override;
    STDMETHODIMP Request(IMediaSample *sample, DWORD_PTR user) override;
    STDMETHODIMP WaitForNext(DWORD milliseconds, IMediaSample **sample, DWORD_PTR *user) override;
    STDMETHODIMP SyncReadAligned(IMediaSample *sample) override;
    STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    STDMETHODIMP Length(LONGLONG *total, LONGLONG *available) override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // ISyncReader
    STDMETHODIMP_(void) SetCancelEvent(HANDLE event) override;
    STDMETHODIMP_(BOOL) HasOsError() override;
    STDMETHODIMP_(void) ClearOsError() override;
    STDMETHODIMP_(void) SetTimeOffsetTarget(REFERENCE_TIME *target) override;

    // IFileHandle
    STDMETHODIMP_(HANDLE) GetHandle() override;
    STDMETHODIMP_(LPCWSTR) GetCurrentFileName() override;

protected:
    // The length when opened (all ones until then); Length reports it.
    ULONGLONG m_llLengthAtOpen = ~0ULL;
    HANDLE m_hCancelEvent = nullptr;  // the owner's, never closed here
    LONG m_nLastOsError = 0;

private:
    // Where SyncRead reads before it copies a whole read to the caller;
    // grows to the largest read asked for.
    std::vector<BYTE> m_ReadSpace;

    void Opened(bool ok, HRESULT *phr);
};
