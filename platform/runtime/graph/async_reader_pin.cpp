/*
 * Serves reads from the source data along three paths. Request reads before it returns and appends
 * the outcome to a queue that WaitForNext empties from the front; SyncReadAligned uses the same
 * range check and read but returns the outcome directly; SyncRead works without a sample. The
 * filter lock guards the offered type, while m_requestLock guards the queue, the flushing flag and
 * the alignment, and is released before the source is read. RequestAllocator sets the alignment
 * that later sample reads are checked against, and BreakConnect resets it.
 */
#include "platform/runtime/graph/async_reader_pin.h"

#include <chrono>
#include <new>

#include "platform/base/mem_allocator.h"

namespace {

// Byte 4096 travels as time 40,960,000,000. The product must fit 64 bits, which limits positions
// to about 922 billion bytes.
constexpr LONGLONG kUnits = 10000000;  // sample times are byte positions times this
constexpr WCHAR kPinName[] = L"Output";

// Testing for 1 or less first also keeps a granted alignment of zero from becoming a division by
// zero.
bool Aligned(LONGLONG value, LONG align) { return align <= 1 || value % align == 0; }

}  // namespace

CAsyncReaderPin::CAsyncReaderPin(CBaseFilter *filter, CCritSec *lock, CSourceData *data, HRESULT *phr)
    : CBasePin(L"CAsyncReaderPin", filter, lock, phr, kPinName, PINDIR_OUTPUT), m_pData(data)
{
    m_mtOffered.SetType(&MEDIATYPE_Stream);
    m_mtOffered.SetSubtype(&MEDIASUBTYPE_NULL);
}

CAsyncReaderPin::~CAsyncReaderPin() = default;

STDMETHODIMP CAsyncReaderPin::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IAsyncReader)
        return GetInterface(static_cast<IAsyncReader *>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAsyncReaderPin::SetOfferedType(const AM_MEDIA_TYPE *mt)
{
    CAutoLock lock(m_pLock);
    if (IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    // The new type is built in a local, so a failed copy leaves the former offer in place.
    CMediaType type;
    if (mt) {
        const HRESULT hr = type.Set(*mt);
        if (FAILED(hr))
            return hr;
    } else {
        type.SetType(&MEDIATYPE_Stream);
        type.SetSubtype(&MEDIASUBTYPE_NULL);
    }
    m_mtOffered = std::move(type);
    IncrementTypeVersion();
    return S_OK;
}

HRESULT CAsyncReaderPin::CopyOfferedType(AM_MEDIA_TYPE *mt)
{
    CAutoLock lock(m_pLock);
    return CopyMediaType(mt, &m_mtOffered);
}

HRESULT CAsyncReaderPin::CheckMediaType(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (pmt->majortype != m_mtOffered.majortype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_mtOffered.subtype != GUID_NULL && pmt->subtype != m_mtOffered.subtype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAsyncReaderPin::GetMediaType(int position, CMediaType *pmt)
{
    if (position < 0)
        return E_INVALIDARG;
    // The end of the list is a success code, so callers must compare with S_OK rather than test
    // for failure.
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    return pmt->Set(m_mtOffered);
}

HRESULT CAsyncReaderPin::BreakConnect()
{
    {
        // Requests of the old connection are forgotten; their samples are the caller's.
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_Completed.clear();
        // A flush that was never ended, or an alignment agreed with the old peer, must not make
        // the next connection's requests fail.
        m_bFlushing = false;
        m_lAlign = 1;
    }
    return CBasePin::BreakConnect();
}

STDMETHODIMP CAsyncReaderPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CAsyncReaderPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *props,
                                               IMemAllocator **actual)
{
    if (!props || !actual)
        return E_POINTER;
    *actual = nullptr;
    ALLOCATOR_PROPERTIES request = *props;
    // An alignment below 1 has no meaning as a divisor, so it is raised to 1, meaning no
    // constraint.
    if (request.cbAlign < 1)
        request.cbAlign = 1;
    ALLOCATOR_PROPERTIES granted = {};
    if (preferred) {
        // A refusal by the preferred allocator is not an error: control falls through to an
        // allocator made here.
        const HRESULT hr = preferred->SetProperties(&request, &granted);
        if (SUCCEEDED(hr)) {
            // This reference belongs to the caller, who receives the pointer through the output.
            preferred->AddRef();
            *actual = preferred;
            std::lock_guard<std::mutex> lock(m_requestLock);
            m_lAlign = granted.cbAlign;
            return S_OK;
        }
    }
    HRESULT hr = S_OK;
    CUnknown *object = CMemAllocator::CreateInstance(nullptr, &hr);
    if (!object)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    IMemAllocator *allocator = nullptr;
    if (SUCCEEDED(hr))
        hr = object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(&allocator));
    // No interface reference was obtained, so the object is deleted directly. Once the query has
    // succeeded, Release takes the place of delete.
    if (FAILED(hr)) {
        delete object;
        return hr;
    }
    hr = allocator->SetProperties(&request, &granted);
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_lAlign = granted.cbAlign;
    }
    *actual = allocator;
    return S_OK;
}

HRESULT CAsyncReaderPin::SampleRange(IMediaSample *sample, LONGLONG *position, LONG *length, BYTE **buffer)
{
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop)))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    // Times of 40,960,000,000 and 46,080,000,000 give bytes 4096 to 4608, a length of 512.
    const LONGLONG first = start / kUnits;
    const LONGLONG end = stop / kUnits;
    if (first < 0 || end < first)
        return E_INVALIDARG;
    // Keeps the read inside the sample's buffer, and also ensures that the length fits a LONG when
    // it is narrowed below.
    if (end - first > sample->GetSize())
        return E_INVALIDARG;
    LONG align = 1;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        align = m_lAlign;
    }
    // Start and length must both be multiples: with an alignment of 512, 512 bytes at 4096 pass,
    // but 100 bytes at 4096 do not.
    if (!Aligned(first, align) || !Aligned(end - first, align))
        return VFW_E_BADALIGN;
    const HRESULT hr = sample->GetPointer(buffer);
    if (FAILED(hr))
        return hr;
    *position = first;
    *length = static_cast<LONG>(end - first);
    return S_OK;
}

