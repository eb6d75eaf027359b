// CBaseInputPin: an input pin that receives media samples through
// IMemInputPin. It offers a CMemAllocator when the output pin asks for one,
// keeps the allocator the two pins agree on, checks the streaming state
// before each sample, reads the sample's properties into m_SampleProps and
// takes a media type attached to a sample as the new connection type.
// Flushing drops samples until EndFlush. A derived pin overrides Receive,
// calls this one first and uses the sample when it returns S_OK.
#pragma once

#include <atomic>

#include "platform/base/base_pin.h"
#include "platform/sdk.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(LPCWSTR objectName, CBaseFilter *filter, CCritSec *lock, HRESULT *phr, LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin, then the base pin's interfaces.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator **allocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *props) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, LONG count, LONG *processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // Releases the allocator (decommitted first).
    HRESULT BreakConnect() override;
    // Decommits the allocator; VFW_E_NO_ALLOCATOR without one.
    HRESULT Inactive() override;

    // S_OK when a sample may be taken now; S_FALSE while flushing; else why not.
    virtual HRESULT CheckStreaming();

    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }

    // Flags of SampleProperties::dwSampleFlags (the SDK's AM_SAMPLE_* values).
    enum : DWORD {
        SAMPLE_SPLICEPOINT = 0x01,
        SAMPLE_PREROLL = 0x02,
        SAMPLE_DATADISCONTINUITY = 0x04,
        SAMPLE_TYPECHANGED = 0x08,
        SAMPLE_TIMEVALID = 0x10,
        SAMPLE_STOPVALID = 0x100,
    };
    // The properties of the sample being received.
    struct SampleProperties {
        DWORD dwSampleFlags;
        REFERENCE_TIME tStart;
        REFERENCE_TIME tStop;
        LONG lActual;
        LONG cbBuffer;
        BYTE *pbBuffer;
    };

protected:
    IMemAllocator *m_pAllocator = nullptr;  // referenced
    BOOL m_bReadOnly = FALSE;
    // Written by the graph's thread, read by the streaming thread.
    std::atomic<bool> m_bFlushing{false};
    SampleProperties m_SampleProps = {};
};
