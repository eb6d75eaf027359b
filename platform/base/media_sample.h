// CMediaSample: one buffer of an allocator with the sample's properties
// (times, media times, flags, actual length, attached media type).
//
// The allocator owns its samples. A sample handed out by GetBuffer has one
// reference; when the last one is released the sample goes back to its
// allocator through IMemAllocator::ReleaseBuffer instead of being deleted.
// A sample made without an allocator deletes itself at the last release.
#pragma once

#include "platform/sdk.h"

class CMediaSample : public IMediaSample {
public:
    // The buffer belongs to the caller (the allocator) and outlives the sample.
    CMediaSample(IMemAllocator *allocator, BYTE *buffer, LONG length);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample &) = delete;
    CMediaSample &operator=(const CMediaSample &) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE **buffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override;
    STDMETHODIMP SetTime(REFERENCE_TIME *start, REFERENCE_TIME *end) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL syncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **mt) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG *start, LONGLONG *end) override;
    STDMETHODIMP SetMediaTime(LONGLONG *start, LONGLONG *end) override;

    // Back to the state of a fresh buffer: no times, flags or media type, the
    // actual length the whole buffer. The allocator calls it when the sample
    // comes back.
    void ResetProperties();

protected:
    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_StopValid = 0x100,
    };

    void SetFlag(DWORD flag, BOOL on) { m_dwFlags = on ? (m_dwFlags | flag) : (m_dwFlags & ~flag); }

    IMemAllocator *m_pAllocator;  // not referenced: the allocator owns the sample
    BYTE *m_pBuffer;
    LONG m_cbBuffer;
    LONG m_lActual;
    DWORD m_dwFlags = 0;
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE *m_pMediaType = nullptr;
    volatile LONG m_cRef = 0;

    friend class CMemAllocator;
    // Set by the allocator (under its lock) while the sample is handed out.
    bool m_bOutstanding = false;
};
