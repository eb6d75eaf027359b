/*
 * Implements a sink filter with one input pin that logs what upstream delivers, counts it, and can
 * delay, inspect or refuse samples on request. The pin runs the base class handling of each
 * streaming call and passes the result to the filter's On... methods, which update the log,
 * counters and state flags under m_logLock and wake waiters through m_logCond. m_csReceive
 * serialises samples and end of stream, while m_csFilter guards state and type changes. m_logLock
 * is taken last and is not held while the sample callback or NotifyEvent runs. Seeking calls go to
 * the connected upstream pin.
 */
#include "platform/runtime/graph/recording_sink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/base/com_ptr.h"

namespace {

constexpr WCHAR kFilterName[] = L"CRecordingSink";
constexpr WCHAR kPinName[] = L"In";

// The argument order matters: GUID_NULL is a wildcard only on the accepted side. An offered
// GUID_NULL does not match a specific accepted GUID.
bool Matches(REFGUID accepted, REFGUID offered) { return accepted == GUID_NULL || accepted == offered; }

// Copies the format block by value, so the record stays valid after the source type is freed.
// Without a format block, out->format is left as it was.
void RecordType(const AM_MEDIA_TYPE &mt, TlSinkMediaType *out)
{
    out->majortype = mt.majortype;
    out->subtype = mt.subtype;
    out->formattype = mt.formattype;
    out->bFixedSizeSamples = mt.bFixedSizeSamples;
    out->bTemporalCompression = mt.bTemporalCompression;
    out->lSampleSize = mt.lSampleSize;
    if (mt.cbFormat && mt.pbFormat)
        out->format.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

// Waits on the condition until the predicate holds or the time runs out.
template <class Pred>
bool WaitFor(std::condition_variable &cond, std::unique_lock<std::mutex> &lock, DWORD milliseconds, Pred pred)
{
    // INFINITE is 0xFFFFFFFF; taken as a number it would be a timeout of 4294967295 ms, about 49.7
    // days.
    if (milliseconds == INFINITE) {
        cond.wait(lock, pred);
        return true;
    }
    return cond.wait_for(lock, std::chrono::milliseconds(milliseconds), pred);
}

}  // namespace

// ---- the pin ----------------------------------------------------------------

CRecordingSinkPin::CRecordingSinkPin(CRecordingSink *sink, CCritSec *lock, HRESULT *phr)
    : CBaseInputPin(L"CRecordingSinkPin", sink, lock, phr, kPinName), m_pSink(sink)
{
}

HRESULT CRecordingSinkPin::CheckMediaType(const CMediaType *pmt) { return m_pSink->CheckAccepted(pmt); }

HRESULT CRecordingSinkPin::GetMediaType(int position, CMediaType *pmt) { return m_pSink->GetAccepted(position, pmt); }

HRESULT CRecordingSinkPin::Active()
{
    // Set before the base class activates the pin, because OnReceive drops samples while m_bActive
    // is false.
    m_pSink->OnActive(true);
    return CBaseInputPin::Active();
}

HRESULT CRecordingSinkPin::Inactive()
{
    // First, so that a Receive waiting out the delay gives up.
    m_pSink->OnActive(false);
    return CBaseInputPin::Inactive();
}

STDMETHODIMP CRecordingSinkPin::Receive(IMediaSample *sample)
{
    // Held for the whole sample, including the delay and the callback, so that samples are logged
    // one at a time and EndOfStream cannot overtake one.
    CAutoLock receiving(&m_pSink->m_csReceive);
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Anything but S_OK means the base class did not take the sample, S_FALSE during a flush
    // included, so success codes are counted as rejected too.
    if (hr != S_OK) {
        m_pSink->CountRejected();
        return hr;
    }
    return m_pSink->OnReceive(sample);
}

STDMETHODIMP CRecordingSinkPin::EndOfStream()
{
    // Waits for a sample in progress, so that the end of stream is logged after it.
    CAutoLock receiving(&m_pSink->m_csReceive);
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    return m_pSink->OnEndOfStream();
}

STDMETHODIMP CRecordingSinkPin::BeginFlush()
{
    // Does not take m_csReceive: a Receive sleeping in its delay holds that lock, and this call is
    // what has to wake it.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    m_pSink->OnBeginFlush();
    return hr;
}

STDMETHODIMP CRecordingSinkPin::EndFlush()
{
    {
        // A sample still being received finishes (and is dropped) first.
        CAutoLock receiving(&m_pSink->m_csReceive);
    }
    // m_bFlushing may be cleared only after the wait above. Cleared earlier, a sample from before
    // the flush would pass the last check in OnReceive and be logged as new data.
    m_pSink->OnEndFlushing();
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CRecordingSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    const HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
    // The segment is logged whatever the base class answered; the caller still gets the base class
    // result.
    m_pSink->OnNewSegment(tStart, tStop, dRate);
    return hr;
}

// ---- the filter -------------------------------------------------------------

CUnknown *CRecordingSink::CreateInstance(LPUNKNOWN outer, HRESULT *phr)
{
    // A failure inside the constructor shows only in *phr, while the returned pointer is still
    // non-null. The caller has to check both.
    auto *sink = new (std::nothrow) CRecordingSink(outer, phr);
    if (!sink && phr)
        *phr = E_OUTOFMEMORY;
    return sink;
}

CRecordingSink::CRecordingSink(LPUNKNOWN outer, HRESULT *phr)
    : CBaseFilter(kFilterName, outer, &m_csFilter, CLSID_TlRecordingSink)
{
    // The filter owns the pin, which keeps the pin's plain m_pSink pointer valid. Both share
    // m_csFilter as their state lock.
    m_pPin.reset(new (std::nothrow) CRecordingSinkPin(this, &m_csFilter, phr));
    if (!m_pPin && phr)
        *phr = E_OUTOFMEMORY;
}

CRecordingSink::~CRecordingSink() = default;

STDMETHODIMP CRecordingSink::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // The casts select the base subobject that belongs to the requested interface; a pointer to
    // the whole object would carry the wrong vtable.
    if (riid == IID_ITlRecordingSink)
        return GetInterface(static_cast<ITlRecordingSink *>(this), ppv);
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Returns a borrowed pointer without adding a reference. Any index other than 0 gives null.
CBasePin *CRecordingSink::GetPin(int n) { return n == 0 ? m_pPin.get() : nullptr; }

STDMETHODIMP CRecordingSink::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(&m_csFilter);
    {
        std::lock_guard<std::mutex> logLock(m_logLock);
        // Each Run may notify completion once more, so the flag is reset before the base class
        // changes the state to running.
        m_bCompleteSent = false;
    }
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr))
        return hr;
    bool send = false;
    {
        std::lock_guard<std::mutex> logLock(m_logLock);
        // Covers a stream that ended while the filter was paused. If OnEndOfStream runs
        // concurrently, whichever side first sets m_bCompleteSent under m_logLock sends the event,
        // and the other skips it.
        send = m_bAtEndOfStream && !m_bCompleteSent;
        if (send)
            m_bCompleteSent = true;
    }
    if (send)
        SendComplete();
    return hr;
}

