// The SDK declarations the host-facing headers rest on. On Windows they are
// the SDK's own headers and nothing else; elsewhere they are the platform
// declarations in tessaline/platform/, which mirror the SDK's names,
// signatures, constants and GUID values and are implemented by the platform
// runtime (libtlplatform). A host may include its SDK headers before or after
// this one.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <strmif.h>
#else
#include "tessaline/platform/win_types.h"
#include "tessaline/platform/win_errors.h"
#include "tessaline/platform/guid.h"
#include "tessaline/platform/win32.h"
#include "tessaline/platform/com.h"
#include "tessaline/platform/mmreg.h"
#include "tessaline/platform/dshow.h"
#endif
