// Text helpers of the tool: wide strings from the COM side to UTF-8, and
// HRESULTs and times for messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sdk.h"

// UTF-8 of a null-terminated wide string (16-bit units as UTF-16, 32-bit
// units as code points); null gives "".
std::string Utf8FromWide(const WCHAR* text);

// "0x80004005 (E_FAIL)" for the common codes, else the hexadecimal value.
std::string HresultText(HRESULT hr);

// Seconds as "m:ss.mmm" (or "h:mm:ss.mmm" from an hour on).
std::string ClockText(double seconds);
