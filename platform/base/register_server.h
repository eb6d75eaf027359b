// Registration of the module's classes (the template table g_Templates):
// the COM server keys under HKEY_CLASSES_ROOT\CLSID and, for every template
// with a filter record, the filter mapper's entry in the DirectShow filters
// category.
#pragma once

#include "platform/sdk.h"

// Registers (TRUE) or unregisters (FALSE) every class of the module. Returns
// the first failure: a system error as an HRESULT, or the filter mapper's
// result; the mapper's "not registered" (0x80070002) counts as success.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
