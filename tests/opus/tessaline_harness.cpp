/*
 * Builds the source, filter and sink objects the tests drive, and decodes the same packets
 * independently so that the delivered PCM has something to be compared with. Tests either call
 * OpenBytes, which runs BuildOutputs on a bare reader, or go through TessalineGraph in the order
 * Build, optional Seek, PlayToEnd, Samples. ReadHeadValues feeds ReferenceDecode, whose blocks are
 * matched against SamplePcm of the sink's samples. The corpus cache is the one piece of state kept
 * here between tests.
 */
#include "tests/opus/tessaline_harness.h"

#include <opus/opus_multistream.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <memory>
#include <stdexcept>

#include "platform/base/base_pin.h"
#include "tests/fixtures/opus_corpus.h"
#include "tests/fixtures/reference_dither.h"

namespace {

// Samples per channel in 120 ms at 48 kHz, the longest an Opus packet can last, so a decode into
// this much room always fits.
constexpr int kMaxFrame = 5760;
constexpr LONG kDecodeReadSize = 200;

}  // namespace

const OpusAudio &CorpusAudio(int channels, double seconds, double frameSizeMs, int bitrateKbps)
{
    // The lock stays held while a missing entry is made, so two threads asking for the same key
    // cannot both build it. References handed out stay valid because map nodes do not move on
    // later inserts and nothing is erased.
    static std::mutex lock;
    static std::map<std::tuple<int, double, double, int>, OpusAudio> cache;
    std::lock_guard<std::mutex> guard(lock);
    const auto key = std::make_tuple(channels, seconds, frameSizeMs, bitrateKbps);
    auto found = cache.find(key);
    if (found == cache.end()) {
        OpusCorpusRecipe recipe;
        recipe.channels = channels;
        recipe.seconds = seconds;
        recipe.frameSizeMs = frameSizeMs;
        recipe.bitrateKbps = bitrateKbps;
        found = cache.emplace(key, ReadOpusAudio(OpusCorpusFile(recipe))).first;
    }
    return found->second;
}

const std::vector<OggBytes> &Stereo() { return CorpusAudio(2, 1.0).packets; }

OggBytes Head(uint8_t channels, uint32_t rate, uint16_t preSkip, int16_t gain)
{
    OpusHeadFields fields;
    fields.channels = channels;
    fields.inputRate = rate;
    fields.preSkip = preSkip;
    fields.gain = gain;
    return MakeOpusHead(fields);
}

TessalineInstance NewTessaline()
{
    TessalineInstance instance;
    HRESULT hr = E_UNEXPECTED;
    CUnknown *unknown = CTessaline::CreateInstance(nullptr, &hr);
    if (!unknown || FAILED(hr))
        return instance;
    instance.object = static_cast<CTessaline *>(unknown);
    // This query gives the filter pointer its reference. If it fails nothing owns the object, so
    // it is deleted by hand and the raw pointer cleared.
    if (FAILED(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, instance.filter.ppv()))) {
        delete unknown;
        instance.object = nullptr;
    }
    return instance;
}

ByteSource NewByteSource(const OggBytes &bytes)
{
    ByteSource source;
    source.filter = CreateMemorySource(bytes);
    // Failure shows as null members, not an exception: callers must check the filter or the reader
    // before use.
    if (!source.filter)
        return source;
    source.filter->QueryInterface(IID_ITlSourceFaults, source.faults.ppv());
    CComPtr<IPin> pin = FindPin(source.filter, PINDIR_OUTPUT);
    if (pin)
        pin->QueryInterface(IID_IAsyncReader, source.reader.ppv());
    return source;
}

REFERENCE_TIME FilterDuration(IBaseFilter *filter)
{
    CComPtr<IMediaSeeking> seeking;
    // Stays -1 when the interface is missing or GetDuration writes nothing.
    LONGLONG duration = -1;
    if (filter && SUCCEEDED(filter->QueryInterface(IID_IMediaSeeking, seeking.ppv())))
        seeking->GetDuration(&duration);
    return duration;
}

