// CBasePin: the base of a filter's pins, with the connection protocol.
//
// Connecting (the output side's Connect): a fully specified media type is
// tried alone; otherwise the receiver's preferred types and then ours (ours
// first with m_bTryMyTypesFirst) are tried in turn. Each attempt runs
// CheckConnect, CheckMediaType, SetMediaType, the receiver's
// ReceiveConnection and CompleteConnect, and undoes itself through
// BreakConnect when a step fails. The input side's ReceiveConnection runs
// the same checks. Disconnect needs a stopped filter.
//
// A pin has no reference count of its own: AddRef and Release go to its
// filter, which owns the pin object.
//
// Every pin answers IQualityControl: a quality message that reaches it goes
// on to the sink set by SetSink, and is not handled (E_NOTIMPL) without one.
#pragma once

#include <atomic>

#include "platform/base/base_filter.h"
#include "platform/base/crit_sec.h"
#include "platform/base/media_type.h"
#include "platform/base/unknown.h"
#include "platform/sdk.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(LPCWSTR objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *phr, LPCWSTR pinName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin and IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    // Counted on the filter.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin *receivePin, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *dir) override;
    STDMETHODIMP QueryId(LPWSTR *id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **enumTypes) override;
    STDMETHODIMP QueryInternalConnections(IPin **pins, ULONG *count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    // BeginFlush and EndFlush are left to the derived pin.

    // IQualityControl. Notify may come on any thread (a renderer's
    // streaming thread): it hands the message to the sink as this pin's
    // filter's, with the sink's answer. SetSink keeps the sink without a
    // reference (null removes it): the sink outlives its use here.
    STDMETHODIMP Notify(IBaseFilter *self, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl *sink) override;

    // S_OK when the pin takes the type.
    virtual HRESULT CheckMediaType(const CMediaType *pmt) = 0;
    // Stores the connection type.
    virtual HRESULT SetMediaType(const CMediaType *pmt);
    // Whether the pin can connect to this peer at all; the base checks that
    // the peer has the other direction.
    virtual HRESULT CheckConnect(IPin *pin);
    // Undoes CheckConnect and CompleteConnect (on failure and on disconnection).
    virtual HRESULT BreakConnect();
    // The last step of a connection, with m_Connected and m_mt set.
    virtual HRESULT CompleteConnect(IPin *receivePin);
    // The pin's preferred type at a position; VFW_S_NO_MORE_ITEMS past the last.
    virtual HRESULT GetMediaType(int position, CMediaType *pmt);
    // Changes whenever the preferred types change, so that enumerators notice.
    virtual LONG GetMediaTypeVersion();
    void IncrementTypeVersion();

    // State changes carried from the filter (connected pins only).
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    BOOL IsConnected() const { return m_Connected.load() != nullptr; }
    // The peer (no reference added), or null.
    IPin *GetConnected() const { return m_Connected.load(); }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    CMediaType &CurrentMediaType() { return m_mt; }
    LPWSTR Name() const { return m_pName; }
    PIN_DIRECTION Direction() const { return m_dir; }

    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

protected:
    // Output side of the negotiation.
    virtual HRESULT AgreeMediaType(IPin *receivePin, const CMediaType *pmt);
    HRESULT TryMediaTypes(IPin *receivePin, const CMediaType *partial, IEnumMediaTypes *types);
    HRESULT AttemptConnection(IPin *receivePin, const CMediaType *pmt);
    // Releases the peer and forgets the connection type.
    void ClearConnection();

    WCHAR *m_pName = nullptr;  // owned copy of the pin name
    // Referenced. Written under the filter lock, and only while stopped;
    // read without it by streaming threads (an upstream filter that still
    // runs while this one is stopped and disconnected), hence atomic.
    std::atomic<IPin *> m_Connected{nullptr};
    PIN_DIRECTION m_dir;
    CCritSec *m_pLock;  // the filter's lock
    bool m_bTryMyTypesFirst = false;
    // Set by a derived pin after a streaming error, cleared by Inactive.
    std::atomic<bool> m_bRunTimeError{false};
    CBaseFilter *m_pFilter;
    volatile LONG m_TypeVersion = 1;
    CMediaType m_mt;              // the connection type
    REFERENCE_TIME m_tStart = 0;  // the last new segment
    REFERENCE_TIME m_tStop = 0;
    double m_dRate = 1.0;
    std::atomic<IQualityControl *> m_pQSink{nullptr};  // not referenced
};
