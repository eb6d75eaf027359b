// CFilterMapper (IFilterMapper2), the runtime's filter registrations: what
// RegisterFilter records for both REGFILTER2 versions, UnregisterFilter and
// its not-registered answer, EnumMatchingFilters' matching rules, and the
// monikers it hands out (property bag and object binding). Every mapper
// object shares one process-wide store.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/runtime/graph/filter_mapper_view.h"
#include "tessaline/platform/runtime_classes.h"

namespace {

// Drives filter registration through the COM interface and checks the outcome from two sides:
// directly in the store through the TlMapper functions, and as a client would, by walking an
// enumerator and reading each moniker's property bag. The base fixture empties the store around
// each test and creates one mapper. One derived fixture adds four filters with different merits
// and runs a table of queries against them; the other registers a single creatable class and keeps
// its moniker and bag. Registrations must be in place before an enumerator is requested, and the
// COM objects are released by their smart pointers.
const HRESULT kNotRegistered = static_cast<HRESULT>(0x80070002);

// Class ids and a subtype of the test's own.
const CLSID kFilterA = {0x1a2b3c4d, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
const CLSID kFilterB = {0x1a2b3c4d, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
const CLSID kFilterC = {0x1a2b3c4d, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};
const CLSID kFilterD = {0x1a2b3c4d, 0x0004, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x04}};
const CLSID kCategory = {0x1a2b3c4d, 0x00ca, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xca}};
const GUID kSubtypeX = {0x1a2b3c4d, 0x00aa, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xaa}};
const GUID kSubtypeY = {0x1a2b3c4d, 0x00bb, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xbb}};
const GUID kMedium = {0x1a2b3c4d, 0x00dd, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0xdd}};

// Gives the braced text form of a GUID, which is how the mapper spells class ids in instance
// names, property bags and display names. The buffer starts zeroed, so a failed conversion yields
// an empty string rather than garbage.
std::wstring GuidText(REFGUID guid)
{
    WCHAR text[CHARS_IN_GUID] = {};
    StringFromGUID2(guid, text, CHARS_IN_GUID);
    return text;
}

// A version 1 record shaped like a splitter's: an input pin for the given
// type and an output pin without types.
struct SplitterRegistration {
    // Links the record together by address: rf points at pins, and pins[0] points at inputType,
    // all inside this object. A copy would still point into the original, so pass the address of
    // rf from an object that stays alive for the call. The GUIDs behind major and minor must live
    // as long.
    explicit SplitterRegistration(const GUID *major, const GUID *minor, DWORD merit)
    {
        inputType = {major, minor};
        // After the name come the rendered, output, zero and many booleans, then the filter and
        // pin it connects to, then the type count and array. The cast is needed because the
        // structure declares its names as non-const strings.
        pins[0] = {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &inputType};
        pins[1] = {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 0, nullptr};
        rf.dwVersion = 1;
        rf.dwMerit = merit;
        rf.cPins = 2;
        rf.rgPins = pins;
    }
    REGPINTYPES inputType;
    REGFILTERPINS pins[2];
    // Zeroed before the constructor body runs, so a field it does not set is zero.
    REGFILTER2 rf = {};
};

class FilterMapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the mapper is used because registrations outlive mapper objects; anything
        // left by an earlier test would change the counts and enumerations checked here.
        TlMapperClear();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                         mapper.ppv()));
    }
    void TearDown() override { TlMapperClear(); }

    // The friendly names of the monikers the enumerator yields, in order.
    static std::vector<std::wstring> Names(IEnumMoniker *e)
    {
        std::vector<std::wstring> names;
        // Consumes the enumerator from its current position, so a second call needs a Reset or
        // another enumerator. A moniker that cannot give a property bag ends the walk early and
        // one without a readable name is skipped; either shows up as a shorter list in the
        // caller's comparison.
        for (;;) {
            CComPtr<IMoniker> m;
            // The fetched count may be null only because a single element is asked for.
            if (e->Next(1, &m, nullptr) != S_OK)
                break;
            CComPtr<IPropertyBag> bag;
            if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ppv())))
                break;
            VARIANT v;
            // An empty variant lets the bag choose the type; a preset type would be taken as a
            // request.
            VariantInit(&v);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)))
                names.push_back(v.bstrVal);
            // The name was copied into the vector above, so the BSTR can be freed here.
            VariantClear(&v);
        }
        return names;
    }

    CComPtr<IFilterMapper2> mapper;
};