HRESULT CAsyncReaderPin::ReadIntoSample(IMediaSample *sample, LONGLONG position, LONG length, BYTE *buffer,
                                        TlReadKind kind)
{
    LONG delivered = 0;
    const HRESULT hr = m_pData->Read(position, length, buffer, kind, &delivered);
    // Set on failure too, so that the sample does not keep a length from earlier use.
    sample->SetActualDataLength(delivered);
    // If 512 bytes were asked for at 4096 and 100 came, the stop time moves back to byte 4196,
    // that is 41,960,000,000.
    if (delivered != length) {
        REFERENCE_TIME start = position * kUnits;
        REFERENCE_TIME stop = (position + delivered) * kUnits;
        sample->SetTime(&start, &stop);
    }
    return hr;
}

STDMETHODIMP CAsyncReaderPin::Request(IMediaSample *sample, DWORD_PTR user)
{
    if (!sample)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        if (m_bFlushing)
            return VFW_E_WRONG_STATE;
    }
    LONGLONG position = 0;
    LONG length = 0;
    BYTE *buffer = nullptr;
    // A bad range is reported at once and nothing is queued, so the caller must not wait for this
    // sample.
    HRESULT hr = SampleRange(sample, &position, &length, &buffer);
    if (FAILED(hr))
        return hr;
    // A failed read is still queued and Request still returns S_OK; the error comes out of
    // WaitForNext.
    hr = ReadIntoSample(sample, position, length, buffer, TL_READ_REQUEST);
    try {
        std::lock_guard<std::mutex> lock(m_requestLock);
        // A flush that began while the bytes were read aborts the request.
        m_Completed.push_back(Completed{sample, user, m_bFlushing ? VFW_E_WRONG_STATE : hr});
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    m_requestCond.notify_all();
    return S_OK;
}

STDMETHODIMP CAsyncReaderPin::WaitForNext(DWORD milliseconds, IMediaSample **sample, DWORD_PTR *user)
{
    if (!sample || !user)
        return E_POINTER;
    *sample = nullptr;
    *user = 0;
    std::unique_lock<std::mutex> lock(m_requestLock);
    // A flush counts as ready even with an empty queue, otherwise a waiter would sleep through it.
    auto ready = [this] { return !m_Completed.empty() || m_bFlushing; };
    // As a plain number INFINITE would be a timeout of some 49 days, so it gets an untimed wait.
    // Zero milliseconds merely polls.
    if (milliseconds == INFINITE)
        m_requestCond.wait(lock, ready);
    else if (!m_requestCond.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return VFW_E_TIMEOUT;
    // Only a flush can end the wait with nothing queued.
    if (m_Completed.empty())
        return VFW_E_WRONG_STATE;
    const Completed done = m_Completed.front();
    m_Completed.pop_front();
    *sample = done.sample;
    *user = done.user;
    // This is the result of the read, so a failure here can come with a sample that the caller
    // must take back.
    return done.result;
}

STDMETHODIMP CAsyncReaderPin::SyncReadAligned(IMediaSample *sample)
{
    if (!sample)
        return E_POINTER;
    LONGLONG position = 0;
    LONG length = 0;
    BYTE *buffer = nullptr;
    const HRESULT hr = SampleRange(sample, &position, &length, &buffer);
    if (FAILED(hr))
        return hr;
    // Bypasses the queue, so pending requests keep their order and their results.
    return ReadIntoSample(sample, position, length, buffer, TL_READ_SYNC_ALIGNED);
}

STDMETHODIMP CAsyncReaderPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    // A null buffer is accepted only when no bytes are wanted.
    if (!buffer && length > 0)
        return E_POINTER;
    LONG delivered = 0;
    return m_pData->Read(position, length, buffer, TL_READ_SYNC, &delivered);
}

STDMETHODIMP CAsyncReaderPin::Length(LONGLONG *total, LONGLONG *available) { return m_pData->Length(total, available); }

STDMETHODIMP CAsyncReaderPin::BeginFlush()
{
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        m_bFlushing = true;
        // Entries are marked rather than removed, so that every queued sample still returns to its
        // owner, even one whose read succeeded.
        for (Completed &c : m_Completed)
            c.result = VFW_E_WRONG_STATE;
    }
    m_requestCond.notify_all();
    return S_OK;
}

STDMETHODIMP CAsyncReaderPin::EndFlush()
{
    // Samples not yet collected keep their aborted result. No waiter is woken, since clearing the
    // flag cannot make one ready.
    std::lock_guard<std::mutex> lock(m_requestLock);
    m_bFlushing = false;
    return S_OK;
}
