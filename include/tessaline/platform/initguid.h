// The platform declarations' <initguid.h>: in exactly one .cpp of a program
// or module, include it before the headers whose DEFINE_GUID lines are to
// define their GUIDs there rather than only declare them. Definitions are
// weak, so GUIDs the platform runtime also defines do not clash.
#pragma once

#define INITGUID
#include "tessaline/sdk.h"

#undef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    EXTERN_C const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