// ---- RegisterFilter / UnregisterFilter --------------------------------------

TEST_F(FilterMapperTest, RegistersAVersionOneRecordInTheFiltersCategory)
{
    SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, MERIT_NORMAL + 1);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"Corvane - Tessaline", nullptr, nullptr, nullptr, &reg.rf));
    TlRegisteredFilter found;
    ASSERT_TRUE(TlMapperFind(kFilterA, &found));
    EXPECT_EQ(L"Corvane - Tessaline", found.name);
    // MERIT_NORMAL is 0x600000, so the record's MERIT_NORMAL + 1 must come back as 0x600001.
    EXPECT_EQ(0x600001u, found.merit);
    // The null category pointer passed above selects the default filters category, and the null
    // instance name is replaced by the text of the class id.
    EXPECT_EQ(CLSID_LegacyAmFilterCategory, found.category);
    EXPECT_EQ(GuidText(kFilterA), found.instance);
    EXPECT_EQ(1u, found.version);
    ASSERT_EQ(2u, found.pins.size());
    EXPECT_EQ(L"Input", found.pins[0].name);
    EXPECT_EQ(0u, found.pins[0].flags);
    ASSERT_EQ(1u, found.pins[0].types.size());
    EXPECT_EQ(MEDIATYPE_Stream, found.pins[0].types[0].major);
    EXPECT_EQ(GUID_NULL, found.pins[0].types[0].minor);
    EXPECT_EQ(CLSID_NULL, found.pins[0].connectsToFilter);
    EXPECT_EQ(L"Output", found.pins[1].name);
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_OUTPUT), found.pins[1].flags);
    EXPECT_TRUE(found.pins[1].types.empty());
}

TEST_F(FilterMapperTest, VersionOnePinFlagsComeFromTheirBooleans)
{
    // All four booleans are set so that a single comparison covers the whole mapping to
    // REG_PINFLAG bits. The filter to connect to is a null pointer here, while the pin name is
    // given.
    REGFILTERPINS pin = {const_cast<LPWSTR>(L"P"), TRUE, TRUE, TRUE, TRUE, nullptr, L"Other", 0, nullptr};
    REGFILTER2 rf = {};
    rf.dwVersion = 1;
    rf.cPins = 1;
    rf.rgPins = &pin;
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"a", nullptr, nullptr, nullptr, &rf));
    TlRegisteredFilter found;
    ASSERT_TRUE(TlMapperFind(kFilterA, &found));
    ASSERT_EQ(1u, found.pins.size());
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_ZERO |
                                 REG_PINFLAG_B_MANY),
              found.pins[0].flags);
    EXPECT_EQ(L"Other", found.pins[0].connectsToPin);
}

