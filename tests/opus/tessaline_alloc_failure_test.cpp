// CTessaline when an allocation fails: each allocation of the opening in
// turn (on the connecting thread), and each allocation of the worker thread
// in turn while it plays a short stream. An opening gives E_OUTOFMEMORY, or
// S_OK when the failure was one it can do without, and the filter opens the
// stream afterwards; a play ends with an end of stream after a prefix of the
// packets of a clean play, bit for bit. Never a crash or a hang.
// (alloc_injector says what is injected: operator new and CoTaskMemAlloc.)
#include <gtest/gtest.h>

#include <cstdio>
#include <new>

#include "tests/opus/alloc_injector.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr uint32_t kGeneratorStart = 0x2A2A2A2Au;
// More than any opening or short play allocates: a sweep that reaches it is broken.
constexpr long kMaxAllocations = 5000;

OggBytes ShortStream(size_t packets)
{
    const std::vector<OggBytes> &stereo = Stereo();
    return BuildOpusStream(Head(2, 48000, 0),
                           std::vector<OggBytes>(stereo.begin(), stereo.begin() + static_cast<long>(packets)));
}

// Counts the worker's allocations: DemuxStart is the first hook it runs.
class CCountedTessaline : public CTessaline {
public:
    CCountedTessaline(HRESULT *phr) : CTessaline(nullptr, phr) {}
    bool DemuxStart() override
    {
        alloc_injector::MarkCountedThread();
        return CTessaline::DemuxStart();
    }
};

TEST(TessalineAllocationFailures, EachAllocationOfTheOpeningInTurnGivesOutOfMemoryOrAnOpening)
{
    const OggBytes bytes = ShortStream(40);
    const Opened clean = OpenBytes(bytes);
    ASSERT_EQ(S_OK, clean.hr);
    long failures = 0;
    long tolerated = 0;
    long n = 0;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        TessalineInstance tessaline = NewTessaline();
        ByteSource source = NewByteSource(bytes);
        ASSERT_NE(nullptr, tessaline.object);
        alloc_injector::MarkCountedThread();
        alloc_injector::Arm(n);
        const HRESULT hr = tessaline.object->BuildOutputs(source.reader);
        alloc_injector::Disarm();
        alloc_injector::UnmarkCountedThread();
        if (!alloc_injector::Failed()) {
            // Past the last allocation: a clean opening.
            EXPECT_EQ(S_OK, hr);
            EXPECT_EQ(clean.duration, FilterDuration(tessaline.filter));
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(n));
        ASSERT_TRUE(hr == E_OUTOFMEMORY || hr == S_OK) << std::hex << hr;
        if (hr == E_OUTOFMEMORY) {
            // A pin whose construction failed may have been handed over;
            // the failed connection removes it.
            ++failures;
        } else {
            ++tolerated;
            EXPECT_EQ(2, tessaline.object->GetPinCount());
            EXPECT_EQ(clean.duration, FilterDuration(tessaline.filter));
        }
        // The same filter opens the stream once memory is there again (as
        // a new connection does, after removing the outputs).
        EXPECT_EQ(S_OK, tessaline.object->RemoveOutputs());
        EXPECT_EQ(1, tessaline.object->GetPinCount());
        EXPECT_EQ(S_OK, tessaline.object->BuildOutputs(source.reader));
        EXPECT_EQ(2, tessaline.object->GetPinCount());
    }
    std::printf("[ alloc    ] opening: %ld allocations, %ld gave E_OUTOFMEMORY, %ld opened all the same\n", n, failures,
                tolerated);
    EXPECT_GT(failures, 0);
}

TEST(TessalineAllocationFailures, AnEventTheOpeningCannotCreateGivesOutOfMemory)
{
    // The output pin's delivery thread waits on its own events: a pin
    // without them must not be built.
    const OggBytes bytes = ShortStream(40);
    long n = 0;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        SCOPED_TRACE("event " + std::to_string(n));
        TessalineInstance tessaline = NewTessaline();
        ByteSource source = NewByteSource(bytes);
        ASSERT_NE(nullptr, tessaline.object);
        alloc_injector::MarkCountedThread();
        alloc_injector::ArmEvents(n);
        const HRESULT hr = tessaline.object->BuildOutputs(source.reader);
        alloc_injector::Disarm();
        alloc_injector::UnmarkCountedThread();
        if (!alloc_injector::Failed()) {
            EXPECT_EQ(S_OK, hr);
            break;
        }
        EXPECT_EQ(E_OUTOFMEMORY, hr);
    }
    EXPECT_GT(n, 0) << "the opening creates events";
}

struct AllocPlay {
    bool ended = false;
    std::vector<TlSinkEvent> samples;
};

AllocPlay PlayCounted(const OggBytes &bytes, long failAt)
{
    AllocPlay result;
    HRESULT hr = S_OK;
    CCountedTessaline *object = new CCountedTessaline(&hr);
    CComPtr<IBaseFilter> filter;
    object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.ppv());
    ByteSource source = NewByteSource(bytes);
    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    GraphChain chain;
    EXPECT_EQ(S_OK, BuildChain(source.filter, filter, sink, &chain));
    if (!chain.control)
        return result;
    SetDitherGeneratorState(kGeneratorStart);
    if (failAt >= 0)
        alloc_injector::Arm(failAt);
    EXPECT_EQ(S_OK, chain.control->Run());
    result.ended = chain.recorder->WaitForEndOfStream(kHangGuardMs) == S_OK;
    EXPECT_EQ(S_OK, chain.control->Stop());
    alloc_injector::Disarm();
    result.samples = SamplesOf(SinkLog(sink));
    return result;
}

TEST(TessalineAllocationFailures, EachAllocationOfTheWorkerInTurnEndsThePlayAfterAPrefix)
{
    const OggBytes bytes = ShortStream(12);
    const AllocPlay clean = PlayCounted(bytes, -1);
    ASSERT_TRUE(clean.ended);
    ASSERT_EQ(12u, clean.samples.size());
    long shortened = 0;
    long n = 0;
    for (;; ++n) {
        ASSERT_LT(n, kMaxAllocations);
        SCOPED_TRACE("allocation " + std::to_string(n));
        const AllocPlay played = PlayCounted(bytes, n);
        if (!alloc_injector::Failed())
            break;
        ASSERT_TRUE(played.ended) << "no end of stream";
        ASSERT_LE(played.samples.size(), clean.samples.size());
        shortened += played.samples.size() < clean.samples.size();
        for (size_t i = 0; i < played.samples.size(); ++i) {
            ASSERT_EQ(clean.samples[i].start, played.samples[i].start) << "sample " << i;
            ASSERT_EQ(clean.samples[i].bytes, played.samples[i].bytes) << "sample " << i;
        }
    }
    std::printf("[ alloc    ] worker: %ld allocations, %ld failures ended the stream early\n", n, shortened);
    EXPECT_GT(shortened, 0);
}

}  // namespace
