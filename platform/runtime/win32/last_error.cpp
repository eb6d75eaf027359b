// The per-thread last-error value.
#include "tessaline/platform/win32.h"

namespace {
// Starts as ERROR_SUCCESS in each thread; other threads' failures never show here.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

EXTERN_C DWORD WINAPI GetLastError(void) { return t_lastError; }

EXTERN_C void WINAPI SetLastError(DWORD error) { t_lastError = error; }