TEST_F(FilterMapperTest, RegistersAVersionTwoRecordWithMediumsAndCategory)
{
    // The two entries differ in how the subtype is given: a real GUID, and a null pointer that
    // must be stored as GUID_NULL.
    const REGPINTYPES types[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}, {&MEDIATYPE_Audio, nullptr}};
    const REGPINMEDIUM medium = {kMedium, 3, 4};
    // Version 2 pins carry flag bits instead of booleans, followed by the instance count, types,
    // mediums and pin category. The second pin leaves out all the optional parts, so its missing
    // category can be told apart from a recorded one.
    const REGFILTERPINS2 pins[] = {
        {REG_PINFLAG_B_RENDERER, 1, 2, types, 1, &medium, &kCategory},
        {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 5, 0, nullptr, 0, nullptr, nullptr},
    };
    REGFILTER2 rf = {};
    rf.dwVersion = 2;
    rf.dwMerit = MERIT_PREFERRED;
    // cPins2 and rgPins2 share storage with the version 1 pin fields; dwVersion decides how they
    // are read.
    rf.cPins2 = 2;
    rf.rgPins2 = pins;
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterB, L"b", nullptr, &kCategory, L"instance-b", &rf));
    TlRegisteredFilter found;
    // An explicit category replaces the default one: the filter is recorded only where it was
    // asked for, not in both places.
    EXPECT_FALSE(TlMapperFindIn(CLSID_LegacyAmFilterCategory, kFilterB, &found));
    ASSERT_TRUE(TlMapperFindIn(kCategory, kFilterB, &found));
    EXPECT_EQ(L"instance-b", found.instance);
    EXPECT_EQ(2u, found.version);
    ASSERT_EQ(2u, found.pins.size());
    const TlRegisteredPin &in = found.pins[0];
    EXPECT_EQ(static_cast<DWORD>(REG_PINFLAG_B_RENDERER), in.flags);
    EXPECT_EQ(1u, in.instances);
    ASSERT_EQ(2u, in.types.size());
    EXPECT_EQ(MEDIASUBTYPE_PCM, in.types[0].minor);
    EXPECT_EQ(GUID_NULL, in.types[1].minor) << "a null type pointer is the wildcard";
    ASSERT_EQ(1u, in.mediums.size());
    EXPECT_EQ(kMedium, in.mediums[0].medium);
    EXPECT_EQ(3u, in.mediums[0].dw1);
    EXPECT_EQ(4u, in.mediums[0].dw2);
    EXPECT_TRUE(in.hasCategory);
    EXPECT_EQ(kCategory, in.category);
    EXPECT_EQ(5u, found.pins[1].instances);
    EXPECT_FALSE(found.pins[1].hasCategory);
}

TEST_F(FilterMapperTest, RefusesBadRegistrationsWithoutRecordingThem)
{
    EXPECT_EQ(E_POINTER, mapper->RegisterFilter(kFilterA, L"a", nullptr, nullptr, nullptr, nullptr));
    REGFILTER2 rf = {};
    rf.dwVersion = 3;
    EXPECT_EQ(E_INVALIDARG, mapper->RegisterFilter(kFilterA, L"a", nullptr, nullptr, nullptr, &rf));
    rf.dwVersion = 1;
    // One pin is announced without an array to read it from. Both record versions must refuse that
    // with E_POINTER, whereas an unknown version is E_INVALIDARG.
    rf.cPins = 1;
    rf.rgPins = nullptr;
    EXPECT_EQ(E_POINTER, mapper->RegisterFilter(kFilterA, L"a", nullptr, nullptr, nullptr, &rf));
    rf.dwVersion = 2;
    rf.cPins2 = 1;
    rf.rgPins2 = nullptr;
    EXPECT_EQ(E_POINTER, mapper->RegisterFilter(kFilterA, L"a", nullptr, nullptr, nullptr, &rf));
    // Looks at the whole store, so a partly recorded filter under any category would also be
    // noticed.
    EXPECT_TRUE(TlMapperList().empty());
}

TEST_F(FilterMapperTest, UnregisteringWhatWasNeverRegisteredIsFileNotFound)
{
    // The expected code is the Win32 file-not-found error, 2, wrapped in an HRESULT. A null
    // category and the default category spelled out must give the same answer.
    EXPECT_EQ(kNotRegistered, mapper->UnregisterFilter(nullptr, nullptr, kFilterA));
    EXPECT_EQ(kNotRegistered, mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilterA));

    SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, MERIT_NORMAL);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"a", nullptr, nullptr, nullptr, &reg.rf));
    // The class is registered, but under the default category. The miss must leave that
    // registration alone, which the successful call after it proves.
    EXPECT_EQ(kNotRegistered, mapper->UnregisterFilter(&kCategory, nullptr, kFilterA)) << "other category";
    EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, kFilterA));
    // The null result pointer makes this a pure presence check.
    EXPECT_FALSE(TlMapperFind(kFilterA, nullptr));
    EXPECT_EQ(kNotRegistered, mapper->UnregisterFilter(nullptr, nullptr, kFilterA));
}

