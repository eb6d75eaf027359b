// Contract of task memory: CoTaskMemAlloc(0) is a real block, realloc keeps
// the contents, a zero-size realloc frees. Leaks show up under LeakSanitizer.
#include <gtest/gtest.h>

#include <cstring>

#include "tessaline/platform/com.h"

namespace {

TEST(RuntimeTaskMemory, ZeroByteAllocationsAreDistinctBlocks)
{
    void *a = CoTaskMemAlloc(0);
    void *b = CoTaskMemAlloc(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    CoTaskMemFree(a);
    CoTaskMemFree(b);
}

TEST(RuntimeTaskMemory, ReallocKeepsContents)
{
    auto *p = static_cast<BYTE *>(CoTaskMemAlloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        p[i] = static_cast<BYTE>(i * 3);
    p = static_cast<BYTE *>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], static_cast<BYTE>(i * 3));
    std::memset(p + 16, 0, 4096 - 16);
    CoTaskMemFree(p);
}

TEST(RuntimeTaskMemory, ReallocOfNullAllocatesAndToZeroFrees)
{
    void *p = CoTaskMemRealloc(nullptr, 32);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 32);
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // p is freed: a leak or double free would show
    CoTaskMemFree(nullptr);
}

}  // namespace
