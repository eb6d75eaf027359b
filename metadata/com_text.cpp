/*
 * Both functions answer a text too long for the allocator's size type with null, just like a
 * failed allocation, so callers have one test to make.
 */
#include "metadata/com_text.h"

#include <cstring>
#include <limits>

namespace tl_metadata {

BSTR AllocBstr(const std::wstring &text)
{
    // SysAllocStringLen takes a UINT count, so without this test the cast could shorten the text.
    if (text.size() > std::numeric_limits<UINT>::max() / sizeof(OLECHAR))
        return nullptr;
    return SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
}

LPOLESTR AllocTaskText(const std::wstring &text)
{
    const size_t units = text.size() + 1;
    if (units > std::numeric_limits<SIZE_T>::max() / sizeof(OLECHAR))
        return nullptr;
    auto *copy = static_cast<LPOLESTR>(CoTaskMemAlloc(units * sizeof(OLECHAR)));
    if (copy)
        std::memcpy(copy, text.c_str(), units * sizeof(OLECHAR));
    return copy;
}

}  // namespace tl_metadata