TEST_F(FilterMapperTest, RegistrationsAreKeyedByCategoryAndInstance)
{
    SplitterRegistration first(&MEDIATYPE_Stream, &GUID_NULL, 1);
    SplitterRegistration second(&MEDIATYPE_Stream, &GUID_NULL, 2);
    // Both calls leave category and instance null, so they form the same key and the second record
    // overwrites the first, name and merit included.
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"first", nullptr, nullptr, nullptr, &first.rf));
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"second", nullptr, nullptr, nullptr, &second.rf));
    ASSERT_EQ(1u, TlMapperList().size()) << "registering again replaces";
    TlRegisteredFilter found;
    ASSERT_TRUE(TlMapperFind(kFilterA, &found));
    EXPECT_EQ(L"second", found.name);
    EXPECT_EQ(2u, found.merit);

    // Changing only the category, and then only the instance name, each makes a new key for the
    // same class. With the replaced default entry that gives three registrations.
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"elsewhere", nullptr, &kCategory, nullptr, &first.rf));
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"instance", nullptr, nullptr, L"Two", &first.rf));
    EXPECT_EQ(3u, TlMapperList().size());
    // Instance names compare like registry keys.
    EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, L"two", kFilterA));
    // With the instance and default entries gone, the one under kCategory is left. The lookup that
    // follows still finds it, so TlMapperFind is not limited to the default category.
    EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, kFilterA));
    ASSERT_TRUE(TlMapperFind(kFilterA, &found));
    EXPECT_EQ(L"elsewhere", found.name);
}

TEST_F(FilterMapperTest, EveryMapperObjectSeesTheSameRegistrations)
{
    // A second, separately created object: it must list what the first one registered and be able
    // to remove it.
    CComPtr<IFilterMapper2> other;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, other.ppv()));
    SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, MERIT_NORMAL);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"shared", nullptr, nullptr, nullptr, &reg.rf));
    CComPtr<IEnumMoniker> e;
    ASSERT_EQ(S_OK, other->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                               nullptr, nullptr, nullptr));
    EXPECT_EQ(std::vector<std::wstring>{L"shared"}, Names(e));
    EXPECT_EQ(S_OK, other->UnregisterFilter(nullptr, nullptr, kFilterA));
    EXPECT_EQ(S_OK, mapper->CreateCategory(kCategory, MERIT_NORMAL, L"Test filters"));
}

TEST_F(FilterMapperTest, ConcurrentRegistrationsAllLand)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            CComPtr<IFilterMapper2> m;
            CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, m.ppv());
            // Each thread has its own mapper and its own record, so the store behind them is the
            // only thing they contend for.
            SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, MERIT_NORMAL);
            for (int i = 0; i < kEach; ++i) {
                // All threads register the same class, so the instance name has to be unique, such
                // as 2-17 for thread 2, step 17. Otherwise registrations would replace each other
                // and the final count would be too low.
                const std::wstring instance = std::to_wstring(t) + L"-" + std::to_wstring(i);
                m->RegisterFilter(kFilterA, L"x", nullptr, nullptr, instance.c_str(), &reg.rf);
                // Odd steps take their registration back, leaving the 25 even ones out of 50 per
                // thread: 4 * 50 / 2 = 100 in the final count.
                if (i % 2)
                    m->UnregisterFilter(nullptr, instance.c_str(), kFilterA);
                // Enumerates while other threads add and remove entries, so reading the store is
                // exercised against concurrent changes too.
                CComPtr<IEnumMoniker> e;
                m->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                       nullptr, nullptr);
            }
        });
    // The count is final only once all threads have ended, and destroying a joinable std::thread
    // would terminate the process.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach / 2), TlMapperList().size());
}

// ---- EnumMatchingFilters ----------------------------------------------------

struct MatchCase {
    const char *name;
    // When TRUE, a wildcard in a registered type no longer matches a specific request. A wildcard
    // in the request itself still matches, as the AnyMajorPcmExact case shows.
    BOOL exact;
    DWORD merit;
    BOOL inputNeeded;
    // Flat list of GUIDs, two per type; the test passes half its size as the type count, so
    // entries must come in pairs.
    std::vector<GUID> inputTypes;  // major/minor pairs
    BOOL render;
    BOOL outputNeeded;
    std::vector<GUID> outputTypes;
    std::vector<std::wstring> expected;  // in merit order
};

