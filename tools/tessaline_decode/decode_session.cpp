/*
 * Builds a graph of three filters, source to decoder to sink, runs it to the end and hands the
 * delivered bytes to an output. Open comes first, SetPositions may follow, then Run, which waits
 * in short ticks while the sink calls OnSample. OnSample and Run share their state through
 * atomics, with the text of a failed write behind a mutex. DeliveredSpan, BitRates and Properties
 * report on what was delivered and what the filter offers.
 */
#include "tools/tessaline_decode/decode_session.h"

#include <cstdio>

#include "opus/int64_math.h"
#include "tessaline/find_pin.h"
#include "tessaline/tessaline.h"
#include "tools/tessaline_decode/tool_text.h"

namespace {

// Names of the filters in the graph.
constexpr const WCHAR *kSourceName = L"Source";
constexpr const WCHAR *kFilterName = L"Tessaline";
constexpr const WCHAR *kSinkName = L"Sink";

// A type other than a string is shown by its number: a VT_I4 gives "(value of type 3)".
std::string VariantText(const VARIANT &value)
{
    if (value.vt == VT_BSTR)
        return Utf8FromWide(value.bstrVal);
    return "(value of type " + std::to_string(int(value.vt)) + ")";
}

}  // namespace

DecodeSession::~DecodeSession()
{
    // Stopped first, then the callback is cleared: the sink was given this object as the
    // callback's context and must not call it once the object is gone.
    StopGraph();
    if (m_pRecorder)
        m_pRecorder->SetSampleCallback(nullptr, nullptr);
}

bool DecodeSession::Fail(std::string *error, const std::string &what, HRESULT hr)
{
    *error = what + ": " + HresultText(hr);
    return false;
}

