// Text helpers of the tool: wide strings from the COM side to UTF-8, and
// HRESULTs and times for messages.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sdk.h"

// UTF-8 of a null-terminated wide string (16-bit units as UTF-16, 32-bit
// units as code points); null gives "".
std::string Utf8FromWide(const WCHAR *text);

// Wide text (code points, or UTF-16 in 16-bit units) of UTF-8, for paths the
// runtime takes as wide strings; independent of the C locale. False, with
// *wide untouched, when text is no well-formed UTF-8 (a stray or missing
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF): such a
// name cannot reach the file through the wide interfaces.
bool WideFromUtf8(const std::string &text, std::basic_string<WCHAR> *wide);

// "0x80004005 (E_FAIL)" for the common codes, else the hexadecimal value.
std::string HresultText(HRESULT hr);

// Seconds as "m:ss.mmm" (or "h:mm:ss.mmm" from an hour on).
std::string ClockText(double seconds);

// Characters (code points) of UTF-8 text: the bytes that begin one.
size_t Utf8Characters(const std::string &text);
// The first `characters` characters of UTF-8 text (all of it when shorter),
// never part of one.
std::string Utf8Prefix(const std::string &text, size_t characters);
