// The one header through which system code reaches Win32, COM and DirectShow.
// On Windows it takes the SDK's own headers (mingw-w64) and adds the few
// declarations they lack; on Linux it takes our declarations
// (include/tessaline/platform/, installed with the host-facing headers), which
// mirror the SDK's names, signatures, constants and GUID values.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <mmreg.h>
#include <dshow.h>
#include <qnetwork.h>
#include "platform/win/extra.h"
#else
#include "tessaline/sdk.h"
#endif