// Must be called without m_logLock, which it takes itself and which is not recursive. The counter
// rises only when the event was actually accepted.
void CRecordingSink::SendComplete()
{
    if (SUCCEEDED(NotifyEvent(EC_COMPLETE, S_OK, 0))) {
        std::lock_guard<std::mutex> lock(m_logLock);
        ++m_Counters.completeNotified;
    }
}

// With no accepted type set, any type passes. Otherwise GUID_NULL fields act as wildcards: a video
// major type with a GUID_NULL subtype and format type, and no format block, takes every video
// subtype.
HRESULT CRecordingSink::CheckAccepted(const CMediaType *pmt)
{
    if (!pmt)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_logLock);
    if (!m_bHasAcceptedType)
        return S_OK;
    const CMediaType &a = m_mtAccepted;
    if (!Matches(a.majortype, pmt->majortype) || !Matches(a.subtype, pmt->subtype) ||
        !Matches(a.formattype, pmt->formattype))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A format block in the accepted type must match in length and in every byte; without one, the
    // offered block is not looked at.
    if (a.cbFormat &&
        (a.cbFormat != pmt->cbFormat || !pmt->pbFormat || std::memcmp(a.pbFormat, pmt->pbFormat, a.cbFormat) != 0))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CRecordingSink::GetAccepted(int position, CMediaType *pmt)
{
    if (position < 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_logLock);
    // The accepted type is the only one proposed, at position 0. This test precedes the null
    // check, so a null pmt matters only when there is a type to write.
    if (position > 0 || !m_bHasAcceptedType)
        return VFW_S_NO_MORE_ITEMS;
    if (!pmt)
        return E_POINTER;
    return pmt->Set(m_mtAccepted);
}