class FilterMapperMatching : public FilterMapperTest, public ::testing::WithParamInterface<MatchCase> {
protected:
    // Registers in the order A, B, C, D, while descending merit is C (0x800000), A (0x600001), D
    // (0x600000), B (0x200000). The differing orders make the expected lists prove sorting and not
    // just insertion order.
    void SetUp() override
    {
        FilterMapperTest::SetUp();
        // A: a splitter for any stream; B: an audio transform nobody should use;
        // C: a splitter for subtype X only; D: an audio renderer.
        SplitterRegistration a(&MEDIATYPE_Stream, &GUID_NULL, MERIT_NORMAL + 1);
        ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"A", nullptr, nullptr, nullptr, &a.rf));

        const REGPINTYPES pcm = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
        // B is the only filter here with a typed output pin, since the splitters' output pins list
        // no types.
        const REGFILTERPINS2 bPins[] = {{0, 1, 1, &pcm, 0, nullptr, nullptr},
                                        {REG_PINFLAG_B_OUTPUT, 1, 1, &pcm, 0, nullptr, nullptr}};
        REGFILTER2 b = {};
        b.dwVersion = 2;
        b.dwMerit = MERIT_DO_NOT_USE;
        b.cPins2 = 2;
        b.rgPins2 = bPins;
        ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterB, L"B", nullptr, nullptr, nullptr, &b));

        SplitterRegistration c(&MEDIATYPE_Stream, &kSubtypeX, MERIT_PREFERRED);
        ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterC, L"C", nullptr, nullptr, nullptr, &c.rf));

        const REGPINTYPES anyAudio = {&MEDIATYPE_Audio, &GUID_NULL};
        // D has no output pin at all, which is what sets it apart when an output is required.
        const REGFILTERPINS2 dPin = {REG_PINFLAG_B_RENDERER, 1, 1, &anyAudio, 0, nullptr, nullptr};
        REGFILTER2 d = {};
        d.dwVersion = 2;
        d.dwMerit = MERIT_NORMAL;
        d.cPins2 = 1;
        d.rgPins2 = &dPin;
        ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterD, L"D", nullptr, nullptr, nullptr, &d));
    }
};

// Compares the full ordered list of names, so a missing filter, an extra one or a wrong order all
// fail. An empty type list is passed as a null pointer with a count of zero, which means no
// restriction on types.
TEST_P(FilterMapperMatching, FindsExactlyTheMatchingFiltersInMeritOrder)
{
    const MatchCase &c = GetParam();
    CComPtr<IEnumMoniker> e;
    ASSERT_EQ(S_OK,
              mapper->EnumMatchingFilters(&e, 0, c.exact, c.merit, c.inputNeeded,
                                          static_cast<DWORD>(c.inputTypes.size() / 2),
                                          c.inputTypes.empty() ? nullptr : c.inputTypes.data(), nullptr, nullptr,
                                          c.render, c.outputNeeded, static_cast<DWORD>(c.outputTypes.size() / 2),
                                          c.outputTypes.empty() ? nullptr : c.outputTypes.data(), nullptr, nullptr));
    EXPECT_EQ(c.expected, Names(e));
}

