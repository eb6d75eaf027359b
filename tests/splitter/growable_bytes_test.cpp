// CGrowableBytes: counts, capacities by the growth step, zeroed new bytes,
// contents kept across growth, and the size limit.
#include <cstring>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "splitter/growable_bytes.h"

namespace {

// Also works on an empty buffer: a null pointer plus 0 gives an empty range.
std::vector<BYTE> Contents(const CGrowableBytes &bytes)
{
    return std::vector<BYTE>(bytes.GetData(), bytes.GetData() + bytes.GetCount());
}

// Each byte is 7 above the one before, modulo 256: seed 3 gives 3, 10, 17. The sequence repeats
// only after 256 bytes, so lost or shifted contents show up in a comparison.
std::vector<BYTE> Pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<BYTE>(seed + i * 7);
    return data;
}

TEST(CGrowableBytesTest, StartsEmpty)
{
    CGrowableBytes bytes;
    EXPECT_EQ(bytes.GetCount(), 0u);
    EXPECT_EQ(bytes.GetCapacity(), 0u);
    EXPECT_EQ(bytes.GetGrowBy(), 0u);
    EXPECT_EQ(bytes.GetData(), nullptr);
}

TEST(CGrowableBytesTest, WithoutStepGrowsToExactlyTheCountWithZeroBytes)
{
    CGrowableBytes bytes;
    bytes.SetCount(37);
    EXPECT_EQ(bytes.GetCount(), 37u);
    EXPECT_EQ(bytes.GetCapacity(), 37u);
    ASSERT_NE(bytes.GetData(), nullptr);
    EXPECT_EQ(Contents(bytes), std::vector<BYTE>(37, 0));
}

// One SetCount call and its outcome. The rows run on a single buffer, so each expected capacity
// depends on the rows before it and their order matters.
struct GrowthStep {
    size_t count;
    size_t growBy;
    size_t expectedCapacity;
    bool reallocates;
};

// Capacities worked out by hand from the rule: growing past the capacity
// reserves the step beyond the old capacity, at least the new count; the
// last non-zero step stays in force.
TEST(CGrowableBytesTest, GrowthFollowsTheStep)
{
    const GrowthStep steps[] = {
        {100, 0, 100, true},      // exact
        {150, 1024, 1124, true},  // 100 + 1024
        {1124, 0, 1124, false},   // fits
        {1125, 0, 2148, true},    // 1124 + 1024, step kept
        {500, 0, 2148, false},    // shrinking keeps the storage
        {9000, 0, 9000, true},    // the step is not enough: the count
        {9001, 16, 9016, true},   // 9000 + 16
    };
    CGrowableBytes bytes;
    for (const GrowthStep &step : steps) {
        SCOPED_TRACE(testing::Message() << "count " << step.count << " step " << step.growBy);
        // Taken before SetCount, to compare with the pointer afterwards.
        const BYTE *before = bytes.GetData();
        bytes.SetCount(step.count, step.growBy);
        EXPECT_EQ(bytes.GetCount(), step.count);
        EXPECT_EQ(bytes.GetCapacity(), step.expectedCapacity);
        // Only the kept storage is checked by address; after a reallocation the allocator may
        // return the same address, so a difference proves nothing.
        if (!step.reallocates) {
            EXPECT_EQ(bytes.GetData(), before);
        }
    }
}

TEST(CGrowableBytesTest, ContentsSurviveGrowth)
{
    CGrowableBytes bytes;
    const std::vector<BYTE> first = Pattern(300, 3);
    bytes.SetData(first.data(), first.size());
    bytes.SetCount(5000, 1024);
    std::vector<BYTE> expected = first;
    // The first 300 bytes must be the old contents and bytes 300 to 4999 must be zero.
    expected.resize(5000, 0);
    EXPECT_EQ(Contents(bytes), expected);
}

TEST(CGrowableBytesTest, RegrowingAfterShrinkGivesZeroBytes)
{
    CGrowableBytes bytes;
    const std::vector<BYTE> filled(10, 0xAA);
    bytes.SetData(filled.data(), filled.size());
    bytes.SetCount(4);
    // The capacity is still 10, so no new allocation happens here. SetCount itself has to clear
    // bytes 4 to 9, or the old 0xAA values would reappear.
    bytes.SetCount(10);
    const std::vector<BYTE> expected = {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Contents(bytes), expected);
}

TEST(CGrowableBytesTest, AppendAndSetData)
{
    CGrowableBytes bytes;
    const std::vector<BYTE> a = Pattern(5, 1);
    const std::vector<BYTE> b = Pattern(2000, 9);
    bytes.Append(a.data(), a.size());
    bytes.Append(b.data(), b.size(), 1024);
    std::vector<BYTE> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Contents(bytes), expected);
    EXPECT_EQ(bytes.GetCapacity(), 2005u);  // 5 + 1024 is not enough

    // A null source is allowed when the size is 0, and the contents stay as they are.
    bytes.Append(nullptr, 0);
    EXPECT_EQ(Contents(bytes), expected);

    // SetData replaces the contents instead of appending, and like shrinking it keeps the larger
    // storage.
    bytes.SetData(a.data(), a.size());
    EXPECT_EQ(Contents(bytes), a);
    EXPECT_EQ(bytes.GetCapacity(), 2005u);
}

TEST(CGrowableBytesTest, CountAboveTheLimitThrowsAndChangesNothing)
{
    CGrowableBytes bytes;
    const std::vector<BYTE> data = Pattern(64, 5);
    bytes.SetData(data.data(), data.size());
    EXPECT_THROW(bytes.SetCount(CGrowableBytes::MAX_COUNT + 1), std::bad_alloc);
    // The largest size_t would wrap to a small number if a step or count were added before the
    // limit check.
    EXPECT_THROW(bytes.SetCount(static_cast<size_t>(-1)), std::bad_alloc);
    // Append is limited by the resulting count: 64 + (MAX_COUNT - 63) is one above the limit,
    // though the appended size alone is below it. The throw must come before the source is read,
    // since it holds only 64 bytes.
    EXPECT_THROW(bytes.Append(data.data(), CGrowableBytes::MAX_COUNT - 63), std::bad_alloc);
    EXPECT_EQ(Contents(bytes), data);
    EXPECT_EQ(bytes.GetCapacity(), 64u);
}

}  // namespace
