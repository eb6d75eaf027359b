// The Linux declarations against the SDK: signatures, layouts and constants
// are checked at compile time by sdk_contract.h; here the GUID values, the
// byte images of the format blocks, the HRESULT macros, GUID comparison and
// the GUID-defining include.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tests/platform/sdk_contract.h"

// Defined (not only declared) by this line, because initguid.h came first.
DEFINE_GUID(TL_DECL_TEST_GUID, 0x01234567, 0x89ab, 0xcdef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10);

namespace {

// Registry form of a GUID, upper-case, written here independently of the
// runtime's StringFromGUID2.
std::string GuidText(const GUID &g)
{
    char text[40];
    // The braces, hyphens and 32 hex digits make 38 characters, so with the terminator the text
    // needs 39 of the 40 bytes. A longer format would be cut silently, because the result of
    // snprintf is not looked at.
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

template <typename T>
std::vector<BYTE> Bytes(const T &value)
{
    // Copies the object as it lies in memory, padding included, so T must be trivially copyable.
    // The vector's length is sizeof(T), which means that comparing two images also compares the
    // sizes.
    std::vector<BYTE> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The little-endian wire image of a GUID: Data1..Data3 little-endian, Data4 as is.
std::vector<BYTE> GuidWireBytes(const GUID &g)
{
    // Shifts are used instead of a memory copy so that the expected bytes do not depend on the
    // layout being tested. A Data1 of 0x01234567 gives 67 45 23 01.
    std::vector<BYTE> out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<BYTE>(g.Data1 >> (8 * i)));
    for (int i = 0; i < 2; ++i)
        out.push_back(static_cast<BYTE>(g.Data2 >> (8 * i)));
    for (int i = 0; i < 2; ++i)
        out.push_back(static_cast<BYTE>(g.Data3 >> (8 * i)));
    for (BYTE b : g.Data4)
        out.push_back(b);
    return out;
}

TEST(SdkGuids, EveryGuidHasTheSdkValue)
{
    for (const auto &entry : tl_sdk_contract::kSdkGuids) {
        EXPECT_EQ(GuidText(*entry.guid), entry.text) << entry.name;
    }
}

TEST(SdkGuids, WildcardsAreGuidNull)
{
    // Addresses are compared here, not values: both names must refer to the very same object as
    // GUID_NULL. TIME_FORMAT_NONE is only held to an equal value.
    EXPECT_EQ(&MEDIASUBTYPE_NULL, &GUID_NULL);
    EXPECT_EQ(&MEDIATYPE_NULL, &GUID_NULL);
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_NONE, GUID_NULL));
}

TEST(SdkGuids, PcmSubtypeIsTheKernelStreamingPcmSubformat)
{
    EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_PCM));
    // The first field of the subtype carries the wave format tag, which is 1 for PCM.
    EXPECT_EQ(MEDIASUBTYPE_PCM.Data1, static_cast<DWORD>(WAVE_FORMAT_PCM));
}

TEST(InitGuid, DefinesTheGuidsThatFollowIt)
{
    EXPECT_EQ(GuidText(TL_DECL_TEST_GUID), "{01234567-89AB-CDEF-FEDC-BA9876543210}");
}

TEST(IsEqualGuid, EqualOnlyWhenAllSixteenBytesMatch)
{
    const GUID base = TL_DECL_TEST_GUID;
    EXPECT_TRUE(IsEqualGUID(base, TL_DECL_TEST_GUID));
    EXPECT_TRUE(base == TL_DECL_TEST_GUID);
    EXPECT_FALSE(base != TL_DECL_TEST_GUID);
    // Each turn starts from a fresh copy and flips the lowest bit of one byte, so exactly one byte
    // differs. A comparison that left out part of a field, or the tail of Data4, would fail at
    // that byte's index.
    for (size_t i = 0; i < sizeof(GUID); ++i) {
        GUID changed = base;
        reinterpret_cast<BYTE *>(&changed)[i] ^= 0x01;
        EXPECT_FALSE(IsEqualGUID(base, changed)) << "byte " << i;
        EXPECT_TRUE(base != changed) << "byte " << i;
        EXPECT_FALSE(IsEqualIID(changed, base)) << "byte " << i;
    }
}

