// The tiny in-process COM server the runtime tests load through the registry:
// one class whose objects answer IPersist with the class id.
#pragma once

#include "tessaline/platform/com.h"

// Internal linkage: the module must not carry unique symbols that keep it loaded.
constexpr CLSID kTestModuleClsid = {0x6b1f3c2a, 0x52d4, 0x4e0b, {0x9a, 0x61, 0x3d, 0x7e, 0x10, 0xc5, 0x88, 0x2f}};

// Exported names of the module besides the COM entry points.
constexpr char kTestModuleMarkerName[] = "TlTestModuleMarker";
constexpr int kTestModuleMarkerValue = 0x5eed;
typedef int (*TestModuleMarkerFunction)();
