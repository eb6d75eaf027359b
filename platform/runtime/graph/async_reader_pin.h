// CAsyncReaderPin: the output pin of the runtime's source filter. It offers
// one media type (MEDIATYPE_Stream, subtype GUID_NULL unless set otherwise)
// and answers IAsyncReader over the filter's CSourceData, so that a pulling
// input pin (a splitter's) can read the bytes.
//
// Requests are read at once, in the caller's thread, and queued in order
// for WaitForNext. Sample times carry byte positions times 10,000,000. The
// reader keeps no reference on requested samples: the caller owns them and
// gets each one back from WaitForNext. A flush aborts what is queued: during
// it WaitForNext hands back queued samples and then fails at once, both with
// VFW_E_WRONG_STATE, and Request is refused. IPin's BeginFlush and EndFlush
// are the same methods (one override serves both faces), as an output pin
// receives no flush of its own.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/base/base_pin.h"
#include "platform/base/media_type.h"
#include "platform/runtime/graph/source_data.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CAsyncReaderPin final : public CBasePin, public IAsyncReader {
public:
    CAsyncReaderPin(CBaseFilter *filter, CCritSec *lock, CSourceData *data, HRESULT *phr);
    ~CAsyncReaderPin() override;

    DECLARE_IUNKNOWN
    // IAsyncReader, then the base pin's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // The offered type (under the filter lock, while unconnected).
    HRESULT SetOfferedType(const AM_MEDIA_TYPE *mt);
    HRESULT CopyOfferedType(AM_MEDIA_TYPE *mt);

    // CBasePin: the offered type is the only one; another subtype is taken
    // when the offered one is GUID_NULL.
    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int position, CMediaType *pmt) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP EndOfStream() override;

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

private:
    struct Completed {
        IMediaSample *sample;  // the caller's
        DWORD_PTR user;
        HRESULT result;
    };

    // The byte range a sample's times ask for, checked against its buffer
    // and the agreed alignment.
    HRESULT SampleRange(IMediaSample *sample, LONGLONG *position, LONG *length, BYTE **buffer);
    // Reads the range into the sample and sets its length (and its stop time
    // when fewer bytes came).
    HRESULT ReadIntoSample(IMediaSample *sample, LONGLONG position, LONG length, BYTE *buffer, TlReadKind kind);

    CSourceData *m_pData;
    CMediaType m_mtOffered;

    std::mutex m_requestLock;
    std::condition_variable m_requestCond;
    std::deque<Completed> m_Completed;
    bool m_bFlushing = false;
    LONG m_lAlign = 1;
};

#pragma GCC visibility pop
