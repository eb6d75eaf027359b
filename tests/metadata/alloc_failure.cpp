/*
 * Both replaced allocators ask RefuseNext before forwarding, so they draw on one shared budget: a
 * scope of 1 lets one string or one task-memory block through and refuses the next request of
 * either kind. Each finds the runtime's function once, on its first call.
 */
#include "tests/metadata/alloc_failure.h"

#include <dlfcn.h>

#include <cstdlib>

#include "platform/sdk.h"

namespace {

// Allocations still allowed to succeed; negative when no scope is active.
int g_nAllowed = -1;
int g_nRefused = 0;

bool RefuseNext()
{
    if (g_nAllowed < 0)
        return false;
    if (g_nAllowed == 0) {
        ++g_nRefused;
        return true;
    }
    --g_nAllowed;
    return false;
}

template <class F>
F RealFunction(const char *name)
{
    // RTLD_NEXT looks past this program's own definition; finding that one again would make the
    // replacement call itself.
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol)
        std::abort();
    return reinterpret_cast<F>(symbol);
}

}  // namespace

CAllocFailure::CAllocFailure(int succeeding)
{
    g_nAllowed = succeeding;
    g_nRefused = 0;
}

CAllocFailure::~CAllocFailure() { g_nAllowed = -1; }

int CAllocFailure::Refused() const { return g_nRefused; }

EXTERN_C BSTR WINAPI SysAllocStringLen(const OLECHAR *text, UINT length)
{
    static const auto real = RealFunction<BSTR(WINAPI *)(const OLECHAR *, UINT)>("SysAllocStringLen");
    return RefuseNext() ? nullptr : real(text, length);
}

EXTERN_C LPVOID WINAPI CoTaskMemAlloc(SIZE_T size)
{
    static const auto real = RealFunction<LPVOID(WINAPI *)(SIZE_T)>("CoTaskMemAlloc");
    return RefuseNext() ? nullptr : real(size);
}
