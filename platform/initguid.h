// Include after "platform/sdk.h" in exactly one .cpp per library: the
// DEFINE_GUID lines that follow (the library's own GUIDs) then define their
// GUIDs instead of only declaring them.
#pragma once

#include "platform/sdk.h"

#ifdef _WIN32
#include <initguid.h>
#else
#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif
