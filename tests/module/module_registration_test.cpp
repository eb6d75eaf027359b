// DllRegisterServer and DllUnregisterServer of the loaded module against the
// runtime's registry and filter mapper, and creation through the registry
// (CoCreateInstance) once the module is registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/runtime/graph/filter_mapper_view.h"
#include "platform/runtime/win32/registry_view.h"
#include "platform/sdk.h"
#include "tests/module/loaded_module.h"

namespace {

using loaded_module::Entry;
using loaded_module::FilterClsid;

// The braced text form of a GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces. The
// 39th element holds the terminating null. StringFromGUID2 takes this size in characters, not
// bytes.
constexpr int kGuidTextSize = 39;
constexpr WCHAR kFilterName[] = L"Corvane - Tessaline";
constexpr DWORD kFilterMerit = 0x600001;

// {3C9A1E52-7D04-4B6F-8E2A-5F1D0C3B4A97}: a class beside the filter's.
const CLSID kNeighbourClsid = {0x3c9a1e52, 0x7d04, 0x4b6f, {0x8e, 0x2a, 0x5f, 0x1d, 0x0c, 0x3b, 0x4a, 0x97}};
// {6E2B8D41-0A3F-4C57-B918-2D7E4F6A1C05}: a stream subtype no filter names.
const GUID kSomeStreamSubtype = {0x6e2b8d41, 0x0a3f, 0x4c57, {0xb9, 0x18, 0x2d, 0x7e, 0x4f, 0x6a, 0x1c, 0x05}};

// Gives the braced text that the tests use both inside registry paths and as the expected instance
// name of the mapper record.
std::wstring GuidText(REFGUID guid)
{
    WCHAR text[kGuidTextSize] = {};
    StringFromGUID2(guid, text, kGuidTextSize);
    return text;
}

// The paths are relative to HKEY_CLASSES_ROOT. The neighbour class key is created and deleted
// under that root with the same strings.
std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidText(clsid); }
std::wstring ServerKey(REFCLSID clsid) { return ClassKey(clsid) + L"\\InprocServer32"; }

// A string value must be stored as REG_SZ; returns it, or "<missing>".
std::wstring StringValue(const std::wstring &key, LPCWSTR name)
{
    // A null name selects the key's default value. The value is read twice: first raw, to learn
    // its stored type, then as text for the caller to compare.
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (!TlRegistryGetValue(key.c_str(), name, &type, &data))
        return L"<missing>";
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. A wrong type is recorded and the text is still returned.
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << "value " << (name ? "named" : "default");
    std::wstring text;
    TlRegistryGetString(key.c_str(), name, &text);
    return text;
}

// Walks the whole mapper list whatever the category, so a duplicate record, or one filed under a
// second category, raises the count above 1.
int MapperRecordsOf(REFCLSID clsid)
{
    int count = 0;
    for (const TlRegisteredFilter &record : TlMapperList())
        count += record.clsid == clsid ? 1 : 0;
    return count;
}

// The class ids of the filters the mapper matches for an input of the given type.
std::vector<CLSID> FiltersMatchingInput(REFGUID major, REFGUID minor)
{
    // On a failed mapper call the list comes back empty. A caller expecting the filter to be
    // absent would then be satisfied, but the EXPECT failures recorded here still fail the test.
    std::vector<CLSID> found;
    CComPtr<IFilterMapper2> mapper;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.ppv()),
              S_OK);
    if (!mapper)
        return found;
    // The mapper reads input types as pairs of major type and subtype. The count of 1 passed below
    // therefore covers both elements of this array.
    const GUID types[2] = {major, minor};
    CComPtr<IEnumMoniker> monikers;
    // Exact matching is off, so a registered wildcard type may match. The minimum merit of 0
    // excludes no filter by merit. An input pin is required, while nothing is asked of the output,
    // whose pin registers no types.
    EXPECT_EQ(mapper->EnumMatchingFilters(&monikers, 0, FALSE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0,
                                          nullptr, nullptr, nullptr),
              S_OK);
    if (!monikers)
        return found;
    for (;;) {
        // Declared inside the loop so that each moniker is released before the next is fetched and
        // the out pointer starts empty on every pass.
        CComPtr<IMoniker> moniker;
        if (monikers->Next(1, &moniker, nullptr) != S_OK)
            break;
        CComPtr<IPropertyBag> bag;
        // An entry without a property bag is skipped, not reported; it merely cannot appear in the
        // result.
        if (moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ppv()) != S_OK || !bag)
            continue;
        // Initialised to empty so that VariantClear below is valid even when Read fails. After a
        // successful read that call frees the BSTR.
        VARIANT value;
        VariantInit(&value);
        if (bag->Read(L"CLSID", &value, nullptr) == S_OK && value.vt == VT_BSTR) {
            CLSID clsid = GUID_NULL;
            if (CLSIDFromString(value.bstrVal, &clsid) == S_OK)
                found.push_back(clsid);
        }
        VariantClear(&value);
    }
    return found;
}