TEST(WaveFormatEx, ByteImageIsTheEighteenByteWireLayout)
{
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 48000;
    wfx.nAvgBytesPerSec = 192000;
    wfx.nBlockAlign = 4;
    wfx.wBitsPerSample = 16;
    wfx.cbSize = 0;
    // Multi-byte fields are stored low byte first: 48000 is 0xBB80 and gives 80 BB 00 00, and
    // 192000 (48000 times the block of 4) is 0x2EE00 and gives 00 EE 02 00. The list has 18
    // entries, so a structure padded to 20 bytes would not match.
    const std::vector<BYTE> expected = {0x01, 0x00, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00,
                                        0xEE, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(wfx), expected);
}

TEST(WaveFormatExtensible, ByteImageHasMaskAndSubFormatAfterTheBaseBlock)
{
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.nChannels = 6;
    // Counts only the bytes after the base block: 40 - 18 = 22. Padding at the end of WAVEFORMATEX
    // would change this value and move every later offset.
    ext.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    ext.Samples.wValidBitsPerSample = 16;
    ext.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_LOW_FREQUENCY |
                        SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    const std::vector<BYTE> bytes = Bytes(ext);
    ASSERT_EQ(bytes.size(), 40u);
    EXPECT_EQ(bytes[0], 0xFE);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[16], 22);  // cbSize: the 22 bytes beyond WAVEFORMATEX
    EXPECT_EQ(bytes[17], 0);
    EXPECT_EQ(bytes[18], 16);  // wValidBitsPerSample
    EXPECT_EQ(bytes[19], 0);
    // The six speaker flags are the six lowest bits, so the mask is 0x3F, stored low byte first.
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 20, bytes.begin() + 24), (std::vector<BYTE>{0x3F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 24, bytes.end()), GuidWireBytes(KSDATAFORMAT_SUBTYPE_PCM));
}

TEST(RegFilter2, VersionOneAndTwoPinFieldsShareStorage)
{
    static const REGFILTERPINS2 pins2[2] = {};
    REGFILTER2 reg{};
    reg.dwVersion = 2;
    reg.dwMerit = MERIT_NORMAL + 1;
    reg.cPins2 = 2;
    // Only the version 2 names are written and the version 1 names are read back below. That works
    // only if both sets of fields lie at the same offsets in the union. The two pointer types
    // differ, hence the casts to void pointers.
    reg.rgPins2 = pins2;
    EXPECT_EQ(reg.cPins, 2u);
    EXPECT_EQ(static_cast<const void *>(reg.rgPins), static_cast<const void *>(pins2));
    EXPECT_EQ(reg.dwMerit, 0x600001u);
}

struct HresultCase {
    HRESULT hr;
    bool succeeded;
};

TEST(HresultMacros, SucceededAndFailedFollowTheSeverityBit)
{
    // S_FALSE and the VFW_S codes are not zero and still count as success, so a macro that
    // compared with S_OK would fail here.
    const HresultCase cases[] = {
        {S_OK, true},           {S_FALSE, true},       {VFW_S_NO_MORE_ITEMS, true}, {VFW_S_DUPLICATE_NAME, true},
        {E_FAIL, false},        {E_POINTER, false},    {E_NOINTERFACE, false},      {VFW_E_NOT_CONNECTED, false},
        {E_OUTOFMEMORY, false}, {E_UNEXPECTED, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SUCCEEDED(c.hr), c.succeeded) << std::hex << c.hr;
        EXPECT_EQ(FAILED(c.hr), !c.succeeded) << std::hex << c.hr;
    }
}

TEST(HresultMacros, Win32ErrorsMapIntoTheWin32Facility)
{
    // Zero must stay S_OK and not become 0x80070000, which would turn success into a failure.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY), static_cast<HRESULT>(0x80070008));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_OUTOFMEMORY), E_OUTOFMEMORY);
    // An HRESULT passed in again is left as it is.
    EXPECT_EQ(HRESULT_FROM_WIN32(E_FAIL), E_FAIL);
    // Severity goes to bit 31, the facility to bit 16 and up, and the code to the low 16 bits: 1,
    // 7 and 2 give 0x80070002. With severity 0 and facility 4 the next line gives 0x00040103, a
    // success code.
    EXPECT_EQ(MAKE_HRESULT(1, FACILITY_WIN32, ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
    EXPECT_EQ(MAKE_HRESULT(0, 4, 0x103), VFW_S_NO_MORE_ITEMS);
}

}  // namespace
