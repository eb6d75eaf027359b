// The module's diagnostic log sink: one process-wide LogMessage that hands
// each formatted line, prefixed with the module's file name in 【 】, to a
// callback the host registers once. No lock and no allocation: every call
// formats into its own stack buffers.
//
// The message texts are the system's own, part of its behaviour: the host
// reads them, and the tests compare them exactly, character for character.
// A text that reads oddly stays as it is; changing one changes what the
// system does.
//
// Formats are wide printf-style texts with exactly these conversions:
//   %s     a wide string (LPCWSTR); a null pointer prints "(null)"
//   %d     a signed 32-bit integer (int / LONG / INT)
//   %I64i  a signed 64-bit integer: the caller must pass a 64-bit value
//          (LONGLONG / REFERENCE_TIME), not an int
//   %08x   a 32-bit value as eight lower-case hexadecimal digits
//   %%     a single '%'
// Any other '%' sequence is copied to the output as it stands and consumes
// no argument, so a mistyped format can never read a wrong argument.
#pragma once

#include <cstdarg>

#include "platform/sdk.h"
#include "tessaline/corvane_param.h"  // LOGCALLBACK, the host's sink

// Capacity of a formatted message, terminator included; longer output is cut.
constexpr int LOG_MESSAGE_CAPACITY = 1024;

// Registers the sink. The first registration with a non-null callback stays
// for the life of the module; later calls are ignored. A null callback leaves
// the sink unregistered. Also takes the module's file name for the prefix.
void SetLogCallback(LOGCALLBACK callback, LONG_PTR context);

// Formats the message and hands "【<module file name>】<message>", cut to
// 1023 characters, to the registered sink. Without a sink it returns at once.
// Callable from any thread at any time.
void LogMessage(LPCWSTR format, ...);

// The formatter alone, for texts built with the same conversions. Writes at
// most capacity - 1 characters and a terminator into buffer and returns the
// number of characters written (without the terminator). A null buffer or a
// capacity below 1 writes nothing and returns 0; a null format gives "".
int FormatLogText(LPWSTR buffer, int capacity, LPCWSTR format, ...);
int FormatLogTextV(LPWSTR buffer, int capacity, LPCWSTR format, va_list args);