void CRecordingSink::CountRejected()
{
    std::lock_guard<std::mutex> lock(m_logLock);
    ++m_Counters.rejected;
}

// Called with m_csReceive held, after the base class took the sample. Copies the settings, waits
// out the delay, builds the event, asks the callback, and commits to the log only if no flush or
// stop came in between. Each refusal on the way adds one to the rejected counter.
HRESULT CRecordingSink::OnReceive(IMediaSample *sample)
{
    DWORD delay = 0;
    TlSinkSampleCallback callback = nullptr;
    void *context = nullptr;
    bool store = true;
    bool logged = true;
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        // The limit counts accepted samples. With m_nFailAfter at 3, three samples pass and the
        // fourth gets m_hrFail, as does every later one, because refused samples do not raise the
        // count.
        if (FAILED(m_hrFail) && m_Counters.samples >= m_nFailAfter) {
            ++m_Counters.rejected;
            return m_hrFail;
        }
        // The settings are copied so that the callback can run without m_logLock and may call back
        // into methods such as GetCounters. A change made meanwhile applies from the next sample.
        delay = m_dwDelay;
        callback = m_pfnCallback;
        context = m_pCallbackContext;
        store = m_bStoreBytes;
        logged = m_bLogSamples;
    }
    if (delay) {
        std::unique_lock<std::mutex> lock(m_logLock);
        // True means the wait was cut short. With a delay of 40 ms and a flush after 10 ms,
        // Receive returns S_FALSE at about 10 ms; a stop gives VFW_E_WRONG_STATE instead.
        if (m_logCond.wait_for(lock, std::chrono::milliseconds(delay), [this] { return m_bFlushing || !m_bActive; })) {
            ++m_Counters.rejected;
            return m_bFlushing ? S_FALSE : VFW_E_WRONG_STATE;
        }
    }

    try {
        // The base class filled these properties for this very sample, and m_csReceive keeps the
        // next sample from overwriting them.
        const CBaseInputPin::SampleProperties &props = m_pPin->Properties();
        TlSinkEvent event;
        event.kind = TL_SINK_SAMPLE;
        event.actualLength = props.lActual;
        event.hasStart = (props.dwSampleFlags & CBaseInputPin::SAMPLE_TIMEVALID) != 0;
        event.hasStop = (props.dwSampleFlags & CBaseInputPin::SAMPLE_STOPVALID) != 0;
        // Times count only when their flag is set; otherwise 0 is logged and hasStart or hasStop
        // tells it apart from a real 0.
        event.start = event.hasStart ? props.tStart : 0;
        event.stop = event.hasStop ? props.tStop : 0;
        event.syncPoint = (props.dwSampleFlags & CBaseInputPin::SAMPLE_SPLICEPOINT) != 0;
        event.discontinuity = (props.dwSampleFlags & CBaseInputPin::SAMPLE_DATADISCONTINUITY) != 0;
        event.preroll = (props.dwSampleFlags & CBaseInputPin::SAMPLE_PREROLL) != 0;
        AM_MEDIA_TYPE *attached = nullptr;
        // S_OK means the sample carries a type of its own, allocated for the caller to free;
        // S_FALSE means the type has not changed.
        if (sample->GetMediaType(&attached) == S_OK && attached) {
            event.hasMediaType = true;
            RecordType(*attached, &event.mediaType);
        }
        DeleteMediaType(attached);

        const BYTE *data = props.pbBuffer;
        // The event keeps the raw lActual, but only bytes inside the buffer are read: lActual 5000
        // with cbBuffer 4096 gives 4096, and a negative lActual gives 0.
        const LONG length = data ? std::clamp<LONG>(props.lActual, 0, props.cbBuffer) : 0;
        if (callback) {
            // Runs even when logging is off, and before event.bytes is filled, so the callback
            // must read the payload through data and length. It can also see a sample that the
            // check below then drops.
            const HRESULT hr = callback(context, &event, data, length);
            if (FAILED(hr)) {
                CountRejected();
                return hr;
            }
        }
        if (logged && store && length > 0)
            event.bytes.assign(data, data + length);

        {
            std::lock_guard<std::mutex> lock(m_logLock);
            // A flush or stop that came meanwhile drops the sample.
            if (m_bFlushing || !m_bActive) {
                ++m_Counters.rejected;
                return m_bFlushing ? S_FALSE : VFW_E_WRONG_STATE;
            }
            if (logged)
                m_Log.push_back(std::move(event));
            // Raised only after the log entry is in place, so a failed push_back leaves the sample
            // uncounted. The byte count includes payloads that were not stored.
            ++m_Counters.samples;
            m_Counters.bytes += static_cast<ULONGLONG>(length);
        }
        m_logCond.notify_all();
        return S_OK;
    } catch (const std::bad_alloc &) {
        // Unwinding has already released m_logLock here, so CountRejected can take it.
        CountRejected();
        return E_OUTOFMEMORY;
    }
}

