// Inspection of the runtime's file functions, for tests.
#pragma once

#include "tessaline/platform/win32.h"

// ReadFile calls made in this process so far (whatever their outcome).
LONG TlFileReadCalls();
