/*
 * Keeps the properties of one buffer, with bits in m_dwFlags telling which of the stored times and
 * media type count. Getters test the bit before they hand out the value, and setters change value
 * and bit together. The last Release sends the sample back to its allocator, or deletes it when
 * there is none. The buffer memory is not freed here, whereas the attached media type is the
 * sample's own copy.
 */
#include "platform/base/media_sample.h"

#include "platform/base/media_type.h"

// The reference count starts at 0, so whoever hands out the sample must add the first reference.
// The whole buffer counts as data until SetActualDataLength says otherwise.
CMediaSample::CMediaSample(IMemAllocator *allocator, BYTE *buffer, LONG length)
    : m_pAllocator(allocator), m_pBuffer(buffer), m_cbBuffer(length), m_lActual(length)
{
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IUnknown) {
        *ppv = static_cast<IMediaSample *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CMediaSample::Release()
{
    LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0)
        return static_cast<ULONG>(count);
    // The allocator may free this sample inside ReleaseBuffer: touch nothing after it.
    IMemAllocator *allocator = m_pAllocator;
    // The count is already 0 here, so the allocator receives a sample without references.
    if (allocator)
        allocator->ReleaseBuffer(this);
    else
        delete this;
    return 0;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE **buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end)
{
    if (!start || !end)
        return E_POINTER;
    if (!(m_dwFlags & Sample_TimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_Start;
    // A start of 1000 without a stop gives an end of 1001. VFW_S_NO_STOP_TIME is a success code,
    // so a caller testing only SUCCEEDED cannot tell that the stop is made up.
    if (!(m_dwFlags & Sample_StopValid)) {
        // Only a start time: the stop reported is one unit later.
        *end = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end)
{
    // A null start clears both times, whatever the end pointer holds.
    if (!start) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *start;
    m_dwFlags |= Sample_TimeValid;
    if (end) {
        m_End = *end;
        m_dwFlags |= Sample_StopValid;
    } else {
        // Drops the stop of an earlier call, which would otherwise be paired with the new start.
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL syncPoint)
{
    SetFlag(Sample_SyncPoint, syncPoint);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL preroll)
{
    SetFlag(Sample_Preroll, preroll);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length)
{
    if (length < 0)
        return E_INVALIDARG;
    // Both limits are allowed: a buffer of 4096 bytes takes lengths from 0 to 4096. A refused
    // length leaves the old one in place.
    if (length > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = length;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE **mt)
{
    if (!mt)
        return E_POINTER;
    *mt = nullptr;
    // S_FALSE with a null pointer means no type is attached. Otherwise the caller gets a copy of
    // its own and must free it.
    if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType)
        return S_FALSE;
    *mt = CreateMediaType(m_pMediaType);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE *mt)
{
    // The old type goes first, so a failed copy leaves the sample with no type and the flag clear,
    // not with the old type.
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    m_dwFlags &= ~Sample_TypeChanged;
    if (!mt)
        return S_OK;
    m_pMediaType = CreateMediaType(mt);
    if (!m_pMediaType)
        return E_OUTOFMEMORY;
    // Set only once the copy exists, so the flag implies a non-null pointer.
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL discontinuity)
{
    SetFlag(Sample_Discontinuity, discontinuity);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG *start, LONGLONG *end)
{
    if (!start || !end)
        return E_POINTER;
    if (!(m_dwFlags & Sample_MediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_MediaStart;
    *end = m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG *start, LONGLONG *end)
{
    if (!start) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    // Media times come in pairs.
    if (!end)
        return E_POINTER;
    // Reached only with both pointers present, so a refused call leaves the earlier pair and its
    // flag unchanged.
    m_MediaStart = *start;
    m_MediaEnd = *end;
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

void CMediaSample::ResetProperties()
{
    // Clearing the flags is what makes the times invalid. The reference count and m_bOutstanding
    // are left alone.
    m_dwFlags = 0;
    m_Start = m_End = 0;
    m_MediaStart = m_MediaEnd = 0;
    m_lActual = m_cbBuffer;
    DeleteMediaType(m_pMediaType);
    // Must be nulled, as the destructor and the next SetMediaType pass this pointer to
    // DeleteMediaType again.
    m_pMediaType = nullptr;
}