// *refused becomes true when the failure lies in connecting the stream or finding the decoded
// output, which lets the caller tell an unsuitable stream from a setup error. What was created
// before a failure stays in the members; nothing is undone here.
bool DecodeSession::Open(const std::string &path, IBaseFilter *filter, bool *refused, std::string *error)
{
    *refused = false;
    if (!filter)
        return Fail(error, "no filter", E_POINTER);
    m_pFilter = filter;

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, m_pGraph.ppv());
    if (FAILED(hr))
        return Fail(error, "cannot create the filter graph", hr);
    if (FAILED(hr = m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.ppv())) ||
        FAILED(hr = m_pGraph->QueryInterface(IID_IMediaEventEx, m_pEvents.ppv())) ||
        FAILED(hr = m_pGraph->QueryInterface(IID_IMediaSeeking, m_pSeeking.ppv())))
        return Fail(error, "the filter graph lacks a control interface", hr);

    hr = CoCreateInstance(CLSID_TlAsyncSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_pSource.ppv());
    if (FAILED(hr))
        return Fail(error, "cannot create the file source", hr);
    CComPtr<IFileSourceFilter> file;
    if (FAILED(hr = m_pSource->QueryInterface(IID_IFileSourceFilter, file.ppv())))
        return Fail(error, "the file source has no IFileSourceFilter", hr);
    std::basic_string<WCHAR> widePath;
    if (!WideFromUtf8(path, &widePath)) {
        *error = "cannot open '" + path + "': the path is not valid UTF-8";
        return false;
    }
    if (FAILED(hr = file->Load(widePath.c_str(), nullptr)))
        return Fail(error, "cannot open '" + path + "'", hr);

    hr = CoCreateInstance(CLSID_TlRecordingSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, m_pSink.ppv());
    if (FAILED(hr))
        return Fail(error, "cannot create the sink", hr);
    if (FAILED(hr = m_pSink->QueryInterface(IID_ITlRecordingSink, m_pRecorder.ppv())))
        return Fail(error, "the sink has no control interface", hr);
    // Written as it arrives, never stored nor logged.
    if (FAILED(hr = m_pRecorder->SetStoreBytes(FALSE)) || FAILED(hr = m_pRecorder->SetLogSamples(FALSE)) ||
        FAILED(hr = m_pRecorder->SetSampleCallback(OnSample, this)))
        return Fail(error, "cannot set up the sink", hr);

    // ConnectDirect below needs both pins' filters in the same graph, so all three are added
    // first.
    if (FAILED(hr = m_pGraph->AddFilter(m_pSource, kSourceName)) ||
        FAILED(hr = m_pGraph->AddFilter(m_pFilter, kFilterName)) ||
        FAILED(hr = m_pGraph->AddFilter(m_pSink, kSinkName)))
        return Fail(error, "cannot add the filters to the graph", hr);

    CComPtr<IPin> sourceOut;
    CComPtr<IPin> filterIn;
    if (FAILED(hr = TessalineFindPin(m_pSource, PINDIR_OUTPUT, 0, &sourceOut)) ||
        FAILED(hr = TessalineFindPin(m_pFilter, PINDIR_INPUT, 0, &filterIn)))
        return Fail(error, "a filter lacks its pin", hr);
    // The filter reads the headers and the tail while this connection completes.
    if (FAILED(hr = m_pGraph->ConnectDirect(sourceOut, filterIn, nullptr))) {
        *refused = true;
        return Fail(error, "the filter refused the stream", hr);
    }
    CComPtr<IPin> sinkIn;
    if (FAILED(hr = TessalineFindPin(m_pFilter, PINDIR_OUTPUT, 0, &m_pFilterOutput)) ||
        FAILED(hr = TessalineFindPin(m_pSink, PINDIR_INPUT, 0, &sinkIn))) {
        *refused = true;
        return Fail(error, "the filter offers no output", hr);
    }
    // ConnectDirect puts no converter between the pins, so the sink gets the filter's own format.
    if (FAILED(hr = m_pGraph->ConnectDirect(m_pFilterOutput, sinkIn, nullptr)))
        return Fail(error, "cannot connect the filter's output", hr);

    AM_MEDIA_TYPE connected = {};
    if (FAILED(hr = m_pFilterOutput->ConnectionMediaType(&connected)))
        return Fail(error, "cannot read the output media type", hr);
    // m_OutputType has to hold its own copy of the format block: the local one is freed next,
    // while pbFormat is still read below.
    m_OutputType = connected;
    FreeMediaType(connected);
    if (m_OutputType.formattype != FORMAT_WaveFormatEx || m_OutputType.cbFormat < sizeof(WAVEFORMATEX) ||
        !m_OutputType.pbFormat)
        return Fail(error, "the output is not described by a WAVEFORMATEX", VFW_E_TYPE_NOT_ACCEPTED);
    const WAVEFORMATEX *format = reinterpret_cast<const WAVEFORMATEX *>(m_OutputType.pbFormat);
    m_nChannels = format->nChannels;

    CComPtr<IMediaSeeking> filterSeeking;
    if (SUCCEEDED(m_pFilter->QueryInterface(IID_IMediaSeeking, filterSeeking.ppv())))
        filterSeeking->GetDuration(&m_rtDuration);
    return true;
}

// A negative position means leave that end alone: start 50000000 with stop -1 seeks to 5 seconds
// and keeps the current stop. The graph takes pointers it may write through, hence the local
// copies.
bool DecodeSession::SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, std::string *error)
{
    if (!m_pSeeking)
        return Fail(error, "cannot seek", E_UNEXPECTED);
    LONGLONG current = start;
    LONGLONG last = stop;
    const DWORD currentFlags = start >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
    const DWORD stopFlags = stop >= 0 ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
    const HRESULT hr = m_pSeeking->SetPositions(&current, currentFlags, &last, stopFlags);
    if (FAILED(hr))
        return Fail(error, "cannot set the positions", hr);
    return true;
}

REFERENCE_TIME DecodeSession::SegmentStart() const
{
    std::vector<TlSinkEvent> log;
    if (!m_pRecorder || FAILED(m_pRecorder->GetLog(&log)))
        return 0;
    // Searched from the back, so the latest segment wins; 0 stands in when there is no segment or
    // no log.
    for (auto event = log.rbegin(); event != log.rend(); ++event)
        if (event->kind == TL_SINK_NEW_SEGMENT)
            return event->segmentStart;
    return 0;
}

