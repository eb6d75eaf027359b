// CAsyncFileReader: construction, the interface table and the reads.
#include "source/async_file_reader.h"

#include <cstring>
#include <new>

CAsyncFileReader::CAsyncFileReader(LPCWSTR path, HRESULT *phr) : CUnknown(L"CAsyncFileReader", nullptr)
{
    Opened(Open(path), phr);
}

CAsyncFileReader::CAsyncFileReader(const std::list<FilePart> &parts, HRESULT *phr)
    : CUnknown(L"CAsyncFileReader", nullptr)
{
    Opened(OpenParts(parts), phr);
}

// Shared end of both constructors, which cannot return a result themselves. On failure
// m_llLengthAtOpen keeps its all-ones start value, so the creator has to check *phr before using
// the reader.
void CAsyncFileReader::Opened(bool ok, HRESULT *phr)
{
    if (ok)
        m_llLengthAtOpen = GetLength();
    if (phr)
        *phr = ok ? S_OK : E_FAIL;
}

// Each cast picks the base subobject whose method table belongs to the requested interface;
// passing plain this would not select one. Identifiers not matched here go on to CUnknown.
STDMETHODIMP CAsyncFileReader::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader *>(this), ppv);
    if (riid == IID_ISyncReader)
        return GetInterface(static_cast<ISyncReader *>(this), ppv);
    if (riid == IID_IFileHandle)
        return GetInterface(static_cast<IFileHandle *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAsyncFileReader::RequestAllocator(IMemAllocator *, ALLOCATOR_PROPERTIES *, IMemAllocator **)
{
    return E_NOTIMPL;
}

STDMETHODIMP CAsyncFileReader::Request(IMediaSample *, DWORD_PTR) { return E_NOTIMPL; }

STDMETHODIMP CAsyncFileReader::WaitForNext(DWORD, IMediaSample **, DWORD_PTR *) { return E_NOTIMPL; }

STDMETHODIMP CAsyncFileReader::SyncReadAligned(IMediaSample *) { return E_NOTIMPL; }

STDMETHODIMP CAsyncFileReader::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    // A negative count reads nothing rather than a huge unsigned one.
    if (length < 0)
        return E_FAIL;
    const ULONGLONG start = static_cast<ULONGLONG>(position);
    const ULONGLONG count = static_cast<ULONGLONG>(length);
    // Against the length now, which for one growing file exceeds the length at open.
    if (start + count > GetLength())
        return E_FAIL;
    if (Seek(position, FILE_BEGIN) != start)
        return E_FAIL;
    // Read into a space of our own, so that a read that falls short (a part
    // shrunk or removed since it was opened, a read error) leaves the
    // caller's buffer as it was.
    try {
        if (m_ReadSpace.size() < count)
            m_ReadSpace.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    if (Read(m_ReadSpace.data(), static_cast<UINT>(length)) != static_cast<UINT>(length))
        return E_FAIL;
    if (length > 0)
        std::memcpy(buffer, m_ReadSpace.data(), static_cast<size_t>(length));
    return S_OK;
}

// Either pointer may be null. Both results are the length at open, so for a file that has grown
// since, SyncRead accepts positions beyond what is reported here.
STDMETHODIMP CAsyncFileReader::Length(LONGLONG *total, LONGLONG *available)
{
    if (total)
        *total = static_cast<LONGLONG>(m_llLengthAtOpen);
    if (available)
        *available = static_cast<LONGLONG>(m_llLengthAtOpen);
    return S_OK;
}

STDMETHODIMP CAsyncFileReader::BeginFlush() { return E_NOTIMPL; }

STDMETHODIMP CAsyncFileReader::EndFlush() { return E_NOTIMPL; }

STDMETHODIMP_(void) CAsyncFileReader::SetCancelEvent(HANDLE event) { m_hCancelEvent = event; }

STDMETHODIMP_(BOOL) CAsyncFileReader::HasOsError() { return m_nLastOsError != 0; }

STDMETHODIMP_(void) CAsyncFileReader::ClearOsError() { m_nLastOsError = 0; }

// Keeps the pointer, not the value behind it.
STDMETHODIMP_(void) CAsyncFileReader::SetTimeOffsetTarget(REFERENCE_TIME *target) { m_pTimeOffsetOut = target; }

STDMETHODIMP_(HANDLE) CAsyncFileReader::GetHandle() { return m_hPart; }

// The returned pointer refers to a string held in m_PartNames, so the caller must not free it or
// use it once that list changes or the reader is gone.
STDMETHODIMP_(LPCWSTR) CAsyncFileReader::GetCurrentFileName()
{
    // A negative index means no part is open, so it must be tested before the cast to size_t makes
    // it a huge subscript.
    if (m_nPart >= 0)
        return m_PartNames[static_cast<size_t>(m_nPart)].c_str();
    // No part open: the first part's name, or an empty name after Close.
    return m_PartNames.empty() ? L"" : m_PartNames.front().c_str();
}
