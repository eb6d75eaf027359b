// Fuzzes opening plus decoding: CTessaline opened over the file part of the
// input, then a worker's start and its cycles of seek and run, with seeks,
// stop positions, host stops and further runs at the points the input's
// trailer chooses.
//
// How it runs, and why. A graph run costs per input two thread start-ups,
// the waits for their replies and the output pin's 1 ms delivery passes,
// far more than decoding a small input. So nothing here starts a thread: the fuzzer's
// thread makes the worker's calls itself, in the worker's order (DemuxStart
// once per start; per cycle the positions taken over, DemuxSeek, the active
// pins and their new segments, DemuxRun until it reports the end, the
// end-of-stream decision), and the host's calls go through the filter's own
// faces (IMediaSeeking::SetPositions, Stop), which without a worker only
// store the positions and flush the pins. The output pin is connected to the
// runtime's recording sink, as in a graph, but has no delivery thread: its
// queue stays empty, because EnqueuePacket refuses packets with S_FALSE and
// the filter's DeliverPacket then drops the pin from the active pins, as for
// a pin whose delivery ended. Every packet is still read, decoded, dithered
// and timed, and the first one of each cycle reaches the pin. So the filter's
// stop-position test in DeliverPacket, which follows a queued packet, is not
// reached here; the queue, its pacing and the delivery thread have tests of
// their own.
//
// Input: the trailer (taken from the end by FuzzedDataProvider) holds the
// operations and whether the pages' checksums are made right (ogg_checksums.h);
// the bytes before it are the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "opus/tessaline.h"
#include "platform/base/base_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/media_type.h"
#include "tessaline/platform/runtime_classes.h"
#include "platform/sdk.h"
#include "splitter/base_splitter_output_pin.h"
#include "tests/fixtures/find_pin.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_reader.h"
#include "tests/fuzz/ogg_checksums.h"

namespace {

constexpr int kMaxOperations = 8;
// The decoding loop reads 200 bytes at a time; every DemuxRun that reports a
// damaged packet has moved on by at least one read. More calls than this for
// one cycle would be a worker that never ends.
constexpr size_t kRunChunk = 200;
constexpr size_t kExtraRuns = 4;

enum Operation : uint8_t {
    OP_SEEK,       // SetPositions: a start at a fraction of the duration (up to 1.5 times it)
    OP_SEEK_RAW,   // SetPositions: any start and stop the host may pass
    OP_STOP_AT,    // SetPositions: a stop position only
    OP_RUN,        // the worker's next cycle from the positions as they are
    OP_HOST_STOP,  // the host's Stop, then a new worker start
    OP_LAST = OP_HOST_STOP,
};

// CTessaline with the worker's side of the framework opened up, so that the
// fuzzer's thread can make the worker's calls.
class CFuzzTessaline : public CTessaline {
public:
    explicit CFuzzTessaline(HRESULT *phr) : CTessaline(nullptr, phr) {}

    // What the input connection does: the outputs, then the reader the
    // decoding loop reads through while they exist.
    HRESULT Open(IAsyncReader *reader)
    {
        const HRESULT hr = BuildOutputs(reader);
        if (hr == S_OK)
            m_pOutputsReader.store(reader);
        return hr;
    }

    // What ThreadProc does before its first cycle.
    void StartWorker() { FUZZ_REQUIRE(DemuxStart()); }

    // One cycle of ThreadProc for a seek (not a memory seek), bounded.
    void RunCycle(size_t fileSize)
    {
        m_rtStart.store(m_rtSeekStart.load());
        m_rtStop.store(m_rtSeekStop.load());
        DemuxSeek(m_rtStart.load());
        m_ActivePins.clear();
        for (std::unique_ptr<CBaseSplitterOutputPin> &pin : m_OutputPins) {
            if (!pin->IsConnected() || !pin->IsActive())
                continue;
            m_ActivePins.push_back(pin.get());
            pin->DeliverNewSegment(m_rtStart.load(), m_rtStop.load(), m_dRate.load());
        }
        m_bDemuxing.store(1);
        size_t runs = 0;
        do {
            m_DiscontinuitySent.clear();
            FUZZ_REQUIRE(++runs <= fileSize / kRunChunk + kExtraRuns);
        } while (!DemuxRun());
        m_bDemuxing.store(0);
        if (ShouldDeliverEndOfStream()) {
            for (CBaseSplitterOutputPin *pin : m_ActivePins)
                pin->QueueEndOfStream();
        }
    }

