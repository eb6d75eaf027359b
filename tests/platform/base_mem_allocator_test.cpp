// CMemAllocator through IMemAllocator: properties, commit and decommit,
// handing out and taking back samples, blocking callers and their release
// from other threads, and the allocator's lifetime while samples are out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/mem_allocator.h"
#include "platform/base/unknown.h"
#include "tests/platform/base_test_filters.h"

namespace {

// The returned pointer holds the only reference, so the allocator is destroyed along with it
// unless a sample is still out.
CComPtr<IMemAllocator> NewAllocator()
{
    HRESULT hr = S_OK;
    CComPtr<IMemAllocator> allocator(new CMemAllocator(L"allocator", nullptr, &hr));
    EXPECT_EQ(hr, S_OK);
    return allocator;
}

// An allocator with the given properties, committed.
CComPtr<IMemAllocator> CommittedAllocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0)
{
    CComPtr<IMemAllocator> allocator = NewAllocator();
    // The order is count, size, alignment, prefix. Size and alignment are requests, and the
    // granted size may be larger.
    ALLOCATOR_PROPERTIES request = {count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual = {};
    // SetProperties has to come before Commit, which fails without a size and blocks later
    // changes. EXPECT is used because the ASSERT macros return without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK);
    return allocator;
}

TEST(CMemAllocator, QueryInterfaceAndCreateInstance)
{
    // The result starts as a failure, so the S_OK below must have been written by CreateInstance.
    HRESULT hr = E_FAIL;
    CUnknown *object = CMemAllocator::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(hr, S_OK);
    CComPtr<IMemAllocator> allocator;
    // The raw object pointer holds no reference. This query takes the first one and allocator owns
    // it from here on, which is why the count below is 2: allocator and unknown.
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.ppv()), S_OK);
    CComPtr<IUnknown> unknown;
    EXPECT_EQ(allocator->QueryInterface(IID_IUnknown, unknown.ppv()), S_OK);
    EXPECT_EQ(tl_test::RefCount(allocator), 2u);
    // The pointer starts as its own address, not null, so the check below proves that a failed
    // query clears it.
    void *out = &out;
    EXPECT_EQ(allocator->QueryInterface(IID_IMediaSample, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(CMemAllocator, SetPropertiesChecksAndGrantsRoundedSizes)
{
    CComPtr<IMemAllocator> allocator = NewAllocator();
    ALLOCATOR_PROPERTIES actual = {};
    ALLOCATOR_PROPERTIES request = {1, 100, 1, 0};
    EXPECT_EQ(allocator->SetProperties(nullptr, &actual), E_POINTER);
    EXPECT_EQ(allocator->SetProperties(&request, nullptr), E_POINTER);
    EXPECT_EQ(allocator->GetProperties(nullptr), E_POINTER);

    struct Case {
        ALLOCATOR_PROPERTIES request;
        HRESULT result;
        LONG grantedSize;
    };
    // Prefix plus size is rounded up to a multiple of the alignment, then the prefix is taken off
    // again: 100 at 16 gives 112, while 8 + 100 = 108 becomes 112 and leaves 104. Alignments must
    // be positive powers of two. In the last row, rounding 0x7FFFFFF0 up to a multiple of 64 gives
    // 0x80000000, which no longer fits a LONG. Zero count and size are accepted here and refused
    // only by Commit.
    const Case cases[] = {
        {{2, 100, 1, 0}, S_OK, 100},          {{2, 100, 16, 0}, S_OK, 112},
        {{2, 100, 16, 8}, S_OK, 104},  // prefix and buffer fill whole units
        {{3, 128, 64, 0}, S_OK, 128},         {{0, 0, 1, 0}, S_OK, 0},
        {{2, 100, 0, 0}, VFW_E_BADALIGN, 0},  {{2, 100, 3, 0}, VFW_E_BADALIGN, 0},
        {{2, 100, 12, 0}, VFW_E_BADALIGN, 0}, {{2, 100, -4, 0}, VFW_E_BADALIGN, 0},
        {{-1, 100, 1, 0}, E_INVALIDARG, 0},   {{2, -1, 1, 0}, E_INVALIDARG, 0},
        {{2, 100, 1, -1}, E_INVALIDARG, 0},   {{2, 0x7FFFFFF0, 64, 0}, E_INVALIDARG, 0},
    };
    for (const Case &c : cases) {
        ALLOCATOR_PROPERTIES in = c.request;
        // The value -9 is never granted, so a member that SetProperties left unwritten would show
        // up in the comparisons.
        ALLOCATOR_PROPERTIES granted = {-9, -9, -9, -9};
        EXPECT_EQ(allocator->SetProperties(&in, &granted), c.result) << c.request.cbBuffer << "/" << c.request.cbAlign;
        if (c.result != S_OK)
            continue;
        EXPECT_EQ(granted.cBuffers, c.request.cBuffers);
        EXPECT_EQ(granted.cbBuffer, c.grantedSize);
        EXPECT_EQ(granted.cbAlign, c.request.cbAlign);
        EXPECT_EQ(granted.cbPrefix, c.request.cbPrefix);
        ALLOCATOR_PROPERTIES now = {};
        EXPECT_EQ(allocator->GetProperties(&now), S_OK);
        EXPECT_EQ(now.cBuffers, granted.cBuffers);
        EXPECT_EQ(now.cbBuffer, granted.cbBuffer);
        EXPECT_EQ(now.cbAlign, granted.cbAlign);
        EXPECT_EQ(now.cbPrefix, granted.cbPrefix);
    }

    // The request and the answer may be one structure.
    ALLOCATOR_PROPERTIES both = {1, 10, 8, 0};
    // SetProperties must read the whole request before it writes the answer over it. A size of 10
    // at alignment 8 becomes 16.
    EXPECT_EQ(allocator->SetProperties(&both, &both), S_OK);
    EXPECT_EQ(both.cbBuffer, 16);
}

TEST(CMemAllocator, PropertiesAreFixedWhileCommittedOrWhileSamplesAreOut)
{
    CComPtr<IMemAllocator> allocator = CommittedAllocator(2, 64);
    ALLOCATOR_PROPERTIES request = {4, 128, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Decommit succeeds while a sample is out but stays pending. The allocator no longer counts as
    // committed, so SetProperties now fails with a different code, for the outstanding buffer.
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    // Returning the last sample completes the decommit, and only then can the properties change.
    sample->Release();
    EXPECT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ALLOCATOR_PROPERTIES now = {};
    allocator->GetProperties(&now);
    EXPECT_EQ(now.cBuffers, 4);
    EXPECT_EQ(now.cbBuffer, 128);
}

TEST(CMemAllocator, CommitNeedsASize)
{
    struct Case {
        bool setProperties;
        ALLOCATOR_PROPERTIES request;
    };
    // The three rows are no properties at all, a count of zero and a size of zero. SetProperties
    // accepts the zeros, so it is Commit that has to refuse them.
    const Case cases[] = {{false, {}}, {true, {0, 64, 1, 0}}, {true, {2, 0, 1, 0}}};
    for (const Case &c : cases) {
        CComPtr<IMemAllocator> allocator = NewAllocator();
        if (c.setProperties) {
            ALLOCATOR_PROPERTIES in = c.request;
            ALLOCATOR_PROPERTIES actual = {};
            ASSERT_EQ(allocator->SetProperties(&in, &actual), S_OK);
        }
        EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
        // Starting from a pointer that is not null shows that GetBuffer clears its output when it
        // fails.
        IMediaSample *sample = reinterpret_cast<IMediaSample *>(&sample);
        EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
        EXPECT_EQ(sample, nullptr);
    }
}

TEST(CMemAllocator, GetBufferHandsOutDistinctAlignedBuffersUntilNoneIsLeft)
{
    constexpr LONG kCount = 3;
    constexpr LONG kAlign = 32;
    constexpr LONG kPrefix = 8;
    // Prefix and size give 8 + 100 = 108, rounded up to 128, so each buffer is granted 120 bytes.
    // The loops below therefore use the granted size and not the 100 asked for.
    CComPtr<IMemAllocator> allocator = CommittedAllocator(kCount, 100, kAlign, kPrefix);
    ALLOCATOR_PROPERTIES props = {};
    allocator->GetProperties(&props);

    IMediaSample *none = reinterpret_cast<IMediaSample *>(&none);
    EXPECT_EQ(allocator->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);

    std::vector<IMediaSample *> samples;
    std::vector<BYTE *> buffers;
    for (LONG i = 0; i < kCount; ++i) {
        IMediaSample *sample = nullptr;
        // With AM_GBF_NOWAIT a missing buffer makes the test fail at once; without the flag the
        // call would block forever.
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        EXPECT_EQ(sample->GetSize(), props.cbBuffer);
        BYTE *pointer = nullptr;
        ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
        // The alignment holds for the pointer handed out, not for the start of the prefix, which
        // lies 8 bytes before it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer) % kAlign, 0u);
        samples.push_back(sample);
        buffers.push_back(pointer);
    }
    // The set drops duplicates, so equal sizes mean that no sample was handed out twice.
    EXPECT_EQ(std::set<IMediaSample *>(samples.begin(), samples.end()).size(), samples.size());
    // Each buffer and the prefix in front of it are its own: fill them all, then check.
    for (size_t i = 0; i < buffers.size(); ++i)
        for (LONG b = -kPrefix; b < props.cbBuffer; ++b)
            buffers[i][b] = static_cast<BYTE>(i + 1);
    // Checking starts only after every buffer is filled. If two ranges overlapped, the later fill
    // would have left its number in the earlier buffer.
    for (size_t i = 0; i < buffers.size(); ++i)
        for (LONG b = -kPrefix; b < props.cbBuffer; ++b)
            ASSERT_EQ(buffers[i][b], static_cast<BYTE>(i + 1)) << i << " " << b;

    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(none, nullptr);
    for (IMediaSample *sample : samples)
        sample->Release();
    IMediaSample *again = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    again->Release();
}

TEST(CMemAllocator, DecommitWaitsForTheLastSampleBeforeFreeing)
{
    CComPtr<IMemAllocator> allocator = CommittedAllocator(2, 64);
    IMediaSample *out = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);
    // A second Decommit while the first is still pending also succeeds.
    EXPECT_EQ(allocator->Decommit(), S_OK);

    IMediaSample *none = nullptr;
    // One of the two buffers is free, yet the call is refused because the allocator is
    // decommitted. It returns at once although the flags would allow it to wait.
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    // The outstanding buffer stays usable (AddressSanitizer would see otherwise).
    BYTE *pointer = nullptr;
    out->GetPointer(&pointer);
    for (LONG i = 0; i < out->GetSize(); ++i)
        pointer[i] = 0xA5;
    out->Release();

    // A new commit makes new buffers.
    EXPECT_EQ(allocator->Commit(), S_OK);
    // Commit on an allocator that is already committed succeeds as well.
    EXPECT_EQ(allocator->Commit(), S_OK);
    IMediaSample *fresh = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&fresh, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    fresh->Release();
}

TEST(CMemAllocator, CommitDuringAPendingDecommitKeepsTheSamples)
{
    CComPtr<IMemAllocator> allocator = CommittedAllocator(1, 64);
    IMediaSample *out = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&out, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->Decommit(), S_OK);
    // This Commit cancels the pending decommit. The single sample is still out, so the next call
    // times out and no second buffer is made.
    EXPECT_EQ(allocator->Commit(), S_OK);
    IMediaSample *none = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    out->Release();
    IMediaSample *again = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    // The same pointer comes back, which shows that the sample was kept and not freed and made
    // anew.
    EXPECT_EQ(again, out);
    again->Release();
}

TEST(CMemAllocator, ReleaseBufferRefusesWhatIsNotItsOutstandingSample)
{
    CComPtr<IMemAllocator> allocator = CommittedAllocator(1, 64);
    CComPtr<IMemAllocator> other = CommittedAllocator(1, 64);
    EXPECT_EQ(allocator->ReleaseBuffer(nullptr), E_POINTER);

    IMediaSample *foreign = nullptr;
    ASSERT_EQ(other->GetBuffer(&foreign, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->ReleaseBuffer(foreign), E_INVALIDARG);
    // The refused call took no reference, so the sample is still out from the other allocator and
    // has to be released in the normal way.
    foreign->Release();
    // Its own sample while it is free.
    IMediaSample *sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->Release();
    // The allocator is still committed and keeps its released sample for reuse, so the pointer
    // still names an existing object here. Sample->Release has already returned it, and returning
    // it again is refused.
    EXPECT_EQ(allocator->ReleaseBuffer(sample), E_UNEXPECTED);
}

TEST(CMemAllocator, AnOutstandingSampleKeepsTheAllocatorAlive)
{
    // The count covers every active object in the process, so the test compares against its
    // starting value and not against zero.
    const LONG before = CBaseObject::ObjectsActive();
    IMediaSample *sample = nullptr;
    {
        CComPtr<IMemAllocator> allocator = CommittedAllocator(1, 64);
        // Only the allocator adds to this count; the sample made by Commit does not.
        EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        // One reference is the test's own and the other is held for the outstanding sample.
        EXPECT_EQ(tl_test::RefCount(allocator), 2u);
    }
    // The test's reference is gone; the sample's remains.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    BYTE *pointer = nullptr;
    ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
    pointer[0] = 1;
    pointer[63] = 2;
    // Releasing the sample returns it to the allocator and drops the last reference to the
    // allocator, which is then destroyed. Neither sample nor pointer may be used after this.
    EXPECT_EQ(sample->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

// Two threads share one buffer; each waits in GetBuffer for the other to
// release it. Every pass must get the buffer and see only its own bytes.
TEST(CMemAllocatorThreads, BlockedGetBufferIsReleasedByReleaseFromAnotherThread)
{
    constexpr int kPasses = 300;
    CComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16);
    std::atomic<int> failures{0};
    auto worker = [&](BYTE mark) {
        for (int i = 0; i < kPasses; ++i) {
            IMediaSample *sample = nullptr;
            // Flags of 0 make the call wait until the other thread releases the single buffer. On
            // failure there is no sample to use or release, so the pass ends here.
            if (allocator->GetBuffer(&sample, nullptr, nullptr, 0) != S_OK) {
                ++failures;
                continue;
            }
            BYTE *pointer = nullptr;
            sample->GetPointer(&pointer);
            for (int b = 0; b < 16; ++b)
                pointer[b] = mark;
            // The whole buffer is written before it is read back. If both threads held it at once,
            // one could find the other's mark among its 16 bytes.
            for (int b = 0; b < 16; ++b)
                if (pointer[b] != mark)
                    ++failures;
            // This release is what wakes the other thread; if it were left out, the other would
            // wait forever.
            sample->Release();
        }
    };
    std::thread a(worker, BYTE{1});
    std::thread b(worker, BYTE{2});
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

// Callers blocked because every buffer is out all return when the
// allocator is decommitted.
TEST(CMemAllocatorThreads, DecommitReleasesEveryBlockedCaller)
{
    constexpr int kWaiters = 4;
    CComPtr<IMemAllocator> allocator = CommittedAllocator(1, 16);
    IMediaSample *held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    std::atomic<int> started{0};
    // Each thread writes only its own element and the vector is not resized, so no lock is needed.
    // The S_OK start value fails the final check if a thread never stores its result.
    std::vector<HRESULT> results(kWaiters, S_OK);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        // The rest is captured by reference and stays in scope until the joins below.
        waiters.emplace_back([&, i] {
            ++started;
            IMediaSample *sample = nullptr;
            results[static_cast<size_t>(i)] = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            if (sample)
                sample->Release();
        });
    }
    // The counter only shows that each thread is about to call GetBuffer, not that it is already
    // blocked. Both cases must end the same way, since a caller arriving after Decommit is refused
    // with the same code.
    while (started.load() < kWaiters)
        std::this_thread::yield();
    // Decommit does not wait for the held sample. It returns while the sample is still out, and
    // the blocked callers are let go at once.
    EXPECT_EQ(allocator->Decommit(), S_OK);
    // The joins must come before results is read, since they make the threads' writes visible
    // here.
    for (std::thread &t : waiters)
        t.join();
    for (HRESULT hr : results)
        EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
    held->Release();
}

// Commit and Decommit race with GetBuffer and Release on another thread:
// each call answers S_OK or VFW_E_NOT_COMMITTED, and nothing leaks.
TEST(CMemAllocatorThreads, CommitAndDecommitRaceWithGetBuffer)
{
    constexpr int kRounds = 300;
    CComPtr<IMemAllocator> allocator = CommittedAllocator(2, 32);
    std::atomic<bool> done{false};
    std::atomic<int> unexpected{0};
    std::atomic<int> got{0};
    std::thread consumer([&] {
        while (!done.load()) {
            IMediaSample *sample = nullptr;
            // The consumer releases each sample before asking for the next, so it holds at most
            // one of the two buffers.
            HRESULT hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
            if (hr == S_OK) {
                ++got;
                BYTE *pointer = nullptr;
                sample->GetPointer(&pointer);
                pointer[0] = 7;
                pointer[31] = 7;
                sample->Release();
            } else if (hr == VFW_E_NOT_COMMITTED) {
                std::this_thread::yield();
            } else {
                ++unexpected;
            }
        }
    });
    // A round may find the consumer holding a sample, in which case Commit cancels a pending
    // decommit, or holding none, in which case the buffers are made anew. Both calls must return
    // S_OK either way.
    for (int i = 0; i < kRounds; ++i) {
        if (allocator->Decommit() != S_OK)
            ++unexpected;
        if (allocator->Commit() != S_OK)
            ++unexpected;
    }
    // Leave the allocator committed until the consumer has had buffers at least once.
    while (got.load() == 0)
        std::this_thread::yield();
    // The flag is set only after at least one buffer was handed out; otherwise the rounds could
    // finish before the consumer got any and the test would prove nothing.
    done = true;
    // The join has to come before the last Decommit, so that no sample is out and the decommit can
    // complete at once.
    consumer.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(allocator->Decommit(), S_OK);
}

}  // namespace