// Stamps count from their segment's start, so it is added back: segment 50000000 and stamp 2000000
// give 52000000, or 5.2 seconds. The first stamp uses the segment saved along with it, the last
// one the newest segment.
bool DecodeSession::DeliveredSpan(REFERENCE_TIME *first, REFERENCE_TIME *last) const
{
    // Pairs with the release store in OnSample: once the flag is seen, the relaxed loads below see
    // the first sample's values.
    if (!m_bHasTimes.load(std::memory_order_acquire))
        return false;
    // A stamp near the end of the range plus a segment start would pass it:
    // such audio lies at the end of time, where the sum stays.
    *first = AddSaturated64(m_rtFirstSegment.load(std::memory_order_relaxed),
                            m_rtFirstStart.load(std::memory_order_relaxed));
    *last = AddSaturated64(SegmentStart(), m_rtLastStop.load(std::memory_order_relaxed));
    return true;
}

HRESULT DecodeSession::OnSample(void *context, const TlSinkEvent *sample, const BYTE *data, LONG length)
{
    DecodeSession *self = static_cast<DecodeSession *>(context);
    // After one failed write nothing more is written, which keeps the first error text and avoids
    // a gap in the output.
    if (self->m_bWriteFailed.load(std::memory_order_acquire))
        return E_FAIL;
    const size_t bytes = length > 0 ? size_t(length) : 0;
    if (self->m_pOutput && bytes > 0) {
        std::string writeError;
        if (!self->m_pOutput->Write(data, bytes, &writeError)) {
            {
                std::lock_guard<std::mutex> lock(self->m_csWriteError);
                self->m_WriteError = writeError;
            }
            // Set after the text is stored, so a thread that sees the flag finds the message in
            // place.
            self->m_bWriteFailed.store(true, std::memory_order_release);
            return E_FAIL;
        }
    }
    // A sample without a start time or without data leaves the span alone. One without a stop ends
    // where it starts.
    if (sample && sample->hasStart && bytes > 0) {
        const REFERENCE_TIME stop = sample->hasStop ? sample->stop : sample->start;
        // The flag is raised last, so DeliveredSpan cannot read values not yet stored; that is why
        // m_rtLastStop is set in here as well as after.
        if (!self->m_bHasTimes.load(std::memory_order_relaxed)) {
            self->m_rtFirstStart.store(sample->start, std::memory_order_relaxed);
            self->m_rtFirstSegment.store(self->SegmentStart(), std::memory_order_relaxed);
            self->m_rtLastStop.store(stop, std::memory_order_relaxed);
            self->m_bHasTimes.store(true, std::memory_order_release);
        }
        self->m_rtLastStop.store(stop, std::memory_order_relaxed);
    }
    self->m_nBytes.fetch_add(bytes, std::memory_order_relaxed);
    self->m_nSamples.fetch_add(1, std::memory_order_relaxed);
    return S_OK;
}

void DecodeSession::StopGraph()
{
    // m_bRunning lets this be called twice: Run stops the graph, and the destructor calls here
    // again.
    if (m_bRunning && m_pControl)
        m_pControl->Stop();
    m_bRunning = false;
}

