// How the tool gets its Tessaline filter object: the one place that knows.
#pragma once

#include <string>

#include "platform/sdk.h"

// A new filter with one reference for the caller; on failure an HRESULT and a
// one-line reason in *error.
HRESULT CreateTessalineFilter(IBaseFilter** filter, std::string* error);
