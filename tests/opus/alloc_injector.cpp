/*
 * Makes one chosen allocation or event creation fail on marked threads and passes other requests
 * on to the real functions. The replaced allocators ask FailThisOne, which numbers the requests of
 * marked threads from zero and compares each number with the armed index. CreateEventW keeps a
 * count and index of its own. The counts are shared atomics, so several marked threads form one
 * sequence, while the mark belongs to each thread.
 */
#include "tests/opus/alloc_injector.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/sdk.h"

namespace {

// Unmarked threads neither fail nor advance the counts.
thread_local bool t_bCounted = false;
// The counted allocation that fails; negative when none is armed.
std::atomic<long> g_nFailAt{-1};
std::atomic<long> g_nCounted{0};
std::atomic<bool> g_bFailed{false};
std::atomic<long> g_nEventFailAt{-1};
std::atomic<long> g_nEventsCounted{0};

bool FailThisOne()
{
    if (!t_bCounted)
        return false;
    // fetch_add returns the old value. After Arm(2), indexes 0 and 1 succeed, 2 fails and 3
    // succeeds.
    const long index = g_nCounted.fetch_add(1);
    if (index != g_nFailAt.load())
        return false;
    g_bFailed = true;
    return true;
}

// malloc(0) may return null, which operator new would mistake for a failure.
void *Allocate(std::size_t size) { return std::malloc(size ? size : 1); }

}  // namespace

namespace alloc_injector {

void MarkCountedThread() { t_bCounted = true; }
void UnmarkCountedThread() { t_bCounted = false; }

void Arm(long succeeding)
{
    // Disarmed first and armed last, so a marked thread allocating meanwhile cannot meet the old
    // index with the new count.
    g_nFailAt = -1;
    g_bFailed = false;
    g_nCounted = 0;
    g_nFailAt = succeeding;
}

void Disarm()
{
    g_nFailAt = -1;
    g_nEventFailAt = -1;
}

void ArmEvents(long succeeding)
{
    g_nEventFailAt = -1;
    // The flag is shared with Arm.
    g_bFailed = false;
    g_nEventsCounted = 0;
    g_nEventFailAt = succeeding;
}

long EventsCounted() { return g_nEventsCounted.load(); }
long Counted() { return g_nCounted.load(); }
bool Failed() { return g_bFailed.load(); }

}  // namespace alloc_injector

void *operator new(std::size_t size)
{
    void *p = FailThisOne() ? nullptr : Allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new[](std::size_t size)
{
    void *p = FailThisOne() ? nullptr : Allocate(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    return FailThisOne() ? nullptr : Allocate(size);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return FailThisOne() ? nullptr : Allocate(size);
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

EXTERN_C LPVOID WINAPI CoTaskMemAlloc(SIZE_T size)
{
    // RTLD_NEXT finds the definition after this one; calling by name would recurse.
    static const auto real = reinterpret_cast<LPVOID(WINAPI *)(SIZE_T)>(dlsym(RTLD_NEXT, "CoTaskMemAlloc"));
    if (!real)
        std::abort();
    return FailThisOne() ? nullptr : real(size);
}

EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    using Real = HANDLE(WINAPI *)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "CreateEventW"));
    if (!real)
        std::abort();
    if (t_bCounted && g_nEventsCounted.fetch_add(1) == g_nEventFailAt.load()) {
        g_bFailed = true;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return real(attributes, manualReset, initialState, name);
}