HRESULT CRecordingSink::OnEndOfStream()
{
    bool send = false;
    try {
        std::lock_guard<std::mutex> lock(m_logLock);
        TlSinkEvent event;
        event.kind = TL_SINK_END_OF_STREAM;
        event.duringFlush = m_bFlushing;
        // Logged before any state changes: if memory runs out, the end of stream is neither
        // counted nor remembered, and the caller gets the error.
        m_Log.push_back(std::move(event));
        // An end of stream during a flush is only logged. It belongs to discarded data and must
        // not satisfy WaitForEndOfStream or complete the graph.
        if (!m_bFlushing) {
            ++m_Counters.endOfStreams;
            m_bAtEndOfStream = true;
            // While paused, nothing is sent; Run finds m_bAtEndOfStream set and sends the event
            // then.
            if (m_State == State_Running && !m_bCompleteSent) {
                m_bCompleteSent = true;
                send = true;
            }
        }
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    m_logCond.notify_all();
    if (send)
        SendComplete();
    return S_OK;
}

void CRecordingSink::OnBeginFlush()
{
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_bFlushing = true;
        // The flush discards the end of stream as well, so WaitForEndOfStream waits for a new one.
        m_bAtEndOfStream = false;
        ++m_Counters.beginFlushes;
        try {
            TlSinkEvent event;
            event.kind = TL_SINK_BEGIN_FLUSH;
            m_Log.push_back(std::move(event));
        } catch (const std::bad_alloc &) {
            // The log misses this flush; the counter and the state above stand.
        }
    }
    m_logCond.notify_all();
}

void CRecordingSink::OnEndFlushing()
{
    std::lock_guard<std::mutex> lock(m_logLock);
    m_bFlushing = false;
    ++m_Counters.endFlushes;
    try {
        TlSinkEvent event;
        event.kind = TL_SINK_END_FLUSH;
        m_Log.push_back(std::move(event));
    } catch (const std::bad_alloc &) {
        // The log misses this flush's end; the counter and the state above stand.
    }
}

void CRecordingSink::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    std::lock_guard<std::mutex> lock(m_logLock);
    ++m_Counters.newSegments;
    try {
        TlSinkEvent event;
        event.kind = TL_SINK_NEW_SEGMENT;
        event.segmentStart = start;
        event.segmentStop = stop;
        event.rate = rate;
        m_Log.push_back(std::move(event));
    } catch (const std::bad_alloc &) {
        // The log misses this segment; the counter above stands.
    }
}

void CRecordingSink::OnActive(bool active)
{
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        m_bActive = active;
        if (!active) {
            // Stopping also ends a flush that got no EndFlush, so the next activation does not
            // start out dropping samples.
            m_bFlushing = false;
            m_bAtEndOfStream = false;
        }
    }
    // Wakes a Receive that is waiting out its delay, which then sees m_bActive cleared and gives
    // up.
    m_logCond.notify_all();
}

// ---- ITlRecordingSink -------------------------------------------------------