    LONGLONG Duration() const { return m_rtDuration.load(); }
};

HRESULT Seek(IMediaSeeking *seeking, LONGLONG start, DWORD startFlags, LONGLONG stop, DWORD stopFlags)
{
    return seeking->SetPositions(&start, startFlags, &stop, stopFlags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    struct Step {
        uint8_t op;
        uint16_t fraction;
        int64_t raw;
    };
    std::vector<Step> steps(provider.ConsumeIntegralInRange<int>(0, kMaxOperations));
    for (Step &step : steps) {
        step.op = provider.ConsumeIntegralInRange<uint8_t>(0, OP_LAST);
        step.fraction = provider.ConsumeIntegral<uint16_t>();
        step.raw = step.op == OP_SEEK_RAW ? provider.ConsumeIntegral<int64_t>() : 0;
    }
    const bool fixChecksums = provider.ConsumeBool();
    std::vector<uint8_t> file = provider.ConsumeRemainingBytes<uint8_t>();
    if (fixChecksums)
        FixOggChecksums(file);

    HRESULT hr = S_OK;
    auto *filter = new CFuzzTessaline(&hr);
    CComPtr<IBaseFilter> face;
    FUZZ_REQUIRE(SUCCEEDED(filter->NonDelegatingQueryInterface(IID_IBaseFilter, face.ppv())));
    FUZZ_REQUIRE(SUCCEEDED(hr));

    CFuzzReader reader(file.data(), file.size());
    if (filter->Open(&reader) != S_OK)
        return 0;

    CComPtr<IBaseFilter> sink;
    FUZZ_REQUIRE(
        SUCCEEDED(CoCreateInstance(CLSID_TlRecordingSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.ppv())));
    CComPtr<IPin> sinkInput = FindPin(sink, PINDIR_INPUT);
    FUZZ_REQUIRE(sinkInput != nullptr);
    CBasePin *output = filter->GetPin(0);
    CMediaType type;
    FUZZ_REQUIRE(output->GetMediaType(0, &type) == S_OK);
    FUZZ_REQUIRE(output->Connect(sinkInput, &type) == S_OK);

    CComPtr<IMediaSeeking> seeking;
    FUZZ_REQUIRE(SUCCEEDED(face->QueryInterface(IID_IMediaSeeking, seeking.ppv())));
    const LONGLONG duration = filter->Duration();

    filter->StartWorker();
    const ULONG openingReads = reader.ReadCount();
    filter->RunCycle(file.size());
    // The first cycle starts at byte 0 of a stream that opened: it reads.
    FUZZ_REQUIRE(reader.ReadCount() > openingReads);
    for (const Step &step : steps) {
        // 0 .. 1.5 x the duration, which may be near the largest time.
        const auto at = static_cast<LONGLONG>(static_cast<__int128>(duration) * step.fraction * 3 / (2 * 0xffff));
        switch (step.op) {
        case OP_SEEK:
            FUZZ_REQUIRE(SUCCEEDED(Seek(seeking, at, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning)));
            break;
        case OP_SEEK_RAW:
            Seek(seeking, step.raw, step.fraction & 3, static_cast<LONGLONG>(step.fraction) << 24,
                 (step.fraction >> 2) & 3);
            break;
        case OP_STOP_AT:
            FUZZ_REQUIRE(SUCCEEDED(Seek(seeking, 0, AM_SEEKING_NoPositioning, at, AM_SEEKING_AbsolutePositioning)));
            break;
        case OP_RUN:
            break;
        case OP_HOST_STOP:
            FUZZ_REQUIRE(SUCCEEDED(face->Stop()));
            filter->StartWorker();
            break;
        }
        filter->RunCycle(file.size());
    }

    // Seeks at or past the end (or before the start) end the runs with no read
    // past the length: the loop reads at most what is left.
    FUZZ_REQUIRE(reader.ReadsPastEnd() == 0);
    FUZZ_REQUIRE(SUCCEEDED(filter->RemoveOutputs()));
    return 0;
}
