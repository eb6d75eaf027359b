// The module's registration data: the filter record that registration writes
// to the filter mapper, and the class table (g_Templates / g_cTemplates) that
// the class factory and registration read.
#pragma once

#include "platform/base/amovie_setup.h"
#include "platform/base/class_factory.h"

// The filter's name in the registry, the filter mapper and the class table.
extern const WCHAR kTessalineFilterName[];
// One above normal: preferred over other normal-merit filters for the same input.
constexpr DWORD kTessalineFilterMerit = MERIT_NORMAL + 1;

// The filter mapper record of the filter: two pins, "Input" taking any
// MEDIATYPE_Stream, and "Output" without registered types.
extern const AMOVIESETUP_FILTER g_sudTessaline;
