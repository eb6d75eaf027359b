// Copies of wide strings in the allocators COM callers free: BSTRs
// (SysFreeString) and task memory (CoTaskMemFree).
#pragma once

#include <string>

#include "platform/sdk.h"

namespace tl_metadata {

// A new BSTR holding the text (an empty BSTR for empty text); null when the
// allocation fails.
BSTR AllocBstr(const std::wstring &text);

// A new zero-terminated copy in task memory; null when the allocation fails.
LPOLESTR AllocTaskText(const std::wstring &text);

}  // namespace tl_metadata
