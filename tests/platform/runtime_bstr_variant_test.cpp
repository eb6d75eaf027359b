// Contract of BSTR and VARIANT: lengths and layout, embedded zeros, freeing,
// deep copies and interface references. Leaks and double frees show up under
// AddressSanitizer/LeakSanitizer.
#include <gtest/gtest.h>

#include <cstring>

#include "tessaline/platform/com.h"

namespace {

// Checks BSTR allocation and VARIANT ownership by calling the runtime's functions directly and
// inspecting the memory and reference counts they leave behind. String tests compare the reported
// lengths with the bytes around the text, including the prefix stored just before it. Variant
// tests put either an allocated string or a stack-based counting object into a VARIANT, then watch
// what clearing and copying do to it. A variant that owns its content must be cleared once, while
// borrowed content stays with the test.
uint32_t PrefixOf(BSTR text)
{
    uint32_t length;
    // The prefix sits directly before the first character and holds bytes, not characters. memcpy
    // reads it without casting the text pointer to an integer pointer.
    std::memcpy(&length, reinterpret_cast<const BYTE *>(text) - sizeof(length), sizeof(length));
    return length;
}

// Counts references; never deleted by Release, so the test can read the count.
class CountingUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    // Starts at 1 for the test's own hold, so a balanced test ends at 1 again.
    ULONG m_refs = 1;
};

TEST(RuntimeBstr, AllocStringCopiesTextWithLengthPrefixAndTerminator)
{
    BSTR b = SysAllocString(L"Opus");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 4u * sizeof(OLECHAR));
    EXPECT_EQ(PrefixOf(b), 4u * sizeof(OLECHAR));
    EXPECT_STREQ(b, L"Opus");
    // The terminator lies one past the counted length, so index 4 is valid for a four-character
    // string.
    EXPECT_EQ(b[4], L'\0');
    SysFreeString(b);

    // An empty string is still a real allocation that must be freed; only a null source gives a
    // null BSTR.
    BSTR empty = SysAllocString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], L'\0');
    SysFreeString(empty);

    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(RuntimeBstr, AllocStringLenKeepsEmbeddedZeros)
{
    const OLECHAR text[] = {L'a', L'\0', L'b', L'\0', L'c'};
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(std::memcmp(b, text, sizeof(text)), 0);
    EXPECT_EQ(b[5], L'\0');
    SysFreeString(b);
}

TEST(RuntimeBstr, AllocStringLenWithoutTextIsZeroed)
{
    BSTR b = SysAllocStringLen(nullptr, 6);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 6u);
    // The bound is inclusive: indexes 0 to 5 are the text and 6 is the terminator.
    for (UINT i = 0; i <= 6; ++i)
        EXPECT_EQ(b[i], L'\0');
    SysFreeString(b);
}

TEST(RuntimeBstr, ByteLengthStringsKeepOddSizes)
{
    const char bytes[] = {'x', '\0', 'y'};
    BSTR b = SysAllocStringByteLen(bytes, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), 3u);
    // Integer division drops the incomplete character: 3 bytes give 1 with a two-byte OLECHAR and
    // 0 with a four-byte one.
    EXPECT_EQ(SysStringLen(b), 3u / sizeof(OLECHAR));
    EXPECT_EQ(std::memcmp(b, bytes, 3), 0);
    const BYTE *raw = reinterpret_cast<const BYTE *>(b);
    for (size_t i = 3; i < 3 + sizeof(OLECHAR); ++i)
        EXPECT_EQ(raw[i], 0);  // a whole zero character follows the bytes
    SysFreeString(b);
}

