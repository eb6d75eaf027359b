// The one header through which system code reaches Win32, COM and DirectShow.
// On Windows it takes the SDK's own headers (mingw-w64) and adds the few
// declarations they lack; on Linux it takes our declarations, which mirror
// the SDK's names, signatures, constants and GUID values.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <ocidl.h>
#include <mmreg.h>
#include <dshow.h>
#include <qnetwork.h>
#include <uuids.h>
#include "platform/win/extra.h"
#else
#include "platform/decl/win_types.h"
#include "platform/decl/win_errors.h"
#include "platform/decl/guid.h"
#include "platform/decl/win32.h"
#include "platform/decl/com.h"
#include "platform/decl/mmreg.h"
#include "platform/decl/dshow.h"
#endif