// A minimum of 0x600001 keeps A and drops D at 0x600000. For stream with subtype Y, C fails
// because it names X, while A passes by its wildcard; the exact form drops A too and nothing is
// left. Output types restrict the result even when no output is required: OutputPcm finds only B,
// because an output pin without types matches no requested type. That is also why StreamInAudioOut
// is empty although A and C accept the input and have outputs.
const MatchCase kMatchCases[] = {
    {"Everything", FALSE, 0, FALSE, {}, FALSE, FALSE, {}, {L"C", L"A", L"D", L"B"}},
    {"AboveDoNotUse", FALSE, MERIT_DO_NOT_USE + 1, FALSE, {}, FALSE, FALSE, {}, {L"C", L"A", L"D"}},
    {"MeritIsAMinimum", FALSE, MERIT_NORMAL + 1, FALSE, {}, FALSE, FALSE, {}, {L"C", L"A"}},
    {"StreamAnySubtype", FALSE, 0, TRUE, {MEDIATYPE_Stream, GUID_NULL}, FALSE, FALSE, {}, {L"C", L"A"}},
    {"StreamSubtypeX", FALSE, 0, TRUE, {MEDIATYPE_Stream, kSubtypeX}, FALSE, FALSE, {}, {L"C", L"A"}},
    {"StreamSubtypeXExact", TRUE, 0, TRUE, {MEDIATYPE_Stream, kSubtypeX}, FALSE, FALSE, {}, {L"C"}},
    {"StreamSubtypeY", FALSE, 0, TRUE, {MEDIATYPE_Stream, kSubtypeY}, FALSE, FALSE, {}, {L"A"}},
    {"StreamSubtypeYExact", TRUE, 0, TRUE, {MEDIATYPE_Stream, kSubtypeY}, FALSE, FALSE, {}, {}},
    {"AnyOfSeveralTypes",
     FALSE,
     0,
     TRUE,
     {MEDIATYPE_Video, GUID_NULL, MEDIATYPE_Stream, kSubtypeY},
     FALSE,
     FALSE,
     {},
     {L"A"}},
    // Stream with any subtype and audio of any subtype both hold a PCM type.
    {"AnyMajorPcm", FALSE, 0, TRUE, {GUID_NULL, MEDIASUBTYPE_PCM}, FALSE, FALSE, {}, {L"A", L"D", L"B"}},
    {"AnyMajorPcmExact", TRUE, 0, TRUE, {GUID_NULL, MEDIASUBTYPE_PCM}, FALSE, FALSE, {}, {L"B"}},
    {"RenderedAudio", FALSE, 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, TRUE, FALSE, {}, {L"D"}},
    {"InputNeeded", FALSE, 0, TRUE, {}, FALSE, FALSE, {}, {L"C", L"A", L"D", L"B"}},
    {"OutputNeeded", FALSE, 0, FALSE, {}, FALSE, TRUE, {}, {L"C", L"A", L"B"}},
    {"OutputPcm", FALSE, 0, FALSE, {}, FALSE, FALSE, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, {L"B"}},
    {"StreamInAudioOut", FALSE, 0, TRUE, {MEDIATYPE_Stream, GUID_NULL}, FALSE, TRUE, {MEDIATYPE_Audio, GUID_NULL}, {}},
};

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FilterMapperMatching, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase> &info) { return info.param.name; });

TEST_F(FilterMapperTest, MatchingByMediumAndPinCategory)
{
    // The query below gives no types and does not require an input, so only the medium and the pin
    // category decide the result.
    const REGPINTYPES any = {&MEDIATYPE_Stream, &GUID_NULL};
    const REGPINMEDIUM medium = {kMedium, 1, 2};
    const REGFILTERPINS2 pin = {0, 1, 1, &any, 1, &medium, &kCategory};
    REGFILTER2 rf = {};
    rf.dwVersion = 2;
    rf.cPins2 = 1;
    rf.rgPins2 = &pin;
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"A", nullptr, nullptr, nullptr, &rf));
    const REGPINMEDIUM same = {kMedium, 1, 2};
    const REGPINMEDIUM other = {kMedium, 1, 3};
    // A null medium or category leaves that criterion out. A medium must agree in all its parts,
    // so {kMedium, 1, 3} misses the registered {kMedium, 1, 2}. CLSID_NULL as a category is
    // compared like any other value and is no wildcard.
    struct {
        const REGPINMEDIUM *medium;
        const CLSID *category;
        size_t expected;
    } cases[] = {{&same, nullptr, 1}, {&other, nullptr, 0}, {nullptr, &kCategory, 1}, {nullptr, &CLSID_NULL, 0}};
    for (const auto &c : cases) {
        CComPtr<IEnumMoniker> e;
        ASSERT_EQ(S_OK, mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, c.medium, c.category, FALSE,
                                                    FALSE, 0, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.expected, Names(e).size());
    }
}

