// The Sample Grabber's callback in the test graphs: keeps the bytes of every
// media sample the grabber passes on, split into segments at each sample
// marked as a discontinuity (the filter marks the first sample after every
// start and every seek), with each sample's time stamps.
#pragma once

#include "platform/sdk.h"
#include "platform/base/crit_sec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CSampleCollector : public ISampleGrabberCB {
public:
    struct Segment {
        std::vector<uint8_t> bytes;
        // Start and stop time of each sample (-1 when the sample had none).
        std::vector<REFERENCE_TIME> starts;
        std::vector<REFERENCE_TIME> stops;
    };

    CSampleCollector();
    virtual ~CSampleCollector();
    CSampleCollector(const CSampleCollector &) = delete;
    CSampleCollector &operator=(const CSampleCollector &) = delete;

    // IUnknown. The object lives on the test's stack; the count only tells
    // whether the grabber still holds it.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SampleCB(double sampleTime, IMediaSample *sample) override;
    // Not asked for (the grabber is set to call SampleCB).
    STDMETHODIMP BufferCB(double sampleTime, BYTE *buffer, LONG length) override;

    // A copy of what arrived so far.
    std::vector<Segment> Segments();
    // Every byte of every segment, in order.
    std::vector<uint8_t> AllBytes();
    size_t TotalBytes();
    // Samples that reached SampleCB with no buffer or a failing call.
    int BadSamples();
    // Waits until at least `bytes` bytes arrived; false at the timeout.
    bool WaitForBytes(size_t bytes, DWORD timeoutMs);
    void Clear();
    LONG References() const { return m_nReferences; }

    // Paces the stream so that a test can act while it runs: once `bytes`
    // bytes have arrived, SampleCB keeps the sample that reached the mark
    // until ReleaseHold, or at most `timeoutMs` (an action that itself waits
    // for the stream to move, such as Stop, then goes ahead after it).
    void HoldAfter(size_t bytes, DWORD timeoutMs);
    // Waits until a sample is being kept; false at the timeout.
    bool WaitUntilHeld(DWORD timeoutMs);
    // Lets the kept sample go and ends the holding.
    void ReleaseHold();

private:
    CCritSec m_csData;
    HANDLE m_evArrived;
    HANDLE m_evHeld;
    HANDLE m_evRelease;
    size_t m_nHoldAfter = SIZE_MAX;
    DWORD m_nHoldTimeoutMs = 0;
    std::vector<Segment> m_Segments;
    size_t m_nTotalBytes = 0;
    int m_nBadSamples = 0;
    volatile LONG m_nReferences = 0;
};
