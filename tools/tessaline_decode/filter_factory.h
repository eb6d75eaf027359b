// How the tool gets its Tessaline filter: as a host does, from the module
// build/lib/tessaline.so (beside the tool's bin/ folder, or the file named by
// the environment variable TESSALINE_MODULE), loaded with LoadLibraryW, its
// DllGetClassObject found with GetProcAddress and the filter made by its
// class factory. The module stays loaded for the life of the process.
#pragma once

#include <string>

#include "platform/sdk.h"

// The module file the tool loads.
std::string TessalineModulePath();

// A new filter with one reference for the caller; on failure an HRESULT and a
// one-line reason in *error.
HRESULT CreateTessalineFilter(IBaseFilter **filter, std::string *error);