TEST_F(FilterMapperTest, EnumMatchingFiltersChecksItsPointers)
{
    EXPECT_EQ(E_POINTER, mapper->EnumMatchingFilters(nullptr, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE,
                                                     FALSE, 0, nullptr, nullptr, nullptr));
    // A non-null marker that was never an object, to show that the call resets the output even
    // when it fails. It is a raw pointer because a smart pointer would try to release the marker.
    IEnumMoniker *e = reinterpret_cast<IEnumMoniker *>(1);
    // Claims one input type but passes no array for it.
    EXPECT_EQ(E_POINTER, mapper->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 1, nullptr, nullptr, nullptr, FALSE, FALSE,
                                                     0, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, e);
}

// ---- monikers -----------------------------------------------------------------

class FilterMonikerTest : public FilterMapperTest {
protected:
    void SetUp() override
    {
        FilterMapperTest::SetUp();
        SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, MERIT_NORMAL + 1);
        // Uses a class the runtime can create, which object binding needs, and takes the moniker
        // straight from RegisterFilter. Category and instance are left at their defaults, which
        // the display name test relies on.
        ASSERT_EQ(S_OK, mapper->RegisterFilter(CLSID_TlRecordingSink, L"Recording sink", &moniker, nullptr, nullptr,
                                               &reg.rf));
        ASSERT_TRUE(moniker);
        ASSERT_EQ(S_OK, moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.ppv()));
    }
    CComPtr<IMoniker> moniker;
    CComPtr<IPropertyBag> bag;
};

TEST_F(FilterMonikerTest, ThePropertyBagHoldsNameClassIdAndMerit)
{
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(S_OK, bag->Read(L"FriendlyName", &v, nullptr));
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(std::wstring(L"Recording sink"), v.bstrVal);
    // Frees the string and also resets the type to empty; otherwise the next Read would take the
    // leftover type as the one requested.
    VariantClear(&v);
    ASSERT_EQ(S_OK, bag->Read(L"CLSID", &v, nullptr));
    ASSERT_EQ(VT_BSTR, v.vt);
    EXPECT_EQ(GuidText(CLSID_TlRecordingSink), v.bstrVal);
    VariantClear(&v);
    ASSERT_EQ(S_OK, bag->Read(L"Merit", &v, nullptr));
    ASSERT_EQ(VT_I4, v.vt);
    EXPECT_EQ(0x600001, v.lVal);
    VariantClear(&v);
}

TEST_F(FilterMonikerTest, ThePropertyBagRefusesWhatItDoesNotHave)
{
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(E_INVALIDARG, bag->Read(L"Nothing", &v, nullptr));
    EXPECT_EQ(VT_EMPTY, v.vt);
    // The incoming type is a request, and the bag does not convert: a name asked for as an
    // integer, or a merit asked for as a string, is a mismatch.
    v.vt = VT_I4;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, bag->Read(L"FriendlyName", &v, nullptr));
    v.vt = VT_BSTR;
    // Keeps the variant valid for its declared type. With a null string there is nothing to free
    // when the type is set back to empty below.
    v.bstrVal = nullptr;
    EXPECT_EQ(DISP_E_TYPEMISMATCH, bag->Read(L"Merit", &v, nullptr));
    v.vt = VT_EMPTY;
    EXPECT_EQ(E_POINTER, bag->Read(nullptr, &v, nullptr));
    EXPECT_EQ(E_POINTER, bag->Read(L"CLSID", nullptr, nullptr));
    // The bag is read-only, even for a property it holds.
    EXPECT_EQ(E_ACCESSDENIED, bag->Write(L"FriendlyName", &v));
    CComPtr<IUnknown> other;
    EXPECT_EQ(E_NOINTERFACE, moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag2, other.ppv()));
}

TEST_F(FilterMonikerTest, BindToObjectCreatesTheRegisteredClass)
{
    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.ppv()));
    // Starts as the null GUID so that the comparison can only succeed if GetClassID filled it in.
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_TlRecordingSink, clsid);
    EXPECT_EQ(E_POINTER, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, nullptr));
}

