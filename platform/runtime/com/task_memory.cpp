// Task memory over the C heap. A zero-byte request still yields a distinct
// block, as CoTaskMemAlloc does on Windows.
#include <cstdlib>

#include "tessaline/platform/com.h"

namespace {
constexpr SIZE_T kMinimumBlock = 1;
}

EXTERN_C LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : kMinimumBlock); }

EXTERN_C LPVOID WINAPI CoTaskMemRealloc(LPVOID block, SIZE_T size)
{
    if (!block)
        return CoTaskMemAlloc(size);
    // A size of zero frees the block and gives no new one.
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

EXTERN_C void WINAPI CoTaskMemFree(LPVOID block) { std::free(block); }
