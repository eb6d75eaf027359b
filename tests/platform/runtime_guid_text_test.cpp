// Contract of the GUID text functions.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "tessaline/platform/com.h"
#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/registry_view.h"

namespace {

// Checks the conversions between GUIDs and their braced text in both directions, using kCases as
// the shared table of value pairs. Writing is compared with the table's text; parsing is fed that
// text in upper and lower case and must give back the GUID. Refusals are covered as well: short
// buffers, null output pointers and malformed text. The ProgID test goes through the registry, so
// it creates its own key and removes it again.
struct GuidText {
    GUID guid;
    const wchar_t *text;
};

// Values written out by hand from their definitions.
const GuidText kCases[] = {
    {{0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
     L"{00000000-0000-0000-C000-000000000046}"},
    {{0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
     L"{12345678-9ABC-DEF0-0123-456789ABCDEF}"},
    {{0xffffffff, 0xffff, 0xffff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
     L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, L"{00000000-0000-0000-0000-000000000000}"},
};

TEST(RuntimeGuidText, StringFromGUID2WritesUpperCaseBracedText)
{
    for (const GuidText &c : kCases) {
        wchar_t text[40];
        // 32 digits, 4 dashes and 2 braces make 38 characters; the result of 39 counts the
        // terminator too.
        ASSERT_EQ(StringFromGUID2(c.guid, text, 40), 39);
        EXPECT_STREQ(text, c.text);
    }
    // The smallest buffer that fits, with no element to spare.
    wchar_t exact[39];
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, exact, 39), 39);
    EXPECT_STREQ(exact, L"{00000000-0000-0000-C000-000000000046}");
}

TEST(RuntimeGuidText, StringFromGUID2RefusesShortBuffers)
{
    // The array really has 39 elements while the call is told 38, so the refusal depends on the
    // count passed in.
    wchar_t text[39] = {L'x'};
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 38), 0);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, text, 0), 0);
    EXPECT_EQ(StringFromGUID2(IID_IUnknown, nullptr, 39), 0);
}

TEST(RuntimeGuidText, CLSIDFromStringParsesEitherCase)
{
    for (const GuidText &c : kCases) {
        CLSID parsed{};
        ASSERT_EQ(CLSIDFromString(c.text, &parsed), S_OK);
        EXPECT_TRUE(IsEqualGUID(parsed, c.guid));
        std::wstring lower(c.text);
        // Digits, dashes and braces pass through towlower unchanged; only A to F differ from the
        // table's text.
        for (wchar_t &ch : lower)
            ch = static_cast<wchar_t>(std::towlower(ch));
        CLSID parsedLower{};
        ASSERT_EQ(CLSIDFromString(lower.c_str(), &parsedLower), S_OK);
        EXPECT_TRUE(IsEqualGUID(parsedLower, c.guid));
    }
}

TEST(RuntimeGuidText, CLSIDFromStringRefusesMalformedText)
{
    const wchar_t *bad[] = {
        L"",
        L"{12345678-9ABC-DEF0-0123-456789ABCDEF",    // no closing brace
        L"12345678-9ABC-DEF0-0123-456789ABCDEF}",    // no opening brace, and no such ProgID
        L"{12345678-9ABC-DEF0-0123-456789ABCDEF}x",  // trailing text
        L"{12345678-9ABC-DEF0-0123-456789ABCDE}",    // one digit short
        L"{12345678-9ABC-DEF0-0123-456789ABCDEG}",   // not hex
        L"{123456789ABC-DEF0-0123-456789ABCDEF-}",   // dash misplaced
        L"{12345678-9ABC-DEF0-0123-456789ABCD F}",
    };
    for (const wchar_t *text : bad) {
        // Names the offending text in a failure, since the loop shares one expectation.
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        CLSID parsed{};
        EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING);
    }
    // The text is valid here, so the error can come only from the null output pointer.
    EXPECT_EQ(CLSIDFromString(L"{00000000-0000-0000-C000-000000000046}", nullptr), E_INVALIDARG);
}

TEST(RuntimeGuidText, CLSIDFromStringResolvesAProgID)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"Tessaline.Test\\CLSID", &key), ERROR_SUCCESS);
    const wchar_t *text = kCases[1].text;
    // The null value name sets the key's default value. The size is in bytes and includes the
    // terminator: 39 characters times sizeof(wchar_t).
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                             static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CLSID parsed{};
    EXPECT_EQ(CLSIDFromString(L"Tessaline.Test", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, kCases[1].guid));
    // Deletes the CLSID subkey along with its parent. The next lookup must then fail, which shows
    // that the earlier answer was not remembered.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Tessaline.Test"), ERROR_SUCCESS);
    EXPECT_EQ(CLSIDFromString(L"Tessaline.Test", &parsed), CO_E_CLASSSTRING);
}

TEST(RuntimeGuidText, StringFromCLSIDRoundTripsThroughTaskMemory)
{
    for (const GuidText &c : kCases) {
        LPOLESTR text = nullptr;
        ASSERT_EQ(StringFromCLSID(c.guid, &text), S_OK);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        CLSID back{};
        EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
        EXPECT_TRUE(IsEqualGUID(back, c.guid));
        // The text belongs to the caller and goes back through the task allocator.
        CoTaskMemFree(text);
    }
    EXPECT_EQ(StringFromCLSID(IID_IUnknown, nullptr), E_INVALIDARG);
}

}  // namespace
