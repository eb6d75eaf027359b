// The text form of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case
// hex when written, either case when read. CLSIDFromString also takes a
// ProgID, looked up under HKEY_CLASSES_ROOT\<ProgID>\CLSID.
#include <string>

#include "tessaline/platform/com.h"
#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/registry_view.h"

namespace {

// Two braces, 32 hex digits and four dashes.
constexpr int kGuidTextLength = 38;  // without the terminating zero
constexpr int kGuidTextSize = kGuidTextLength + 1;
constexpr WCHAR kHexDigits[] = L"0123456789ABCDEF";
// Offsets of the dashes within the braced text.
constexpr int kDashes[] = {9, 14, 19, 24};

// The 16 bytes in text order: Data1..Data3 big-endian as written, then Data4.
void ToTextBytes(REFGUID guid, BYTE out[16])
{
    // Shifts of 24, 16, 8 and 0 make the result independent of the machine's byte order:
    // 0x12345678 gives 12, 34, 56, 78.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<BYTE>(guid.Data1 >> (24 - 8 * i));
    out[4] = static_cast<BYTE>(guid.Data2 >> 8);
    out[5] = static_cast<BYTE>(guid.Data2);
    out[6] = static_cast<BYTE>(guid.Data3 >> 8);
    out[7] = static_cast<BYTE>(guid.Data3);
    for (int i = 0; i < 8; ++i)
        out[8 + i] = guid.Data4[i];
}

GUID FromTextBytes(const BYTE b[16])
{
    GUID guid;
    // The casts to DWORD keep a first byte of 0x80 or more from being shifted into the sign bit of
    // an int.
    guid.Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | DWORD(b[3]);
    guid.Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
    guid.Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = b[8 + i];
    return guid;
}

// Gives -1 for anything but a hex digit, the terminating zero included; ParseBraced relies on that
// to stop at the end of a short text.
int HexValue(WCHAR c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Positions count the opening brace as 0, for reading and writing alike.
bool IsDashPosition(int i)
{
    for (int d : kDashes)
        if (d == i)
            return true;
    return false;
}

// Accepts exactly 38 characters and writes *guid only when all of them fit. The scan stops at the
// first wrong character, so a short text is not read past its terminating zero.
bool ParseBraced(LPCOLESTR text, GUID *guid)
{
    if (text[0] != L'{')
        return false;
    BYTE bytes[16];
    int byte = 0;
    int i = 1;
    for (; i < kGuidTextLength - 1; ++i) {
        if (IsDashPosition(i)) {
            if (text[i] != L'-')
                return false;
            continue;
        }
        const int high = HexValue(text[i]);
        // The second digit is read only after a valid first one, as the text may end here.
        const int low = high < 0 ? -1 : HexValue(text[i + 1]);
        if (low < 0)
            return false;
        bytes[byte++] = static_cast<BYTE>(high << 4 | low);
        // Steps over the low digit; the loop steps over the high one. Each group has an even
        // number of digits, so a pair never straddles a dash.
        ++i;
    }
    if (text[i] != L'}' || text[i + 1] != L'\0' || byte != 16)
        return false;
    *guid = FromTextBytes(bytes);
    return true;
}

}  // namespace

// Returns the characters written including the terminating zero, 39, or 0 when the buffer is
// missing or too small.
EXTERN_C int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity)
{
    if (!text || capacity < kGuidTextSize)
        return 0;
    BYTE bytes[16];
    ToTextBytes(guid, bytes);
    int pos = 0;
    text[pos++] = L'{';
    for (int byte = 0; byte < 16; ++byte) {
        // After the brace and four bytes pos is 1 + 8 = 9, the first dash; two more bytes lead
        // from 10 to 14, the next.
        if (IsDashPosition(pos))
            text[pos++] = L'-';
        text[pos++] = kHexDigits[bytes[byte] >> 4];
        text[pos++] = kHexDigits[bytes[byte] & 0xF];
    }
    text[pos++] = L'}';
    text[pos++] = L'\0';
    return pos;
}

EXTERN_C HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    // As on Windows, no text names the null class.
    if (!text) {
        *clsid = CLSID_NULL;
        return S_OK;
    }
    // A leading brace settles the form: a malformed GUID is not tried as a ProgID.
    if (text[0] == L'{')
        return ParseBraced(text, clsid) ? S_OK : CO_E_CLASSSTRING;
    std::wstring classText;
    try {
        if (!*text || !TlRegistryGetString((std::wstring(text) + L"\\CLSID").c_str(), nullptr, &classText))
            return CO_E_CLASSSTRING;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // The registry value must itself be a braced GUID; another ProgID there is not followed.
    return ParseBraced(classText.c_str(), clsid) ? S_OK : CO_E_CLASSSTRING;
}

// The text is allocated with CoTaskMemAlloc, so the caller releases it with CoTaskMemFree.
EXTERN_C HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR *text)
{
    if (!text)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(kGuidTextSize * sizeof(OLECHAR)));
    if (!*text)
        return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, kGuidTextSize);
    return S_OK;
}
