// OutputDebugStringW goes to standard error, and only when TL_DEBUG_OUTPUT is
// set to a non-empty value; otherwise debug output costs one lookup.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/wide_text.h"

namespace {
constexpr char kEnableVariable[] = "TL_DEBUG_OUTPUT";
}

EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR text)
{
    const char *enabled = std::getenv(kEnableVariable);
    if (!text || !enabled || !*enabled)
        return;
    try {
        const std::string narrow = tl::runtime::WideToUtf8(text);
        std::fwrite(narrow.data(), 1, narrow.size(), stderr);
        std::fflush(stderr);
    } catch (const std::bad_alloc &) {
        // Debug output is best effort.
    }
}