TEST(RuntimeBstr, NullStringsAreEmptyAndFreeingThemIsHarmless)
{
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(RuntimeBstr, ReAllocReplacesEvenFromItsOwnText)
{
    BSTR b = SysAllocString(L"filter graph");
    // b + 7 skips "filter " and points into the string being replaced, so the new text has to be
    // copied before the old block is freed.
    ASSERT_TRUE(SysReAllocString(&b, b + 7));
    EXPECT_STREQ(b, L"graph");
    EXPECT_EQ(SysStringLen(b), 5u);
    ASSERT_TRUE(SysReAllocString(&b, L"a longer replacement text"));
    EXPECT_EQ(SysStringLen(b), 25u);
    // A null source still succeeds: it frees the old string and leaves null, so no SysFreeString
    // is needed afterwards.
    ASSERT_TRUE(SysReAllocString(&b, nullptr));
    EXPECT_EQ(b, nullptr);
    EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
}

TEST(RuntimeVariant, InitMakesEmpty)
{
    VARIANT v;
    // Garbage in the whole structure ensures that VT_EMPTY below can only come from VariantInit.
    std::memset(&v, 0xAB, sizeof(v));
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(RuntimeVariant, ClearFreesStringAndReleasesInterfaces)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"freed by VariantClear");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);

    CountingUnknown unknown;
    // This second reference is the one the variant owns; VariantClear takes the count from 2 back
    // to 1.
    unknown.AddRef();
    v.vt = VT_UNKNOWN;
    v.punkVal = &unknown;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unknown.m_refs, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_UNKNOWN;
    v.punkVal = nullptr;
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(RuntimeVariant, ClearLeavesByReferenceValuesAlone)
{
    BSTR owned = SysAllocString(L"still mine");
    VARIANT v;
    VariantInit(&v);
    // With VT_BYREF the variant only points at the caller's BSTR. Clearing resets the type, and
    // the string is freed once, by the test.
    v.vt = VT_BYREF | VT_BSTR;
    v.pbstrVal = &owned;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_STREQ(owned, L"still mine");
    SysFreeString(owned);
}

TEST(RuntimeVariant, CopyDeepCopiesStringsWithEmbeddedZeros)
{
    const OLECHAR text[] = {L'p', L'\0', L'q'};
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocStringLen(text, 3);
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BSTR);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(SysStringLen(dst.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(dst.bstrVal, text, sizeof(text)), 0);
    VariantClear(&src);
    EXPECT_EQ(dst.bstrVal[2], L'q');  // the copy outlives the source
    VariantClear(&dst);
}

TEST(RuntimeVariant, CopyAddsInterfaceReferencesAndClearsTheOldTarget)
{
    CountingUnknown unknown;
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_UNKNOWN;
    // Borrowed without AddRef, so src is deliberately not cleared here: the copy raises the count
    // from 1 to 2 and clearing dst returns it to 1.
    src.punkVal = &unknown;
    dst.vt = VT_BSTR;
    dst.bstrVal = SysAllocString(L"replaced and freed by VariantCopy");
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_UNKNOWN);
    EXPECT_EQ(dst.punkVal, &unknown);
    EXPECT_EQ(unknown.m_refs, 2u);
    VariantClear(&dst);
    EXPECT_EQ(unknown.m_refs, 1u);
}

TEST(RuntimeVariant, CopyOfPlainValuesAndReferences)
{
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    src.vt = VT_I8;
    src.llVal = -1234567890123LL;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_I8);
    EXPECT_EQ(dst.llVal, src.llVal);

    LONG target = 5;
    src.vt = VT_BYREF | VT_I4;
    src.plVal = &target;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(dst.vt, VT_BYREF | VT_I4);
    EXPECT_EQ(dst.plVal, &target);
    // Copying a variant onto itself must succeed.
    EXPECT_EQ(VariantCopy(&dst, &dst), S_OK);
}

TEST(RuntimeVariant, BadArgumentsAreRefused)
{
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, &v), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(&v, nullptr), E_INVALIDARG);

    VARIANT bad;
    VariantInit(&bad);
    for (VARTYPE vt : {VARTYPE(VT_VARIANT), VARTYPE(VT_ARRAY | VT_I4), VARTYPE(0x7FF), VARTYPE(VT_BYREF | VT_EMPTY)}) {
        SCOPED_TRACE(vt);
        bad.vt = vt;
        EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
        EXPECT_EQ(bad.vt, vt);  // left as it was
        v.vt = VT_I4;
        EXPECT_EQ(VariantCopy(&v, &bad), DISP_E_BADVARTYPE);
        // The target keeps its type, so a refused source must be detected before the target is
        // cleared.
        EXPECT_EQ(v.vt, VT_I4);
    }
}

}  // namespace
