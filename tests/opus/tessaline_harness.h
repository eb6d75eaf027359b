// CTessaline under test: creation through its creation function, opening
// alone (BuildOutputs with a memory source's reader), whole runs through a
// graph of memory source -> CTessaline -> recording sink, and an independent
// decode of the same packets (libopus and the reference dither) to compare
// the delivered PCM with.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "opus/tessaline.h"
#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "tessaline/platform/runtime_classes.h"
#include "platform/sdk.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/ogg_craft.h"
#include "tests/fixtures/ogg_pages.h"

// Generous bound for waits on the graph's threads (a hang guard, not a timing check).
constexpr DWORD kHangGuardMs = 60000;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

// The packets of a test-time opusenc file (sox sine, made once per process
// and cached on disk by the corpus).
const OpusAudio &CorpusAudio(int channels, double seconds, double frameSizeMs = 20.0, int bitrateKbps = 0);

// The packets of a one-second stereo corpus file.
const std::vector<OggBytes> &Stereo();

// An identification header with these fields; the rest as opusenc writes them.
OggBytes Head(uint8_t channels = 2, uint32_t rate = 48000, uint16_t preSkip = 312, int16_t gain = 0);

// A filter from CTessaline::CreateInstance. `object` lives while `filter` holds it.
struct TessalineInstance {
    CComPtr<IBaseFilter> filter;
    CTessaline *object = nullptr;
};
TessalineInstance NewTessaline();

// A memory source over the bytes, with its pin's reader and fault face.
struct ByteSource {
    CComPtr<IBaseFilter> filter;
    CComPtr<IAsyncReader> reader;
    CComPtr<ITlSourceFaults> faults;
};
ByteSource NewByteSource(const OggBytes &bytes);

// An opening alone: a fresh filter's BuildOutputs with the source's reader.
struct Opened {
    HRESULT hr = E_UNEXPECTED;
    TessalineInstance tessaline;
    ByteSource source;
    int pinCount = 0;
    REFERENCE_TIME duration = -1;
    std::vector<TlReadRecord> reads;
};
// `prepare` runs on the source before the opening (faults, length lies).
Opened OpenBytes(const OggBytes &bytes, const std::function<void(ByteSource &)> &prepare = {});

// The duration the filter reports through IMediaSeeking (-1 on failure).
REFERENCE_TIME FilterDuration(IBaseFilter *filter);
// The output pin's first offered type; false without an output pin.
bool OutputType(CTessaline *object, CMediaType *type);

// source -> CTessaline -> recording sink, connected in a new graph.
class TessalineGraph {
public:
    // `beforeConnect` runs with the filter and the source before the input
    // connects (host parameters, faults).
    HRESULT Build(const OggBytes &bytes,
                  const std::function<void(TessalineInstance &, ByteSource &)> &beforeConnect = {});
    // Seeks through the filter's IMediaSeeking (absolute start, and stop when given).
    HRESULT Seek(REFERENCE_TIME start, const REFERENCE_TIME *stop = nullptr);
    // Runs the graph until the sink has the end of the stream, then stops it.
    HRESULT PlayToEnd();
    // The samples the sink received since the last ClearSink, in order.
    std::vector<TlSinkEvent> Samples();
    void ClearSink();

    GraphChain chain;
    TessalineInstance tessaline;
    ByteSource source;
};

// The samples of a sink log, in order.
std::vector<TlSinkEvent> SamplesOf(const std::vector<TlSinkEvent> &log);
// The reads of the decoding loop (200 bytes or less, after the opening's
// reads) in a read log.
std::vector<TlReadRecord> ReadsSince(const std::vector<TlReadRecord> &log, size_t first);

// The identification header fields the independent decode needs, read from
// the packet bytes by hand.
struct HeadValues {
    int channels = 0;
    int preSkip = 0;
    uint32_t inputRate = 0;
    int gain = 0;
    int mappingFamily = 0;
    int streams = 0;
    int coupled = 0;
    std::vector<uint8_t> mapping;
};
HeadValues ReadHeadValues(const OggBytes &head);

// Independent decode: libopus at 48 kHz with the header gain set on the
// decoder, `preSkip` samples dropped from the start, the reference dither
// at the header's rate drawing from the process-wide generator. One PCM
// block (interleaved int16) per packet.
std::vector<std::vector<int16_t>> ReferenceDecode(const HeadValues &head, const std::vector<OggBytes> &packets,
                                                  int preSkip);
// A sample's bytes as int16 values.
std::vector<int16_t> SamplePcm(const TlSinkEvent &sample);