bool Contains(const std::vector<CLSID> &list, REFCLSID clsid)
{
    for (const CLSID &c : list)
        if (c == clsid)
            return true;
    return false;
}

// Each test starts with the filter unregistered and ends the same way, because the registry and
// mapper contents are shared between tests. When an assertion in SetUp fails, gtest skips the test
// body but still runs TearDown, which must therefore cope with a half-finished setup.
class ModuleRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come first, since the lines below call through the module's entry points.
        ASSERT_MODULE_LOADED();
        // CoInitialize returns S_FALSE when COM is already initialised on this thread. That is
        // also a success and also needs its CoUninitialize, hence SUCCEEDED instead of a
        // comparison with S_OK.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        m_comInitialised = true;
        // Start from a machine where the filter is not registered.
        ASSERT_EQ(Entry().unregisterServer(), S_OK);
        // Confirms the starting state, so that a key or record found later can only come from the
        // test's own registration.
        ASSERT_FALSE(TlRegistryKeyExists(ClassKey(FilterClsid()).c_str()));
        ASSERT_EQ(MapperRecordsOf(FilterClsid()), 0);
    }
    void TearDown() override
    {
        // The pointer is tested because TearDown also runs after SetUp stopped at the module
        // check.
        if (Entry().unregisterServer) {
            EXPECT_EQ(Entry().unregisterServer(), S_OK);
        }
        // The result is ignored, since only one test creates this key. Deleting it here clears it
        // even when that test stops at a failed assertion.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(kNeighbourClsid).c_str());
        if (m_comInitialised)
            CoUninitialize();
    }

    // Set only after CoInitialize succeeded, which keeps CoUninitialize balanced.
    bool m_comInitialised = false;
};

// ---------------------------------------------------------------------------
// DllRegisterServer

TEST_F(ModuleRegistrationTest, RegisterWritesTheComServerKeys)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    EXPECT_EQ(StringValue(ClassKey(FilterClsid()), nullptr), kFilterName);
    // The module's own file, not the test program.
    EXPECT_EQ(StringValue(ServerKey(FilterClsid()), nullptr), loaded_module::CanonicalPath());
    EXPECT_EQ(StringValue(ServerKey(FilterClsid()), L"ThreadingModel"), L"Both");
    // Nothing else below the class key.
    EXPECT_EQ(TlRegistrySubkeyNames(ClassKey(FilterClsid()).c_str()), std::vector<std::wstring>{L"InprocServer32"});
}

TEST_F(ModuleRegistrationTest, RegisterListsTheFilterInTheDirectShowFiltersCategory)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    TlRegisteredFilter record;
    // The lookup is limited to one category, so a record filed elsewhere would not be found.
    ASSERT_TRUE(TlMapperFindIn(CLSID_LegacyAmFilterCategory, FilterClsid(), &record));
    EXPECT_EQ(record.clsid, FilterClsid());
    EXPECT_EQ(record.category, CLSID_LegacyAmFilterCategory);
    EXPECT_EQ(record.name, kFilterName);
    EXPECT_EQ(record.merit, kFilterMerit);
    // The registration carries pin names (the first record form).
    EXPECT_EQ(record.version, 1u);
    EXPECT_EQ(record.instance, GuidText(FilterClsid()));
    // The category lookup cannot reveal an additional record; the count over the whole list can.
    EXPECT_EQ(MapperRecordsOf(FilterClsid()), 1);

    // Fatal, because the pins are indexed below.
    ASSERT_EQ(record.pins.size(), 2u);
    const TlRegisteredPin &input = record.pins[0];
    EXPECT_EQ(input.name, L"Input");
    // Not rendered, not output, neither zero nor many instances.
    EXPECT_EQ(input.flags, 0u);
    EXPECT_EQ(input.connectsToFilter, CLSID_NULL);
    EXPECT_EQ(input.connectsToPin, L"");
    ASSERT_EQ(input.types.size(), 1u);
    EXPECT_EQ(input.types[0].major, MEDIATYPE_Stream);
    // A null subtype acts as a wildcard, which lets the filter match stream inputs of any subtype
    // in the matching test.
    EXPECT_EQ(input.types[0].minor, GUID_NULL);

    const TlRegisteredPin &output = record.pins[1];
    EXPECT_EQ(output.name, L"Output");
    EXPECT_EQ(output.flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
    EXPECT_EQ(output.connectsToFilter, CLSID_NULL);
    EXPECT_EQ(output.connectsToPin, L"");
    EXPECT_TRUE(output.types.empty());
}