Opened OpenBytes(const OggBytes &bytes, const std::function<void(ByteSource &)> &prepare)
{
    Opened opened;
    opened.tessaline = NewTessaline();
    opened.source = NewByteSource(bytes);
    if (!opened.tessaline.object || !opened.source.reader)
        throw std::runtime_error("cannot create the filter or the source");
    if (prepare)
        prepare(opened.source);
    // Logging starts after prepare and right before the opening, so the log's first entries belong
    // to BuildOutputs.
    if (FAILED(StartReadLog(opened.source.faults)))
        throw std::runtime_error("cannot start the source's read log");
    // A refusal is a result for the test to check, so a failed hr is stored, while setup failures
    // above throw.
    opened.hr = opened.tessaline.object->BuildOutputs(opened.source.reader);
    opened.pinCount = opened.tessaline.object->GetPinCount();
    opened.duration = FilterDuration(opened.tessaline.filter);
    opened.reads = SourceReadLog(opened.source.filter);
    return opened;
}

bool OutputType(CTessaline *object, CMediaType *type)
{
    // A filter that refused its input has one pin; with two, the output pin is expected at index 0
    // and its direction is checked.
    if (!object || object->GetPinCount() < 2)
        return false;
    CBasePin *pin = object->GetPin(0);
    PIN_DIRECTION dir = PINDIR_INPUT;
    if (!pin || FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
        return false;
    // Compared with S_OK because running out of types is reported by a success code, which
    // SUCCEEDED would accept.
    return pin->GetMediaType(0, type) == S_OK;
}

HRESULT TessalineGraph::Build(const OggBytes &bytes,
                              const std::function<void(TessalineInstance &, ByteSource &)> &beforeConnect)
{
    tessaline = NewTessaline();
    source = NewByteSource(bytes);
    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    if (!tessaline.filter || !source.filter || !sink)
        return E_FAIL;
    if (beforeConnect)
        beforeConnect(tessaline, source);
    return BuildChain(source.filter, tessaline.filter, sink, &chain);
}

HRESULT TessalineGraph::Seek(REFERENCE_TIME start, const REFERENCE_TIME *stop)
{
    CComPtr<IMediaSeeking> seeking;
    HRESULT hr = tessaline.filter->QueryInterface(IID_IMediaSeeking, seeking.ppv());
    if (FAILED(hr))
        return hr;
    LONGLONG current = start;
    // The 0 is a filler: without a stop, a null pointer and the no-positioning flag are passed
    // instead.
    LONGLONG stopValue = stop ? *stop : 0;
    return seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, stop ? &stopValue : nullptr,
                                 stop ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
}

HRESULT TessalineGraph::PlayToEnd()
{
    HRESULT hr = chain.control->Run();
    if (FAILED(hr))
        return hr;
    const HRESULT waited = chain.recorder->WaitForEndOfStream(kHangGuardMs);
    // Stop runs even after a timed-out wait, and the wait's failure takes precedence over Stop's
    // result.
    hr = chain.control->Stop();
    return FAILED(waited) ? waited : hr;
}

std::vector<TlSinkEvent> TessalineGraph::Samples() { return SamplesOf(SinkLog(chain.sink)); }

void TessalineGraph::ClearSink() { chain.recorder->ClearLog(); }

std::vector<TlSinkEvent> SamplesOf(const std::vector<TlSinkEvent> &log)
{
    std::vector<TlSinkEvent> samples;
    for (const TlSinkEvent &event : log) {
        if (event.kind == TL_SINK_SAMPLE)
            samples.push_back(event);
    }
    return samples;
}

std::vector<TlReadRecord> ReadsSince(const std::vector<TlReadRecord> &log, size_t first)
{
    std::vector<TlReadRecord> reads;
    // A start index at or past the log's end gives an empty result.
    for (size_t i = first; i < log.size(); ++i) {
        if (log[i].length <= kDecodeReadSize)
            reads.push_back(log[i]);
    }
    return reads;
}

HeadValues ReadHeadValues(const OggBytes &head)
{
    if (head.size() < 19)
        throw std::invalid_argument("identification header too short");
    HeadValues values;
    values.channels = head[9];
    values.preSkip = head[10] | (head[11] << 8);
    values.inputRate = static_cast<uint32_t>(head[12]) | (static_cast<uint32_t>(head[13]) << 8) |
                       (static_cast<uint32_t>(head[14]) << 16) | (static_cast<uint32_t>(head[15]) << 24);
    // Going through 16 unsigned bits restores the sign: bytes 00 80 make 0x8000, which becomes
    // -32768.
    values.gain = static_cast<int16_t>(static_cast<uint16_t>(head[16] | (head[17] << 8)));
    values.mappingFamily = head[18];
    if (values.mappingFamily == 0) {
        values.streams = 1;
        values.coupled = values.channels == 2 ? 1 : 0;
        // Family 0 carries no mapping table, so it is supplied here; mono uses just the first
        // entry.
        values.mapping = {0, 1};
    } else {
        // Two count bytes follow the family, then one mapping byte per channel: 3 channels need 24
        // bytes.
        if (head.size() < static_cast<size_t>(21 + values.channels))
            throw std::invalid_argument("identification header mapping cut short");
        values.streams = head[19];
        values.coupled = head[20];
        values.mapping.assign(head.begin() + 21, head.begin() + 21 + values.channels);
    }
    return values;
}

std::vector<std::vector<int16_t>> ReferenceDecode(const HeadValues &head, const std::vector<OggBytes> &packets,
                                                  int preSkip)
{
    int error = OPUS_OK;
    std::unique_ptr<OpusMSDecoder, void (*)(OpusMSDecoder *)> decoder(
        opus_multistream_decoder_create(48000, head.channels, head.streams, head.coupled, head.mapping.data(), &error),
        opus_multistream_decoder_destroy);
    if (!decoder || error != OPUS_OK)
        throw std::runtime_error("reference decoder creation failed");
    if (head.gain != 0)
        opus_multistream_decoder_ctl(decoder.get(), OPUS_SET_GAIN(head.gain));

    // The dither draws from the process-wide generator, so a caller must set its state to the
    // value used before the played run, or the PCM will differ.
    ReferenceDither dither(head.channels, static_cast<int32_t>(head.inputRate));
    std::vector<float> decoded(static_cast<size_t>(kMaxFrame) * head.channels);
    std::vector<std::vector<int16_t>> blocks;
    int skipLeft = preSkip;
    for (const OggBytes &packet : packets) {
        // The frame size counts samples per channel. An empty packet requests concealment for that
        // full size, giving 5760 samples.
        const int samples =
            opus_multistream_decode_float(decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()),
                                          decoded.data(), kMaxFrame, 0);
        if (samples < 0)
            throw std::runtime_error("reference decode rejected a packet");
        // The pre-skip can span packets. With 65535 and 960-sample packets, 68 are dropped whole
        // (65280), then 255 samples come off the 69th, leaving 705.
        const int skip = std::min(samples, skipLeft);
        skipLeft -= skip;
        std::vector<int16_t> block(static_cast<size_t>(samples - skip) * head.channels);
        // Skipped samples never reach the dither, so they draw no noise from the generator.
        ReferenceDitherToInt16(dither, block.data(), decoded.data() + static_cast<size_t>(skip) * head.channels,
                               samples - skip, head.channels);
        // A fully skipped packet still adds an empty block, keeping block and packet indexes
        // equal.
        blocks.push_back(std::move(block));
    }
    return blocks;
}

std::vector<int16_t> SamplePcm(const TlSinkEvent &sample)
{
    // An odd last byte is dropped by the division.
    std::vector<int16_t> pcm(sample.bytes.size() / 2);
    if (!pcm.empty())
        std::memcpy(pcm.data(), sample.bytes.data(), pcm.size() * 2);
    return pcm;
}