bool DecodeSession::Run(PcmOutput *output, const Tick &tick, int tickMilliseconds, std::string *error)
{
    if (!m_pControl || !m_pRecorder)
        return Fail(error, "the graph is not built", E_UNEXPECTED);
    m_pOutput = output;
    // Reset before the graph runs, because samples may arrive before its Run returns.
    m_nBytes = 0;
    m_nSamples = 0;
    m_bWriteFailed = false;
    m_bHasTimes = false;

    HRESULT hr = m_pControl->Run();
    // S_FALSE, meaning the change of state is still under way, counts as success.
    if (FAILED(hr))
        return Fail(error, "cannot run the graph", hr);
    m_bRunning = true;

    bool ok = true;
    for (;;) {
        LONG code = 0;
        // hr is kept for after the drain: E_ABORT is just the timeout, which paces the ticks, and
        // S_OK means the stream ended or the graph aborted.
        hr = m_pEvents->WaitForCompletion(tickMilliseconds, &code);
        // Drain the queued events: the only ones that matter are the aborts.
        LONG eventCode = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        // The zero timeout ends the loop as soon as the queue is empty. Each event fetched must be
        // freed, and testing ok keeps the first abort's message.
        while (m_pEvents->GetEvent(&eventCode, &param1, &param2, 0) == S_OK) {
            if ((eventCode == EC_ERRORABORT || eventCode == EC_USERABORT) && ok) {
                ok = Fail(error, "the graph stopped with an error", HRESULT(param1));
            }
            m_pEvents->FreeEventParams(eventCode, param1, param2);
        }
        // Checked after the events, so the reason for a failed write replaces any abort text set
        // just above.
        if (m_bWriteFailed.load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lock(m_csWriteError);
            *error = m_WriteError;
            ok = false;
        }
        if (!ok)
            break;
        if (hr == S_OK) {
            if (code != EC_COMPLETE)
                ok = Fail(error, "the graph stopped with event " + std::to_string(code), E_FAIL);
            break;
        }
        if (hr != E_ABORT) {
            ok = Fail(error, "waiting for the end of the stream failed", hr);
            break;
        }
        if (tick && !tick(BytesDelivered())) {
            *error = "interrupted";
            ok = false;
            break;
        }
    }
    // Stopped before the last check: a write may fail after the loop looked, and with the graph
    // stopped no further sample can change the result.
    StopGraph();
    if (ok && m_bWriteFailed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(m_csWriteError);
        *error = m_WriteError;
        ok = false;
    }
    // OnSample reads this pointer without a lock, so it is cleared after the stop.
    m_pOutput = nullptr;
    return ok;
}

bool DecodeSession::BitRates(DWORD *current, DWORD *average) const
{
    CComPtr<IBitRateInfo> rates;
    if (!m_pFilterOutput || FAILED(m_pFilterOutput->QueryInterface(IID_IBitRateInfo, rates.ppv())) || !rates)
        return false;
    *current = rates->CurrentBitRate();
    *average = rates->AverageBitRate();
    return true;
}

// Lists the property bag first, then the chapters. An interface the filter lacks just adds
// nothing, so an empty list is not an error.
std::vector<std::pair<std::string, std::string>> DecodeSession::Properties() const
{
    std::vector<std::pair<std::string, std::string>> properties;
    if (!m_pFilter)
        return properties;

    CComPtr<IPropertyBag2> bag;
    ULONG count = 0;
    if (SUCCEEDED(m_pFilter->QueryInterface(IID_IPropertyBag2, bag.ppv())) && bag &&
        SUCCEEDED(bag->CountProperties(&count))) {
        for (ULONG i = 0; i < count; ++i) {
            PROPBAG2 info = {};
            ULONG returned = 0;
            if (FAILED(bag->GetPropertyInfo(i, 1, &info, &returned)) || returned != 1)
                continue;
            // Initialised before Read so that VariantClear is valid even when Read fails.
            VARIANT value;
            VariantInit(&value);
            HRESULT readResult = S_OK;
            std::string text;
            // Read has two results, one for the call and one for the property. If either fails,
            // the property is still listed, with empty text.
            if (SUCCEEDED(bag->Read(1, &info, nullptr, &value, &readResult)) && SUCCEEDED(readResult))
                text = VariantText(value);
            properties.emplace_back(Utf8FromWide(info.pstrName), text);
            VariantClear(&value);
            // GetPropertyInfo allocates the name for the caller, so it is freed here, after its
            // text is in the list.
            CoTaskMemFree(info.pstrName);
        }
    }

    CComPtr<IAMExtendedSeeking> markers;
    LONG markerCount = 0;
    if (SUCCEEDED(m_pFilter->QueryInterface(IID_IAMExtendedSeeking, markers.ppv())) && markers &&
        SUCCEEDED(markers->get_MarkerCount(&markerCount))) {
        // Markers are numbered from 1, so three of them run 1 to 3 and the bound is inclusive.
        for (LONG marker = 1; marker <= markerCount; ++marker) {
            double seconds = 0.0;
            BSTR name = nullptr;
            markers->GetMarkerTime(marker, &seconds);
            markers->GetMarkerName(marker, &name);
            char label[32];
            std::snprintf(label, sizeof label, "chapter %ld", static_cast<long>(marker));
            properties.emplace_back(label, ClockText(seconds) + " " + Utf8FromWide(name));
            SysFreeString(name);
        }
    }
    return properties;
}