TEST_F(ModuleRegistrationTest, RegisteredFilterMatchesAnyStreamInput)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    EXPECT_TRUE(Contains(FiltersMatchingInput(MEDIATYPE_Stream, GUID_NULL), FilterClsid()));
    EXPECT_TRUE(Contains(FiltersMatchingInput(MEDIATYPE_Stream, kSomeStreamSubtype), FilterClsid()));
    // Decoded media is not its input.
    EXPECT_FALSE(Contains(FiltersMatchingInput(MEDIATYPE_Audio, GUID_NULL), FilterClsid()));
}

TEST_F(ModuleRegistrationTest, RegisteringAgainReplacesTheRegistration)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    ASSERT_EQ(Entry().registerServer(), S_OK);
    // Two registrations with no removal between them must leave one record, not two.
    EXPECT_EQ(MapperRecordsOf(FilterClsid()), 1);
    EXPECT_EQ(StringValue(ClassKey(FilterClsid()), nullptr), kFilterName);
    EXPECT_EQ(StringValue(ServerKey(FilterClsid()), nullptr), loaded_module::CanonicalPath());
}

TEST_F(ModuleRegistrationTest, RegisteredClassIsCreatedThroughTheRegistry)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(FilterClsid(), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ppv()), S_OK);
    ASSERT_TRUE(filter);
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, FilterClsid());
    // The registry led to this very module: its object count holds the filter.
    EXPECT_EQ(Entry().canUnloadNow(), S_FALSE);
    // Releases the object and clears the pointer, so its destructor does not release again. The
    // reference has to go before the next check, which expects the module to hold no objects.
    filter.Release();
    EXPECT_EQ(Entry().canUnloadNow(), S_OK);
}

TEST_F(ModuleRegistrationTest, UnregisteredClassIsNotCreatedThroughTheRegistry)
{
    // Relies on SetUp having removed the registration; nothing is registered in this test.
    CComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(FilterClsid(), nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ppv()),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(filter);
}

// ---------------------------------------------------------------------------
// DllUnregisterServer

TEST_F(ModuleRegistrationTest, UnregisterRemovesTheKeysAndTheMapperEntry)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    // Shows that the key was there, so its absence after unregistration means something.
    ASSERT_TRUE(TlRegistryKeyExists(ServerKey(FilterClsid()).c_str()));
    ASSERT_EQ(Entry().unregisterServer(), S_OK);
    EXPECT_FALSE(TlRegistryKeyExists(ServerKey(FilterClsid()).c_str()));
    EXPECT_FALSE(TlRegistryKeyExists(ClassKey(FilterClsid()).c_str()));
    TlRegisteredFilter record;
    EXPECT_FALSE(TlMapperFind(FilterClsid(), &record));
    EXPECT_FALSE(Contains(FiltersMatchingInput(MEDIATYPE_Stream, GUID_NULL), FilterClsid()));
}

TEST_F(ModuleRegistrationTest, UnregisterLeavesOtherClassesAlone)
{
    HKEY key = nullptr;
    // RegCreateKeyW creates missing parent keys as well, so this one call makes both the
    // neighbour's class key and its server subkey. TearDown deletes the whole tree.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, ServerKey(kNeighbourClsid).c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(Entry().registerServer(), S_OK);
    ASSERT_EQ(Entry().unregisterServer(), S_OK);
    EXPECT_TRUE(TlRegistryKeyExists(ServerKey(kNeighbourClsid).c_str()));
}

TEST_F(ModuleRegistrationTest, UnregisterOfANeverRegisteredFilterSucceeds)
{
    // SetUp left the filter unregistered; a second unregistration in a row too.
    EXPECT_EQ(Entry().unregisterServer(), S_OK);
    EXPECT_EQ(Entry().unregisterServer(), S_OK);
    EXPECT_FALSE(TlRegistryKeyExists(ClassKey(FilterClsid()).c_str()));
    EXPECT_EQ(MapperRecordsOf(FilterClsid()), 0);
}

TEST_F(ModuleRegistrationTest, UnregisterTwiceAfterRegisteringSucceeds)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    EXPECT_EQ(Entry().unregisterServer(), S_OK);
    // This call finds neither keys nor a mapper record and must still report success.
    EXPECT_EQ(Entry().unregisterServer(), S_OK);
    EXPECT_FALSE(TlRegistryKeyExists(ClassKey(FilterClsid()).c_str()));
    EXPECT_EQ(MapperRecordsOf(FilterClsid()), 0);
}

TEST_F(ModuleRegistrationTest, RegisterAfterUnregisterRestoresTheRegistration)
{
    ASSERT_EQ(Entry().registerServer(), S_OK);
    ASSERT_EQ(Entry().unregisterServer(), S_OK);
    ASSERT_EQ(Entry().registerServer(), S_OK);
    EXPECT_EQ(StringValue(ServerKey(FilterClsid()), L"ThreadingModel"), L"Both");
    TlRegisteredFilter record;
    ASSERT_TRUE(TlMapperFindIn(CLSID_LegacyAmFilterCategory, FilterClsid(), &record));
    EXPECT_EQ(record.merit, kFilterMerit);
}

}  // namespace
