// Conversion between the runtime's wide text (WCHAR, UTF-32 on Linux) and the
// UTF-8 the operating system takes for paths and messages.
#pragma once

#include <string>

#include "tessaline/platform/win_types.h"

#pragma GCC visibility push(hidden)
namespace tl::runtime {

// Invalid code points (surrogates, values above U+10FFFF) become U+FFFD.
std::string WideToUtf8(const WCHAR *text);
std::string WideToUtf8(const WCHAR *text, size_t length);

// Malformed byte sequences become U+FFFD, one per offending byte.
std::wstring Utf8ToWide(const char *text);

}  // namespace tl::runtime
#pragma GCC visibility pop
