// CMediaSample through IMediaSample: times, media times, flags, actual
// length, attached media type, and the return to the allocator.
#include <gtest/gtest.h>

#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/media_sample.h"
#include "platform/base/mem_allocator.h"
#include "tests/platform/base_test_filters.h"

namespace {

// Size in bytes of each test buffer, and so also the actual length of a fresh or reset sample.
constexpr LONG kSize = 64;

// A sample with its own buffer and no allocator; it deletes itself at the last release.
class StandaloneSample {
public:
    // The buffer has to exist before the sample, which is given its address. Members are
    // initialised in the order of their declaration, so m_buffer must stay first.
    StandaloneSample() : m_buffer(kSize), m_sample(new CMediaSample(nullptr, m_buffer.data(), kSize)) {}
    IMediaSample *operator->() const { return m_sample.Get(); }
    IMediaSample *Get() const { return m_sample.Get(); }
    BYTE *Buffer() { return m_buffer.data(); }

private:
    // The sample only points into this memory. As members are destroyed in reverse order, the
    // sample is released before the buffer goes.
    std::vector<BYTE> m_buffer;
    CComPtr<IMediaSample> m_sample;
};

TEST(CMediaSample, QueryInterfaceAnswersIMediaSampleAndIUnknown)
{
    StandaloneSample sample;
    void *out = nullptr;
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample, &out), S_OK);
    EXPECT_EQ(out, sample.Get());
    // Drops the reference that the query added; out is only compared and is not released through a
    // smart pointer.
    sample->Release();
    EXPECT_EQ(sample->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown *>(sample.Get()));
    sample->Release();
    out = &out;
    EXPECT_EQ(sample->QueryInterface(IID_IMemAllocator, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
    // Only the wrapper's reference is left, so the refused queries added none.
    EXPECT_EQ(tl_test::RefCount(sample.Get()), 1u);
}

TEST(CMediaSample, PointerSizeAndActualLength)
{
    StandaloneSample sample;
    BYTE *pointer = nullptr;
    EXPECT_EQ(sample->GetPointer(&pointer), S_OK);
    EXPECT_EQ(pointer, sample.Buffer());
    EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);
    EXPECT_EQ(sample->GetSize(), kSize);
    // A fresh buffer counts as full.
    EXPECT_EQ(sample->GetActualDataLength(), kSize);

    struct Case {
        LONG length;
        HRESULT result;
        LONG after;
    };
    // The rows run in order on one sample. The two refused lengths, one above the size and one
    // negative, therefore show the kSize set by the row before them: a failed call changes
    // nothing.
    const Case cases[] = {
        {10, S_OK, 10},
        {0, S_OK, 0},
        {kSize, S_OK, kSize},
        {kSize + 1, VFW_E_BUFFER_OVERFLOW, kSize},
        {-1, E_INVALIDARG, kSize},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sample->SetActualDataLength(c.length), c.result) << c.length;
        EXPECT_EQ(sample->GetActualDataLength(), c.after) << c.length;
    }
}

