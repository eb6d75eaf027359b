// A stand-in module for the log sink tests: a shared object with its own
// copy of the sink (linked from tl_log with hidden visibility), so the name
// in the brackets is this object's own file name. It exports one entry per
// kind of argument, since a variadic call cannot be forwarded.
#include "module/log_sink.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT void ProbeSetLogCallback(LOGCALLBACK callback, LONG_PTR context) { SetLogCallback(callback, context); }

PROBE_EXPORT void ProbeLogText(LPCWSTR format) { LogMessage(format); }

PROBE_EXPORT void ProbeLogString(LPCWSTR format, LPCWSTR value) { LogMessage(format, value); }

PROBE_EXPORT void ProbeLogInt(LPCWSTR format, int value) { LogMessage(format, value); }

PROBE_EXPORT void ProbeLogInt64(LPCWSTR format, LONGLONG value) { LogMessage(format, value); }

PROBE_EXPORT void ProbeLogHex(LPCWSTR format, DWORD value) { LogMessage(format, value); }