STDMETHODIMP CRecordingSink::SetAcceptedType(const AM_MEDIA_TYPE *mt)
{
    CAutoLock lock(&m_csFilter);
    if (m_pPin->IsConnected())
        return VFW_E_ALREADY_CONNECTED;
    // Copied before anything is changed, so a failed copy leaves the previous accepted type in
    // force.
    CMediaType type;
    if (mt) {
        const HRESULT hr = type.Set(*mt);
        if (FAILED(hr))
            return hr;
    }
    {
        std::lock_guard<std::mutex> logLock(m_logLock);
        m_bHasAcceptedType = mt != nullptr;
        m_mtAccepted = std::move(type);
    }
    // Makes existing media type enumerators of the pin report that they are out of date, so
    // callers fetch the new type.
    m_pPin->IncrementTypeVersion();
    return S_OK;
}

STDMETHODIMP CRecordingSink::SetSampleDelay(DWORD milliseconds)
{
    std::lock_guard<std::mutex> lock(m_logLock);
    m_dwDelay = milliseconds;
    return S_OK;
}

// A sample in progress may still use the previous callback after this returns, so the old context
// must stay valid until that Receive has ended.
STDMETHODIMP CRecordingSink::SetSampleCallback(TlSinkSampleCallback callback, void *context)
{
    std::lock_guard<std::mutex> lock(m_logLock);
    m_pfnCallback = callback;
    m_pCallbackContext = callback ? context : nullptr;
    return S_OK;
}

// With storing off, samples are still logged and counted, but their events carry no payload and
// GetBytes has nothing to collect from them.
STDMETHODIMP CRecordingSink::SetStoreBytes(BOOL store)
{
    std::lock_guard<std::mutex> lock(m_logLock);
    m_bStoreBytes = store != FALSE;
    return S_OK;
}

// Affects sample events only; flushes, segments and ends of stream are still logged, and samples
// are still counted.
STDMETHODIMP CRecordingSink::SetLogSamples(BOOL log)
{
    std::lock_guard<std::mutex> lock(m_logLock);
    m_bLogSamples = log != FALSE;
    return S_OK;
}

// The limit is compared with all samples accepted since the last ClearLog, not since this call:
// after 5 samples, a limit of 3 refuses the very next one. A success code as hr switches the
// failing off.
STDMETHODIMP CRecordingSink::SetFailAfter(ULONG samples, HRESULT hr)
{
    std::lock_guard<std::mutex> lock(m_logLock);
    m_nFailAfter = samples;
    m_hrFail = FAILED(hr) ? hr : S_OK;
    return S_OK;
}

