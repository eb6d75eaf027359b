// Include after "platform/sdk.h" in exactly one .cpp per library: the
// DEFINE_GUID lines that follow (the library's own GUIDs) then define their
// GUIDs instead of only declaring them.
#pragma once

#include "platform/sdk.h"

#ifdef _WIN32
#include <initguid.h>
#else
#include "tessaline/platform/initguid.h"
#endif
