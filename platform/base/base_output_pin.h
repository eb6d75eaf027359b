// CBaseOutputPin: an output pin that delivers media samples to a connected
// IMemInputPin. On connection it agrees on an allocator: the input pin's
// own, else a new CMemAllocator, sized by DecideBufferSize. Active and
// Inactive commit and decommit it. The Deliver* calls go to the connected
// pin; an output pin takes no flush or end of stream itself.
#pragma once

#include "platform/base/base_pin.h"
#include "platform/sdk.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // The peer must be an input pin with IMemInputPin.
    HRESULT CheckConnect(IPin *pin) override;
    // Agrees on the allocator.
    HRESULT CompleteConnect(IPin *receivePin) override;
    // Decommits and releases the allocator, releases the input pin.
    HRESULT BreakConnect() override;

    // Sets the allocator's properties from the input pin's requirements
    // (request, which may have zero fields).
    virtual HRESULT DecideBufferSize(IMemAllocator *allocator, ALLOCATOR_PROPERTIES *request) = 0;
    // Takes the input pin's allocator if it fits, else one of our own.
    virtual HRESULT DecideAllocator(IMemInputPin *pin, IMemAllocator **allocator);
    // Our own allocator: a new CMemAllocator.
    virtual HRESULT InitAllocator(IMemAllocator **allocator);

    // A sample from the allocator; VFW_E_NO_ALLOCATOR without one.
    virtual HRESULT GetDeliveryBuffer(IMediaSample **sample, REFERENCE_TIME *start, REFERENCE_TIME *stop, DWORD flags);
    // Hands a sample to the connected input pin.
    virtual HRESULT Deliver(IMediaSample *sample);

    // Commit and decommit the allocator; VFW_E_NO_ALLOCATOR without one.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Downstream calls on the connected pin; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // An output pin receives no stream calls: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    IMemAllocator *m_pAllocator = nullptr;  // referenced
    IMemInputPin *m_pInputPin = nullptr;    // the peer's face, referenced
};