STDMETHODIMP CRecordingSink::GetLog(std::vector<TlSinkEvent> *log)
{
    if (!log)
        return E_POINTER;
    try {
        std::lock_guard<std::mutex> lock(m_logLock);
        *log = m_Log;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CRecordingSink::GetBytes(std::vector<BYTE> *bytes)
{
    if (!bytes)
        return E_POINTER;
    try {
        std::lock_guard<std::mutex> lock(m_logLock);
        std::vector<BYTE> all;
        // The counter is an upper bound for the stored bytes, as it also counts payloads that were
        // not kept; one reservation is therefore enough.
        all.reserve(static_cast<size_t>(m_Counters.bytes));
        for (const TlSinkEvent &event : m_Log)
            if (event.kind == TL_SINK_SAMPLE)
                all.insert(all.end(), event.bytes.begin(), event.bytes.end());
        // The result is built aside and swapped in at the end, so running out of memory leaves the
        // caller's vector untouched.
        bytes->swap(all);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CRecordingSink::GetCounters(TlSinkCounters *counters)
{
    if (!counters)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_logLock);
    *counters = m_Counters;
    return S_OK;
}

STDMETHODIMP CRecordingSink::ClearLog()
{
    // Declared before the lock so that the old events are freed after the mutex is released and do
    // not hold up streaming.
    std::vector<TlSinkEvent> old;
    std::lock_guard<std::mutex> lock(m_logLock);
    old.swap(m_Log);
    // Also restarts the counts behind SetFailAfter and WaitForSamples. The end-of-stream state
    // stays, so WaitForEndOfStream can still succeed at once.
    m_Counters = TlSinkCounters();
    return S_OK;
}

// Waits for the current state, not for a new event: if the stream has already ended, it returns
// S_OK immediately. A timeout gives E_ABORT.
STDMETHODIMP CRecordingSink::WaitForEndOfStream(DWORD milliseconds)
{
    std::unique_lock<std::mutex> lock(m_logLock);
    return WaitFor(m_logCond, lock, milliseconds, [this] { return m_bAtEndOfStream; }) ? S_OK : E_ABORT;
}

// The count is the total since the last ClearLog, without rejected samples. After 4 accepted
// samples, a count of 4 returns at once, and 6 waits for two more.
STDMETHODIMP CRecordingSink::WaitForSamples(ULONG count, DWORD milliseconds)
{
    std::unique_lock<std::mutex> lock(m_logLock);
    return WaitFor(m_logCond, lock, milliseconds, [&] { return m_Counters.samples >= count; }) ? S_OK : E_ABORT;
}

// ---- IMediaSeeking ------------------------------------------------------------

template <class Call>
HRESULT CRecordingSink::ForwardSeeking(Call call)
{
    CComPtr<IPin> peer;
    if (m_pPin->ConnectedTo(&peer) != S_OK || !peer)
        return VFW_E_NOT_CONNECTED;
    CComPtr<IMediaSeeking> seeking;
    if (FAILED(peer->QueryInterface(IID_IMediaSeeking, seeking.ppv())) || !seeking)
        return E_NOTIMPL;
    return call(seeking.Get());
}

// Like the methods below, passes its arguments on unchecked and returns the peer's result as it
// is; checking pointers is left to the peer.
STDMETHODIMP CRecordingSink::GetCapabilities(DWORD *capabilities)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetCapabilities(capabilities); });
}

STDMETHODIMP CRecordingSink::CheckCapabilities(DWORD *capabilities)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->CheckCapabilities(capabilities); });
}

STDMETHODIMP CRecordingSink::IsFormatSupported(const GUID *format)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->IsFormatSupported(format); });
}

STDMETHODIMP CRecordingSink::QueryPreferredFormat(GUID *format)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->QueryPreferredFormat(format); });
}

STDMETHODIMP CRecordingSink::GetTimeFormat(GUID *format)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetTimeFormat(format); });
}

// Success codes pass through as well, so an S_FALSE from the peer, meaning no, reaches the caller
// unchanged.
STDMETHODIMP CRecordingSink::IsUsingTimeFormat(const GUID *format)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->IsUsingTimeFormat(format); });
}

STDMETHODIMP CRecordingSink::SetTimeFormat(const GUID *format)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->SetTimeFormat(format); });
}

STDMETHODIMP CRecordingSink::GetDuration(LONGLONG *duration)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetDuration(duration); });
}

STDMETHODIMP CRecordingSink::GetStopPosition(LONGLONG *stop)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetStopPosition(stop); });
}

// The position is the one upstream reports, not the time of the last logged sample.
STDMETHODIMP CRecordingSink::GetCurrentPosition(LONGLONG *current)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetCurrentPosition(current); });
}

STDMETHODIMP CRecordingSink::ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                               const GUID *sourceFormat)
{
    return ForwardSeeking(
        [&](IMediaSeeking *s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
}

// Both positions may be rewritten by the peer, depending on the flags. The log shows a seek only
// through the flush and segment calls that upstream then makes.
STDMETHODIMP CRecordingSink::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}

STDMETHODIMP CRecordingSink::GetPositions(LONGLONG *current, LONGLONG *stop)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetPositions(current, stop); });
}

STDMETHODIMP CRecordingSink::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetAvailable(earliest, latest); });
}

// The sink keeps no rate of its own; a new rate appears in the log when upstream sends NewSegment
// with it.
STDMETHODIMP CRecordingSink::SetRate(double rate)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->SetRate(rate); });
}

STDMETHODIMP CRecordingSink::GetRate(double *rate)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetRate(rate); });
}

STDMETHODIMP CRecordingSink::GetPreroll(LONGLONG *preroll)
{
    return ForwardSeeking([&](IMediaSeeking *s) { return s->GetPreroll(preroll); });
}
