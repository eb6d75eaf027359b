// DecodeSession: the tool's graph over the platform runtime: the runtime's
// file source -> the Tessaline filter -> the runtime's recording sink in
// callback mode (no bytes stored), which hands each delivered sample to a
// PcmOutput as it arrives. Runs until the graph reports EC_COMPLETE.
//
// Threads: the sample callback runs on the filter's output pin thread and
// touches only the output and the atomic counters; everything else runs on
// the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "tessaline/platform/runtime_classes.h"
#include "platform/sdk.h"
#include "tools/tessaline_decode/pcm_output.h"

class DecodeSession {
public:
    DecodeSession() = default;
    ~DecodeSession();
    DecodeSession(const DecodeSession &) = delete;
    DecodeSession &operator=(const DecodeSession &) = delete;

    // Builds and connects the graph over the file with the given filter.
    // Connecting the source to the filter is where the filter opens the
    // stream; a refusal there gives false with *refused set. False with a
    // one-line *error on any failure.
    bool Open(const std::string &path, IBaseFilter *filter, bool *refused, std::string *error);

    // After Open: the output media type and what it says.
    const CMediaType &OutputType() const { return m_OutputType; }
    int Channels() const { return m_nChannels; }
    // The filter's duration (IMediaSeeking::GetDuration), 100 ns units.
    REFERENCE_TIME Duration() const { return m_rtDuration; }

    // Positions through the graph's IMediaSeeking, before running; a
    // negative value leaves that position as it is.
    bool SetPositions(REFERENCE_TIME start, REFERENCE_TIME stop, std::string *error);

    // Runs the graph until EC_COMPLETE, writing every delivered byte to
    // output (null: discard). tick is called on this thread about every
    // tickMilliseconds with the bytes delivered so far; it returns false to
    // stop early (an interruption, reported as an error). Stops the graph
    // before returning.
    using Tick = std::function<bool(uint64_t bytesDelivered)>;
    bool Run(PcmOutput *output, const Tick &tick, int tickMilliseconds, std::string *error);

    uint64_t BytesDelivered() const { return m_nBytes.load(std::memory_order_relaxed); }
    // Where the audio delivered so far starts and ends in the stream: the
    // first sample's start and the last one's stop, each its time stamp plus
    // the start of the segment it was delivered in (100 ns units), a sum
    // beyond the range saturated at its end. False before a stamped sample
    // has arrived. Any thread.
    bool DeliveredSpan(REFERENCE_TIME *first, REFERENCE_TIME *last) const;
    uint64_t SamplesDelivered() const { return m_nSamples.load(std::memory_order_relaxed); }

    // The output pin's IBitRateInfo (bits per second); false when not offered.
    bool BitRates(DWORD *current, DWORD *average) const;
    // Every named property the filter offers: its property bag (which its
    // media-content view only reads from) and its chapters.
    std::vector<std::pair<std::string, std::string>> Properties() const;

    IBaseFilter *Filter() const { return m_pFilter; }

private:
    // The start of the latest segment the sink was given (0 before any).
    REFERENCE_TIME SegmentStart() const;
    static HRESULT OnSample(void *context, const TlSinkEvent *sample, const BYTE *data, LONG length);
    bool Fail(std::string *error, const std::string &what, HRESULT hr);
    void StopGraph();

    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IMediaControl> m_pControl;
    CComPtr<IMediaEventEx> m_pEvents;
    CComPtr<IMediaSeeking> m_pSeeking;
    CComPtr<IBaseFilter> m_pSource;
    CComPtr<IBaseFilter> m_pFilter;
    CComPtr<IBaseFilter> m_pSink;
    CComPtr<ITlRecordingSink> m_pRecorder;
    CComPtr<IPin> m_pFilterOutput;
    CMediaType m_OutputType;
    int m_nChannels = 0;
    REFERENCE_TIME m_rtDuration = 0;
    bool m_bRunning = false;

    // Shared with the delivery thread.
    PcmOutput *m_pOutput = nullptr;
    std::atomic<uint64_t> m_nBytes{0};
    std::atomic<uint64_t> m_nSamples{0};
    std::atomic<bool> m_bWriteFailed{false};
    // Sample times (stamped samples only); the first is written once before
    // m_bHasTimes is set, both on the delivery thread.
    std::atomic<bool> m_bHasTimes{false};
    std::atomic<REFERENCE_TIME> m_rtFirstStart{0};
    std::atomic<REFERENCE_TIME> m_rtFirstSegment{0};
    std::atomic<REFERENCE_TIME> m_rtLastStop{0};
    std::mutex m_csWriteError;
    std::string m_WriteError;
};
