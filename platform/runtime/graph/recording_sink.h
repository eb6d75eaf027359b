// CRecordingSink: the runtime's recording sink (CLSID_TlRecordingSink), a
// renderer with one input pin, "In". It logs every sample, new segment,
// flush and end of stream in arrival order, sends EC_COMPLETE to the graph
// at the end of the stream when running (or when run at the end of the
// stream), and forwards IMediaSeeking to the upstream pin it is connected to.
//
// Locks: the filter lock (state, connection); the receive lock, held by the
// streaming thread through a Receive or an end of stream, so that EndFlush
// returns only after a sample in progress is dropped; the log lock for the
// log, the counters and the options. Order: receive lock, then log lock.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/base_filter.h"
#include "platform/base/base_input_pin.h"
#include "platform/base/crit_sec.h"
#include "platform/base/media_type.h"
#include "tessaline/platform/runtime_classes.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CRecordingSink;

class CRecordingSinkPin final : public CBaseInputPin {
public:
    CRecordingSinkPin(CRecordingSink *sink, CCritSec *lock, HRESULT *phr);

    HRESULT CheckMediaType(const CMediaType *pmt) override;
    HRESULT GetMediaType(int position, CMediaType *pmt) override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    const SampleProperties &Properties() const { return m_SampleProps; }

private:
    CRecordingSink *m_pSink;
};

class CRecordingSink final : public CBaseFilter, public ITlRecordingSink, public IMediaSeeking {
public:
    static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    int GetPinCount() override { return 1; }
    CBasePin *GetPin(int n) override;

    // Reports a pending end of stream to the graph once running.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // ITlRecordingSink
    STDMETHODIMP SetAcceptedType(const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP SetSampleDelay(DWORD milliseconds) override;
    STDMETHODIMP SetSampleCallback(TlSinkSampleCallback callback, void *context) override;
    STDMETHODIMP SetStoreBytes(BOOL store) override;
    STDMETHODIMP SetLogSamples(BOOL log) override;
    STDMETHODIMP SetFailAfter(ULONG samples, HRESULT hr) override;
    STDMETHODIMP GetLog(std::vector<TlSinkEvent> *log) override;
    STDMETHODIMP GetBytes(std::vector<BYTE> *bytes) override;
    STDMETHODIMP GetCounters(TlSinkCounters *counters) override;
    STDMETHODIMP ClearLog() override;
    STDMETHODIMP WaitForEndOfStream(DWORD milliseconds) override;
    STDMETHODIMP WaitForSamples(ULONG count, DWORD milliseconds) override;

    // IMediaSeeking: each method goes to the connected upstream pin's
    // IMediaSeeking; VFW_E_NOT_CONNECTED without a connection, E_NOTIMPL when
    // the upstream pin does not seek.
    STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *format) override;
    STDMETHODIMP QueryPreferredFormat(GUID *format) override;
    STDMETHODIMP GetTimeFormat(GUID *format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override;
    STDMETHODIMP SetTimeFormat(const GUID *format) override;
    STDMETHODIMP GetDuration(LONGLONG *duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                   const GUID *sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override;

private:
    friend class CRecordingSinkPin;

    CRecordingSink(LPUNKNOWN outer, HRESULT *phr);
    ~CRecordingSink() override;

    // From the pin.
    HRESULT CheckAccepted(const CMediaType *pmt);
    HRESULT GetAccepted(int position, CMediaType *pmt);
    HRESULT OnReceive(IMediaSample *sample);
    HRESULT OnEndOfStream();
    void OnBeginFlush();
    void OnEndFlushing();
    void OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    void OnActive(bool active);
    void CountRejected();

    void SendComplete();
    template <class Call>
    HRESULT ForwardSeeking(Call call);

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    std::unique_ptr<CRecordingSinkPin> m_pPin;

    std::mutex m_logLock;
    std::condition_variable m_logCond;
    std::vector<TlSinkEvent> m_Log;
    TlSinkCounters m_Counters;
    bool m_bActive = false;
    bool m_bFlushing = false;
    bool m_bAtEndOfStream = false;
    bool m_bCompleteSent = false;

    // Options, under the log lock.
    bool m_bHasAcceptedType = false;
    CMediaType m_mtAccepted;
    DWORD m_dwDelay = 0;
    TlSinkSampleCallback m_pfnCallback = nullptr;
    void *m_pCallbackContext = nullptr;
    bool m_bStoreBytes = true;
    bool m_bLogSamples = true;
    ULONG m_nFailAfter = 0;
    HRESULT m_hrFail = S_OK;
};

#pragma GCC visibility pop
