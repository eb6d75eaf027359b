/*
 * Records the samples that a streaming thread delivers through SampleCB while a test thread waits
 * for them, reads copies or holds the stream. One lock guards the segments, the counters and the
 * hold settings; three events carry the signals between the threads. For a hold, the test calls
 * HoldAfter, then WaitUntilHeld, acts, and calls ReleaseHold.
 */
#include "tests/windows/sample_collector.h"

// The arrival event resets itself after waking a waiter. The held and release events stay set
// until HoldAfter resets them, so a signal given before the other thread waits is not lost.
CSampleCollector::CSampleCollector()
    : m_evArrived(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_evHeld(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_evRelease(CreateEventW(nullptr, TRUE, FALSE, nullptr))
{
}

CSampleCollector::~CSampleCollector()
{
    for (HANDLE handle : {m_evArrived, m_evHeld, m_evRelease}) {
        if (handle)
            CloseHandle(handle);
    }
}

STDMETHODIMP CSampleCollector::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CSampleCollector::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_nReferences)); }

STDMETHODIMP_(ULONG) CSampleCollector::Release() { return static_cast<ULONG>(InterlockedDecrement(&m_nReferences)); }

STDMETHODIMP CSampleCollector::SampleCB(double sampleTime, IMediaSample *sample)
{
    (void)sampleTime;
    BYTE *data = nullptr;
    const LONG length = sample ? sample->GetActualDataLength() : -1;
    if (!sample || FAILED(sample->GetPointer(&data)) || !data || length < 0) {
        CAutoLock lock(&m_csData);
        ++m_nBadSamples;
        return S_OK;
    }
    REFERENCE_TIME start = -1;
    REFERENCE_TIME stop = -1;
    if (FAILED(sample->GetTime(&start, &stop))) {
        start = -1;
        stop = -1;
    }
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    bool hold = false;
    DWORD holdTimeout = 0;
    {
        CAutoLock lock(&m_csData);
        // The first sample opens a segment even when it is not marked, since back() needs one to
        // exist.
        if (discontinuity || m_Segments.empty())
            m_Segments.emplace_back();
        Segment &segment = m_Segments.back();
        segment.bytes.insert(segment.bytes.end(), data, data + length);
        segment.starts.push_back(start);
        segment.stops.push_back(stop);
        m_nTotalBytes += static_cast<size_t>(length);
        // The mark can fall inside a sample: with a mark of 100 and samples of 60 bytes, the
        // second is held at 120, its bytes already stored.
        if (m_nTotalBytes >= m_nHoldAfter) {
            // Only the sample that reaches the mark is kept.
            m_nHoldAfter = SIZE_MAX;
            hold = true;
            holdTimeout = m_nHoldTimeoutMs;
        }
    }
    SetEvent(m_evArrived);
    if (hold) {
        SetEvent(m_evHeld);
        // Waits outside the lock, so the test can read the collected data during the hold. The
        // stream goes on after a release and after a timeout alike.
        WaitForSingleObject(m_evRelease, holdTimeout);
    }
    return S_OK;
}

STDMETHODIMP CSampleCollector::BufferCB(double sampleTime, BYTE *buffer, LONG length)
{
    (void)sampleTime;
    (void)buffer;
    (void)length;
    return E_NOTIMPL;
}

std::vector<CSampleCollector::Segment> CSampleCollector::Segments()
{
    CAutoLock lock(&m_csData);
    return m_Segments;
}

std::vector<uint8_t> CSampleCollector::AllBytes()
{
    CAutoLock lock(&m_csData);
    std::vector<uint8_t> all;
    all.reserve(m_nTotalBytes);
    for (const Segment &segment : m_Segments)
        all.insert(all.end(), segment.bytes.begin(), segment.bytes.end());
    return all;
}

size_t CSampleCollector::TotalBytes()
{
    CAutoLock lock(&m_csData);
    return m_nTotalBytes;
}

int CSampleCollector::BadSamples()
{
    CAutoLock lock(&m_csData);
    return m_nBadSamples;
}

bool CSampleCollector::WaitForBytes(size_t bytes, DWORD timeoutMs)
{
    const DWORD begin = GetTickCount();
    for (;;) {
        if (TotalBytes() >= bytes)
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        const DWORD elapsed = GetTickCount() - begin;
        if (elapsed >= timeoutMs)
            return false;
        WaitForSingleObject(m_evArrived, timeoutMs - elapsed);
    }
}

void CSampleCollector::Clear()
{
    CAutoLock lock(&m_csData);
    m_Segments.clear();
    m_nTotalBytes = 0;
    m_nBadSamples = 0;
}

void CSampleCollector::HoldAfter(size_t bytes, DWORD timeoutMs)
{
    CAutoLock lock(&m_csData);
    ResetEvent(m_evHeld);
    ResetEvent(m_evRelease);
    m_nHoldAfter = bytes;
    m_nHoldTimeoutMs = timeoutMs;
}

bool CSampleCollector::WaitUntilHeld(DWORD timeoutMs)
{
    return WaitForSingleObject(m_evHeld, timeoutMs) == WAIT_OBJECT_0;
}

void CSampleCollector::ReleaseHold()
{
    {
        CAutoLock lock(&m_csData);
        // Disarming before the signal keeps a later sample from starting a new hold.
        m_nHoldAfter = SIZE_MAX;
    }
    SetEvent(m_evRelease);
}
