// Control face of the runtime's recording sink (CLSID_TlRecordingSink): its
// options (accepted type, slow delivery, a per-sample callback, counting
// without storing, failing after N samples), the ordered log of everything
// its input pin received, counters, and waits for tests. The log is handed
// out as a copy taken under the sink's lock.
#pragma once

#include <vector>

#include "tessaline/sdk.h"

// {1869E704-E990-4FC5-91A6-E7BD3A907D2B}
DEFINE_GUID(IID_ITlRecordingSink, 0x1869e704, 0xe990, 0x4fc5, 0x91, 0xa6, 0xe7, 0xbd, 0x3a, 0x90, 0x7d, 0x2b);

enum TlSinkEventKind {
    TL_SINK_SAMPLE = 0,
    TL_SINK_NEW_SEGMENT = 1,
    TL_SINK_BEGIN_FLUSH = 2,
    TL_SINK_END_FLUSH = 3,
    TL_SINK_END_OF_STREAM = 4
};

// A media type as recorded: the structure's fields and a copy of its format block.
struct TlSinkMediaType {
    GUID majortype = {};
    GUID subtype = {};
    GUID formattype = {};
    BOOL bFixedSizeSamples = FALSE;
    BOOL bTemporalCompression = FALSE;
    ULONG lSampleSize = 0;
    std::vector<BYTE> format;
};

struct TlSinkEvent {
    TlSinkEventKind kind = TL_SINK_SAMPLE;
    // TL_SINK_SAMPLE: the data (empty when the sink only counts), its
    // length, times with which of them were set, and the sample's flags.
    std::vector<BYTE> bytes;
    LONG actualLength = 0;
    bool hasStart = false;
    bool hasStop = false;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
    bool preroll = false;
    bool hasMediaType = false;
    TlSinkMediaType mediaType;
    // TL_SINK_NEW_SEGMENT
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME segmentStop = 0;
    double rate = 0.0;
    // TL_SINK_END_OF_STREAM: whether it came while the pin was flushing (and
    // was therefore not taken as the end of the stream).
    bool duringFlush = false;
};

struct TlSinkCounters {
    ULONG samples = 0;    // samples accepted
    ULONGLONG bytes = 0;  // their actual lengths added up
    ULONG rejected = 0;   // Receive calls refused (flushing, stopped, failing)
    ULONG newSegments = 0;
    ULONG beginFlushes = 0;
    ULONG endFlushes = 0;
    ULONG endOfStreams = 0;      // outside a flush
    ULONG completeNotified = 0;  // EC_COMPLETE sent to the graph
};

// Called for every accepted sample, on the delivering thread, before it is
// logged: the sample's properties (bytes empty) and its data. A failure is
// returned by Receive and the sample is not logged.
typedef HRESULT (*TlSinkSampleCallback)(void *context, const TlSinkEvent *sample, const BYTE *data, LONG length);

interface ITlRecordingSink : public IUnknown {
    // The only type the pin accepts and offers (copied; GUID_NULL fields are
    // wildcards); null accepts any type. VFW_E_ALREADY_CONNECTED while connected.
    STDMETHOD(SetAcceptedType)(const AM_MEDIA_TYPE *mt) PURE;
    // Each Receive waits this long before taking the sample; a flush or a
    // stop cuts the wait short and the sample is dropped.
    STDMETHOD(SetSampleDelay)(DWORD milliseconds) PURE;
    // A null callback turns it off.
    STDMETHOD(SetSampleCallback)(TlSinkSampleCallback callback, void *context) PURE;
    // FALSE: samples are logged without their bytes.
    STDMETHOD(SetStoreBytes)(BOOL store) PURE;
    // FALSE: samples are only counted (and handed to the callback), not
    // logged, so that long runs keep no per-sample memory. Other events are
    // still logged.
    STDMETHOD(SetLogSamples)(BOOL log) PURE;
    // After this many accepted samples every Receive fails with hr; S_OK
    // turns it off.
    STDMETHOD(SetFailAfter)(ULONG samples, HRESULT hr) PURE;
    STDMETHOD(GetLog)(std::vector<TlSinkEvent> *log) PURE;
    // The data of every logged sample in order, concatenated.
    STDMETHOD(GetBytes)(std::vector<BYTE> *bytes) PURE;
    STDMETHOD(GetCounters)(TlSinkCounters *counters) PURE;
    // Empties the log and the counters.
    STDMETHOD(ClearLog)() PURE;
    // S_OK once the pin is at the end of the stream (an end of stream came
    // outside a flush and no flush or stop came since); E_ABORT on timeout.
    STDMETHOD(WaitForEndOfStream)(DWORD milliseconds) PURE;
    // S_OK once at least this many samples were accepted since the log was
    // cleared; E_ABORT on timeout.
    STDMETHOD(WaitForSamples)(ULONG count, DWORD milliseconds) PURE;
};