TEST_F(FilterMonikerTest, DisplayNameAndEqualityFollowTheRegistrationKey)
{
    LPOLESTR name = nullptr;
    ASSERT_EQ(S_OK, moniker->GetDisplayName(nullptr, nullptr, &name));
    // The name is built from the category and the instance, and the instance defaults to the class
    // id text, hence two braced GUIDs separated by a backslash.
    EXPECT_EQ(L"@device:sw:" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\" + GuidText(CLSID_TlRecordingSink),
              std::wstring(name));
    // GetDisplayName hands ownership of the string to the caller, to be freed with the COM task
    // allocator.
    CoTaskMemFree(name);

    CComPtr<IEnumMoniker> e;
    ASSERT_EQ(S_OK, mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                                nullptr, nullptr, nullptr));
    CComPtr<IMoniker> same;
    // Only one filter is registered at this point, so the first moniker enumerated must stand for
    // the same registration as the fixture's. Equality and hash therefore have to agree between
    // monikers obtained in two different ways.
    ASSERT_EQ(S_OK, e->Next(1, &same, nullptr));
    EXPECT_EQ(S_OK, moniker->IsEqual(same));
    // Start with different values, so the hashes cannot compare equal unless the calls write them.
    DWORD h1 = 0, h2 = 1;
    ASSERT_EQ(S_OK, moniker->Hash(&h1));
    ASSERT_EQ(S_OK, same->Hash(&h2));
    EXPECT_EQ(h1, h2);

    SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, 1);
    CComPtr<IMoniker> different;
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"a", &different, nullptr, nullptr, &reg.rf));
    EXPECT_EQ(S_FALSE, moniker->IsEqual(different));
    EXPECT_EQ(E_INVALIDARG, moniker->IsEqual(nullptr));
    // A nonzero start shows that the output is written even though the answer is S_FALSE.
    DWORD system = 9;
    EXPECT_EQ(S_FALSE, moniker->IsSystemMoniker(&system));
    EXPECT_EQ(0u, system);
    CComPtr<IMoniker> reduced;
    EXPECT_EQ(E_NOTIMPL, moniker->Reduce(nullptr, 0, nullptr, &reduced));
}

TEST_F(FilterMonikerTest, TheEnumeratorStepsSkipsResetsAndClones)
{
    // Merit 1 sorts this behind the fixture's filter at 0x600001, which fixes the order as
    // Recording sink, then low.
    SplitterRegistration reg(&MEDIATYPE_Stream, &GUID_NULL, 1);
    ASSERT_EQ(S_OK, mapper->RegisterFilter(kFilterA, L"low", nullptr, nullptr, nullptr, &reg.rf));
    CComPtr<IEnumMoniker> e;
    ASSERT_EQ(S_OK, mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                                nullptr, nullptr, nullptr));
    IMoniker *got[3] = {};
    ULONG fetched = 0;
    // Asking for three with two available returns S_FALSE but still hands over both, and the
    // caller owns those references, hence the releases.
    EXPECT_EQ(S_FALSE, e->Next(3, got, &fetched));
    EXPECT_EQ(2u, fetched);
    for (ULONG i = 0; i < fetched; ++i)
        got[i]->Release();
    EXPECT_EQ(S_OK, e->Reset());
    // Moves past the recording sink so that the clone is taken in mid-sequence and has to carry
    // the position over.
    EXPECT_EQ(S_OK, e->Skip(1));
    CComPtr<IEnumMoniker> clone;
    ASSERT_EQ(S_OK, e->Clone(&clone));
    EXPECT_EQ(std::vector<std::wstring>{L"low"}, Names(clone));
    // Draining the clone must not have moved the original, which still has low to give. After this
    // it is at the end, so skipping one more is S_FALSE.
    EXPECT_EQ(std::vector<std::wstring>{L"low"}, Names(e));
    EXPECT_EQ(S_FALSE, e->Skip(1));
    // With more than one element requested, a null count would leave the caller unable to tell how
    // many arrived, so it is refused.
    EXPECT_EQ(E_POINTER, e->Next(2, got, nullptr));
}

}  // namespace