TEST(CMediaSample, TimesWithAndWithoutStop)
{
    StandaloneSample sample;
    REFERENCE_TIME start = -5;
    REFERENCE_TIME stop = -5;
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    // Both pointers are required, even while no time is set.
    EXPECT_EQ(sample->GetTime(nullptr, &stop), E_POINTER);
    EXPECT_EQ(sample->GetTime(&start, nullptr), E_POINTER);

    REFERENCE_TIME setStart = 1000;
    REFERENCE_TIME setStop = 3000;
    EXPECT_EQ(sample->SetTime(&setStart, &setStop), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(stop, 3000);

    // A start alone: the stop reads as start + 1.
    setStart = 2000;
    EXPECT_EQ(sample->SetTime(&setStart, nullptr), S_OK);
    // A success code, but not S_OK: callers that test only for S_OK would miss a valid start time.
    // For a start of 2000 the stop is given as 2001.
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 2000);
    EXPECT_EQ(stop, 2001);

    // Null clears both.
    EXPECT_EQ(sample->SetTime(&setStart, &setStop), S_OK);
    EXPECT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    // Set again first, so that the clearing below has something to clear.
    EXPECT_EQ(sample->SetTime(&setStart, &setStop), S_OK);
    // The start decides: a null start clears the times even when a stop is given.
    EXPECT_EQ(sample->SetTime(nullptr, &setStop), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST(CMediaSample, MediaTimes)
{
    StandaloneSample sample;
    LONGLONG start = 0;
    LONGLONG stop = 0;
    // Media times are kept apart from the sample times and have an error code of their own.
    EXPECT_EQ(sample->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(sample->GetMediaTime(nullptr, &stop), E_POINTER);

    LONGLONG setStart = 480;
    LONGLONG setStop = 960;
    EXPECT_EQ(sample->SetMediaTime(&setStart, &setStop), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&start, &stop), S_OK);
    EXPECT_EQ(start, 480);
    EXPECT_EQ(stop, 960);
    // Media times come in pairs.
    EXPECT_EQ(sample->SetMediaTime(&setStart, nullptr), E_POINTER);
    // Null for both clears the pair; unlike with SetTime, a start without a stop is refused.
    EXPECT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&start, &stop), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST(CMediaSample, FlagsAreIndependent)
{
    StandaloneSample sample;
    IMediaSample *s = sample.Get();
    struct Flag {
        const char *name;
        // The calling convention is part of the pointer type; without it the interface methods
        // would not match on 32-bit builds.
        HRESULT (STDMETHODCALLTYPE IMediaSample::*get)();
        HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
    };
    const Flag flags[] = {
        {"sync point", &IMediaSample::IsSyncPoint, &IMediaSample::SetSyncPoint},
        {"preroll", &IMediaSample::IsPreroll, &IMediaSample::SetPreroll},
        {"discontinuity", &IMediaSample::IsDiscontinuity, &IMediaSample::SetDiscontinuity},
    };
    for (const Flag &flag : flags)
        EXPECT_EQ((s->*flag.get)(), S_FALSE) << flag.name;
    for (const Flag &flag : flags) {
        EXPECT_EQ((s->*flag.set)(TRUE), S_OK) << flag.name;
        // After setting one flag all three are read, so a setter that touches a neighbour's bit is
        // caught and both names are printed.
        for (const Flag &other : flags)
            EXPECT_EQ((s->*other.get)(), &other == &flag ? S_OK : S_FALSE) << flag.name << " / " << other.name;
        // Cleared before the next round, which expects the other flags to be off.
        EXPECT_EQ((s->*flag.set)(FALSE), S_OK) << flag.name;
        EXPECT_EQ((s->*flag.get)(), S_FALSE) << flag.name;
    }
}

TEST(CMediaSample, MediaTypeIsCopiedInAndOut)
{
    StandaloneSample sample;
    AM_MEDIA_TYPE *out = reinterpret_cast<AM_MEDIA_TYPE *>(&out);
    EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sample->GetMediaType(nullptr), E_POINTER);

    CMediaType type = tl_test::AudioPcm();
    EXPECT_EQ(sample->SetMediaType(&type), S_OK);
    // The sample keeps its own copy.
    type.pbFormat[0] = 0x55;
    ASSERT_EQ(sample->GetMediaType(&out), S_OK);
    ASSERT_NE(out, nullptr);
    // The format block is copied as well, not shared, so the caller may change or free its result
    // without affecting the sample.
    EXPECT_NE(out->pbFormat, type.pbFormat);
    // Equal to a freshly made type, although the first format byte of the caller's own was changed
    // after SetMediaType.
    EXPECT_TRUE(CMediaType(*out) == tl_test::AudioPcm());
    AM_MEDIA_TYPE *second = nullptr;
    ASSERT_EQ(sample->GetMediaType(&second), S_OK);
    EXPECT_NE(second, out);
    // Each successful GetMediaType allocates a structure with its format block, both owned by the
    // caller; DeleteMediaType frees the two together.
    DeleteMediaType(second);
    DeleteMediaType(out);

    // A null type removes the attached one, after which S_FALSE with a null pointer again means
    // that there is no type.
    EXPECT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);
}

TEST(CMediaSample, ReleaseGivesTheSampleBackWithItsPropertiesReset)
{
    CComPtr<IMemAllocator> allocator;
    HRESULT hr = S_OK;
    allocator = new CMemAllocator(L"allocator", nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    // A single buffer, so while the sample is out the allocator has nothing left to give, and the
    // next sample must be the same one.
    ALLOCATOR_PROPERTIES request = {1, kSize, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    // Buffers are handed out only by a committed allocator, and the properties must be set before
    // that.
    ASSERT_EQ(allocator->Commit(), S_OK);

    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Kept only to compare addresses later; sample is overwritten by the next GetBuffer.
    IMediaSample *first = sample;
    REFERENCE_TIME start = 1;
    REFERENCE_TIME stop = 2;
    LONGLONG mediaStart = 3;
    LONGLONG mediaStop = 4;
    CMediaType type = tl_test::AudioPcm();
    // Each property gets a value that differs from the state of a fresh sample, so one that
    // survives the return is noticed below.
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetActualDataLength(5);
    sample->SetMediaType(&type);
    // An extra reference keeps it out.
    sample->AddRef();
    EXPECT_EQ(sample->Release(), 1u);
    IMediaSample *none = nullptr;
    // Without AM_GBF_NOWAIT this call would wait for a buffer that the test itself holds, and so
    // would not return.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // At zero a sample with an allocator is not destroyed but goes back to it, ready to be handed
    // out again.
    EXPECT_EQ(sample->Release(), 0u);

    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(sample, first);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    // The length returns from 5 to the full buffer size, not to zero.
    EXPECT_EQ(sample->GetActualDataLength(), kSize);
    AM_MEDIA_TYPE *out = nullptr;
    EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
    // Returned before Decommit, so that no buffer is still out when the allocator gives up its
    // memory.
    sample->Release();
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

}  // namespace
