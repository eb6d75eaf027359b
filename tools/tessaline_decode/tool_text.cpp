/*
 * Converts text between UTF-8 and the platform's wide strings, and formats result codes and times
 * for messages. The two directions treat bad input differently: Utf8FromWide puts a replacement
 * character in its place and goes on, while WideFromUtf8 rejects the whole text. The functions
 * keep no state between calls.
 */
#include "tools/tessaline_decode/tool_text.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The lead byte carries the length and the top bits, each following byte six more: U+20AC becomes
// E2 82 AC.
void AppendCodePoint(std::string &out, uint32_t cp)
{
    // Lone surrogates and values beyond Unicode have no UTF-8 form, so U+FFFD stands in for them.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

struct NamedCode {
    HRESULT hr;
    const char *name;
};

// Searched from the front by HresultText; a code not listed here is shown as its number only.
const NamedCode kNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_POINTER, "E_POINTER"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"},
    {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
    {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED"},
    {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND"},
    {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES"},
    {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT"},
    {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED"},
};

}  // namespace

std::string Utf8FromWide(const WCHAR *text)
{
    std::string out;
    if (!text)
        return out;
    for (const WCHAR *p = text; *p; ++p) {
        uint32_t unit = uint32_t(*p);
        if constexpr (sizeof(WCHAR) == 2) {
            unit &= 0xFFFF;
            // Looking at p[1] stays within the string because *p is not the terminator, and a
            // terminator fails the low surrogate test. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600. An unpaired half falls through and is replaced.
            if (unit >= 0xD800 && unit <= 0xDBFF && (uint32_t(p[1]) & 0xFC00) == 0xDC00) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + ((uint32_t(p[1]) & 0xFFFF) - 0xDC00);
                ++p;
            }
        }
        AppendCodePoint(out, unit);
    }
    return out;
}

bool WideFromUtf8(const std::string &text, std::basic_string<WCHAR> *wide)
{
    // Built apart from *wide, so that a failure halfway leaves the caller's string as it was.
    std::basic_string<WCHAR> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint32_t lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        uint32_t cp = lead;
        // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        uint32_t lowest = 0;
        if (lead < 0x80) {
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, lowest = 0x10000;
        } else {
            return false;
        }
        // The bytes left include the lead byte, so a three-byte form with only two left (2 <= 2)
        // is cut short.
        if (text.size() - i <= size_t(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uint32_t next = static_cast<unsigned char>(text[i + size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // U+1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00.
        if (sizeof(WCHAR) == 2 && cp >= 0x10000) {
            out.push_back(WCHAR(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(WCHAR(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(WCHAR(cp));
        }
        i += size_t(extra) + 1;
    }
    *wide = std::move(out);
    return true;
}

std::string HresultText(HRESULT hr)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08x", unsigned(hr));
    for (const NamedCode &named : kNames)
        if (named.hr == hr)
            return std::string(text) + " (" + named.name + ")";
    return text;
}

std::string ClockText(double seconds)
{
    // Rounding a NaN or an infinity to an integer has no defined value, so these show as zero,
    // like negative times.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Rounded once, before the split, so that a carry reaches every field: 59.9996 seconds becomes
    // 60000 ms and prints as 1:00.000, not 0:60.000.
    const int64_t millis = int64_t(std::llround(seconds * 1000.0));
    const int64_t hours = millis / 3600000;
    const int minutes = int((millis / 60000) % 60);
    const int secs = int((millis / 1000) % 60);
    const int ms = int(millis % 1000);
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02d:%02d.%03d", static_cast<long long>(hours), minutes, secs, ms);
    else
        std::snprintf(text, sizeof text, "%d:%02d.%03d", minutes, secs, ms);
    return text;
}

size_t Utf8Characters(const std::string &text)
{
    size_t count = 0;
    for (const char ch : text)
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
            ++count;
    return count;
}

// Stops at the lead byte of the first character too many, so the cut falls between characters.
// With 2 characters of the bytes 61 C3 A9 62 it stops at 62 and returns three bytes.
std::string Utf8Prefix(const std::string &text, size_t characters)
{
    size_t at = 0;
    for (size_t taken = 0; at < text.size(); ++at)
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && taken++ == characters)
            break;
    return text.substr(0, at);
}
