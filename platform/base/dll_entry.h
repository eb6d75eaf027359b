// The base classes' module entry routine: process attach and detach of a
// module built on them. The module's start-up code calls it with the
// module's instance handle.
#pragma once

#include "platform/sdk.h"

// The module's instance handle, recorded at attach.
extern HINSTANCE g_hInst;
// The operating system's platform id (VER_PLATFORM_*), recorded at attach;
// VER_PLATFORM_WIN32_WINDOWS when the system cannot tell.
extern DWORD g_amPlatform;

// Attach: no thread notifications, termination on heap corruption where the
// system offers it, the platform id and instance handle recorded, and every
// template's initialisation routine called with TRUE. Detach: the routines
// with FALSE. Always TRUE.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
