// AMovieDllRegisterServer2 over the test program's class table, against the
// runtime's in-memory HKEY_CLASSES_ROOT and its filter mapper; the mapper
// failure paths and the older IFilterMapper against fakes put in front of
// the runtime's classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/register_server.h"
#include "platform/runtime/graph/filter_mapper_view.h"
#include "platform/runtime/win32/registry_view.h"
#include "tests/platform/base_module_table.h"

namespace {

using namespace base_table;

// Drives AMovieDllRegisterServer2 with TRUE and FALSE and reads back what it left in the registry
// and in the filter mapper. Tests on the plain runtime use its own mapper; the later ones put a
// fake in its place through a CFakeFactory held by a CClassOverride, so that the mapper's results
// can be chosen and its calls compared as text. The registry and the mapper are shared by the
// whole process, so the fixture clears both around each test. The constant is Win32 error 2
// wrapped as an HRESULT, 0x80070002, which the fake mappers give by default for a filter they do
// not know.
constexpr HRESULT kNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

std::wstring GuidText(REFGUID guid)
{
    // A GUID in braces takes 38 characters and its terminator one more, so 40 is enough and
    // StringFromGUID2 does not fail for lack of room.
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidText(clsid); }

std::wstring ProgramPath()
{
    // 32768 characters hold the longest extended-length path, so the result is not cut off. The
    // returned length leaves out the terminator; a failure returns 0 and gives an empty string,
    // which the caller must check for.
    std::vector<WCHAR> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

struct TemplateEntry {
    const CLSID *clsid;
    const WCHAR *name;
};
// The classes whose keys the tests look for. Of these, the filter class is the one with a mapper
// record as well.
const TemplateEntry kEntries[] = {
    {&kObjectClsid, kObjectName},
    {&kFilterClsid, kFilterName},
    {&kInitClsid, kInitName},
};

// Removes what a test may have left: the class keys and the mapper's record.
void ForgetRegistration()
{
    // The results are ignored because a missing key is the usual case: a test that unregistered
    // leaves nothing to delete.
    for (const TemplateEntry &entry : kEntries)
        RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(*entry.clsid).c_str());
    // The mapper keeps its record apart from the class keys as far as these tests look, so it is
    // removed by a call of its own. If no mapper can be created the step is skipped.
    CComPtr<IFilterMapper2> mapper;
    if (SUCCEEDED(
            CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.ppv())))
        mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, kFilterClsid);
}

class RegisterServerTest : public ::testing::Test {
protected:
    // SetUp and TearDown run outside the test body. A CClassOverride declared in the body is gone
    // by then, so the clean-up reaches the runtime's mapper and not a fake.
    void SetUp() override { ForgetRegistration(); }
    void TearDown() override { ForgetRegistration(); }
};

TEST_F(RegisterServerTest, RegisterWritesTheServerKeysOfEveryTemplate)
{
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    const std::wstring path = ProgramPath();
    // An empty path would mean that GetModuleFileNameW failed, and the comparison with
    // InprocServer32 below would prove nothing.
    ASSERT_FALSE(path.empty());
    for (const TemplateEntry &entry : kEntries) {
        const std::wstring key = ClassKey(*entry.clsid);
        std::wstring value;
        // A null value name reads the key's default value, which holds the template's name here
        // and the module path under InprocServer32.
        ASSERT_TRUE(TlRegistryGetString(key.c_str(), nullptr, &value)) << key.c_str();
        EXPECT_EQ(value, entry.name);
        const std::wstring server = key + L"\\InprocServer32";
        ASSERT_TRUE(TlRegistryGetString(server.c_str(), nullptr, &value));
        // The module that holds the registration code: here the test program itself.
        EXPECT_EQ(value, path);
        ASSERT_TRUE(TlRegistryGetString(server.c_str(), L"ThreadingModel", &value));
        EXPECT_EQ(value, L"Both");
        // The string reader hides how the value is stored, so the raw value is read too, to check
        // its type and its size in bytes.
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        ASSERT_TRUE(TlRegistryGetValue(server.c_str(), L"ThreadingModel", &type, &bytes));
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(bytes.size(), sizeof(L"Both"));  // with its terminating zero
    }
}

TEST_F(RegisterServerTest, RegisterRecordsTheFilterRecordInTheMapper)
{
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    TlRegisteredFilter filter;
    // The fields below mean something only when the record was found, so a miss ends the test
    // here. The pin and type counts are asserted for the same reason, before they are indexed.
    ASSERT_TRUE(TlMapperFind(kFilterClsid, &filter));
    EXPECT_EQ(filter.name, kFilterName);
    EXPECT_EQ(filter.merit, kFilterMerit);
    EXPECT_EQ(filter.category, CLSID_LegacyAmFilterCategory);
    EXPECT_EQ(filter.version, 1u);
    ASSERT_EQ(filter.pins.size(), 2u);

    const TlRegisteredPin &input = filter.pins[0];
    EXPECT_EQ(input.name, L"Input");
    // Zero flags: the input pin is registered as not rendered, not an output, and neither optional
    // nor allowed in several instances.
    EXPECT_EQ(input.flags, 0u);
    EXPECT_EQ(input.connectsToFilter, CLSID_NULL);
    EXPECT_TRUE(input.connectsToPin.empty());
    ASSERT_EQ(input.types.size(), 1u);
    EXPECT_EQ(input.types[0].major, MEDIATYPE_Stream);
    // A null subtype next to a real major type stands for any subtype of MEDIATYPE_Stream.
    EXPECT_EQ(input.types[0].minor, GUID_NULL);

    const TlRegisteredPin &output = filter.pins[1];
    EXPECT_EQ(output.name, L"Output");
    EXPECT_EQ(output.flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT));
    EXPECT_TRUE(output.types.empty());

    // Templates without a filter record stay out of the mapper.
    TlRegisteredFilter other;
    EXPECT_FALSE(TlMapperFind(kObjectClsid, &other));
    EXPECT_FALSE(TlMapperFind(kInitClsid, &other));
}

TEST_F(RegisterServerTest, RegisteringAgainReplacesTheRecord)
{
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    int records = 0;
    // Counts over the whole list, because TlMapperFind would succeed just as well with two records
    // for the same class. A second record would make the sum 2.
    for (const TlRegisteredFilter &filter : TlMapperList())
        records += filter.clsid == kFilterClsid ? 1 : 0;
    EXPECT_EQ(records, 1);
}

TEST_F(RegisterServerTest, UnregisterRemovesTheKeysAndTheMapperRecord)
{
    // A neighbour that must survive.
    const std::wstring neighbour = ClassKey(kUnknownClsid);
    HKEY key = nullptr;
    // Any key beside the registered ones will do. It is made by hand with a class id that is not
    // in kEntries, so a deletion that reached too far would show.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, neighbour.c_str(), &key), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    for (const TemplateEntry &entry : kEntries)
        EXPECT_FALSE(TlRegistryKeyExists(ClassKey(*entry.clsid).c_str()));
    TlRegisteredFilter filter;
    EXPECT_FALSE(TlMapperFind(kFilterClsid, &filter));
    EXPECT_TRUE(TlRegistryKeyExists(neighbour.c_str()));
    // ForgetRegistration covers the classes in kEntries and not this key, so the test removes it
    // itself.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, neighbour.c_str());
}

TEST_F(RegisterServerTest, UnregisterWhatWasNeverRegisteredSucceeds)
{
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    // Twice: the second finds nothing either.
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_FALSE(TlRegistryKeyExists(ClassKey(kFilterClsid).c_str()));
}

// Fakes put in front of the runtime's classes with CoRegisterClassObject (the
// latest registration of a class is the one created).

template <class Object>
class CFakeFactory : public IClassFactory {
public:
    // Keeps a bare pointer, so the object must outlive the factory. Null is allowed and has a
    // meaning of its own in CreateInstance.
    explicit CFakeFactory(Object *object) : m_pObject(object) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The factory lives on the stack or in the fixture, so nothing is counted. The fixed, nonzero
    // results never tell a caller that it released the last reference.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown *, REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        // A factory without an object makes its class look unregistered. This is how the tests
        // hide a mapper that the runtime does have.
        if (!m_pObject)
            return REGDB_E_CLASSNOTREG;
        // Each creation hands out the same object, so the calls of several registrations gather in
        // one list until the test clears it.
        return m_pObject->QueryInterface(riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    Object *m_pObject;
};

// Registers a factory for a class for the life of the object.
class CClassOverride {
public:
    CClassOverride(REFCLSID clsid, IClassFactory *factory)
    {
        // REGCLS_MULTIPLEUSE lets one registration serve repeated creations, which tests that
        // register and unregister in one scope need. EXPECT is used because ASSERT returns from
        // the function and cannot be used in a constructor.
        EXPECT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie), S_OK);
    }
    // Revoking the cookie brings the runtime's own class back, so the scope of this object decides
    // which mapper is created.
    ~CClassOverride() { CoRevokeClassObject(m_cookie); }

private:
    DWORD m_cookie = 0;
};

// Not reference counted: lives on the test's stack.
template <class Interface>
class CStackObject : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        // Knows just IUnknown and the one interface named by the derived class; other requests
        // fail with a null pointer.
        if (riid == IID_IUnknown || riid == m_iid) {
            *ppv = static_cast<Interface *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

protected:
    explicit CStackObject(REFIID iid) : m_iid(iid) {}

private:
    IID m_iid;
};

// Stands in for the newer mapper: each call is noted as text and answered with a result the test
// sets.
class CFakeMapper2 : public CStackObject<IFilterMapper2> {
public:
    CFakeMapper2() : CStackObject(IID_IFilterMapper2) {}
    // By default there is nothing to unregister, as on a first registration, and the register call
    // still goes through.
    HRESULT m_hrUnregister = kNotRegistered;
    HRESULT m_hrRegister = S_OK;
    std::vector<std::wstring> m_calls;

    STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterFilter(const CLSID *, LPCOLESTR, REFCLSID filter) override
    {
        m_calls.push_back(L"Unregister " + GuidText(filter));
        return m_hrUnregister;
    }
    STDMETHODIMP RegisterFilter(REFCLSID filter, LPCWSTR, IMoniker **, const CLSID *, LPCOLESTR,
                                const REGFILTER2 *) override
    {
        // Notes the class id alone. Name, merit and pins are checked against the runtime's mapper
        // in the tests above.
        m_calls.push_back(L"Register " + GuidText(filter));
        return m_hrRegister;
    }
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker **, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID *,
                                     const REGPINMEDIUM *, const CLSID *, BOOL, BOOL, DWORD, const GUID *,
                                     const REGPINMEDIUM *, const CLSID *) override
    {
        return E_NOTIMPL;
    }
};

class MapperFailureTest : public RegisterServerTest {
protected:
    // Must stay ahead of m_factory, which is built with its address. As members of the fixture
    // both outlive the overrides in a test body.
    CFakeMapper2 m_mapper;
    CFakeFactory<CFakeMapper2> m_factory{&m_mapper};
};

TEST_F(MapperFailureTest, RegisterFailureIsReturnedAndTheKeysStay)
{
    m_mapper.m_hrRegister = E_ACCESSDENIED;
    {
        CClassOverride use(CLSID_FilterMapper2, &m_factory);
        EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_ACCESSDENIED);
    }
    // The old record is taken out before the new one is written, and only for the filter class;
    // the other templates cause no mapper call.
    const std::vector<std::wstring> expected = {L"Unregister " + GuidText(kFilterClsid),
                                                L"Register " + GuidText(kFilterClsid)};
    EXPECT_EQ(m_mapper.m_calls, expected);
    // The keys are written before the mapper is called and are not rolled back when it refuses the
    // filter.
    for (const TemplateEntry &entry : kEntries)
        EXPECT_TRUE(TlRegistryKeyExists(ClassKey(*entry.clsid).c_str()));
}

TEST_F(MapperFailureTest, UnregisterFailureOtherThanNotRegisteredStopsAndKeepsTheKeys)
{
    // Registers with the runtime's mapper first, so that there are keys for the failing
    // unregistration to keep.
    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    m_mapper.m_hrUnregister = E_ACCESSDENIED;
    {
        CClassOverride use(CLSID_FilterMapper2, &m_factory);
        EXPECT_EQ(AMovieDllRegisterServer2(FALSE), E_ACCESSDENIED);
        // When registering, the failed unregistration ends it before any registration.
        m_mapper.m_calls.clear();
        EXPECT_EQ(AMovieDllRegisterServer2(TRUE), E_ACCESSDENIED);
        EXPECT_EQ(m_mapper.m_calls, std::vector<std::wstring>{L"Unregister " + GuidText(kFilterClsid)});
    }
    for (const TemplateEntry &entry : kEntries)
        EXPECT_TRUE(TlRegistryKeyExists(ClassKey(*entry.clsid).c_str()));
}

TEST_F(MapperFailureTest, NotRegisteredFromTheMapperCountsAsSuccess)
{
    // Both answers are "file not found". Neither ends the run nor reaches the caller, and the last
    // check shows that unregistering went on to delete the keys.
    m_mapper.m_hrUnregister = kNotRegistered;
    m_mapper.m_hrRegister = kNotRegistered;
    CClassOverride use(CLSID_FilterMapper2, &m_factory);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_FALSE(TlRegistryKeyExists(ClassKey(kFilterClsid).c_str()));
}

TEST_F(MapperFailureTest, NoMapperAtAllIsReturned)
{
    // Both mapper classes must be hidden, since the older one is tried when the newer cannot be
    // created.
    CFakeFactory<CFakeMapper2> noMapper2(nullptr);
    CFakeFactory<CFakeMapper2> noMapper1(nullptr);
    CClassOverride hide2(CLSID_FilterMapper2, &noMapper2);
    CClassOverride hide1(CLSID_FilterMapper, &noMapper1);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE), REGDB_E_CLASSNOTREG);
    // The order of steps shows here: registering writes the keys before it asks for a mapper,
    // while unregistering needs the mapper before it deletes them, so the keys are still there
    // after both failures.
    EXPECT_TRUE(TlRegistryKeyExists(ClassKey(kFilterClsid).c_str()));
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE), REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(TlRegistryKeyExists(ClassKey(kFilterClsid).c_str()));
}

// The older mapper: filter, pins and pin types one call each.
class CFakeMapper1 : public CStackObject<IFilterMapper> {
public:
    CFakeMapper1() : CStackObject(IID_IFilterMapper) {}
    std::vector<std::wstring> m_calls;

    STDMETHODIMP RegisterFilter(CLSID clsid, LPCWSTR name, DWORD merit) override
    {
        // The merit is written in decimal, as the expected text is built with the same to_wstring.
        m_calls.push_back(L"Filter " + GuidText(clsid) + L" " + name + L" " + std::to_wstring(merit));
        return S_OK;
    }
    STDMETHODIMP RegisterFilterInstance(CLSID, LPCWSTR, CLSID *) override { return E_NOTIMPL; }
    STDMETHODIMP RegisterPin(CLSID clsid, LPCWSTR name, BOOL rendered, BOOL output, BOOL zero, BOOL many,
                             CLSID connectsToFilter, LPCWSTR connectsToPin) override
    {
        // The four flags follow one another as digits in the order rendered, output, zero, many,
        // so a plain output pin reads 0100. A null pin name is written as a dash.
        m_calls.push_back(L"Pin " + GuidText(clsid) + L" " + name + L" " + std::to_wstring(rendered) +
                          std::to_wstring(output) + std::to_wstring(zero) + std::to_wstring(many) + L" " +
                          GuidText(connectsToFilter) + L" " + (connectsToPin ? connectsToPin : L"-"));
        return S_OK;
    }
    STDMETHODIMP RegisterPinType(CLSID clsid, LPCWSTR pinName, CLSID major, CLSID sub) override
    {
        m_calls.push_back(L"Type " + GuidText(clsid) + L" " + pinName + L" " + GuidText(major) + L" " + GuidText(sub));
        return S_OK;
    }
    STDMETHODIMP UnregisterFilter(CLSID clsid) override
    {
        m_calls.push_back(L"Unregister " + GuidText(clsid));
        // Registration begins with this call and has to carry on past this answer.
        return kNotRegistered;
    }
    STDMETHODIMP UnregisterFilterInstance(CLSID) override { return E_NOTIMPL; }
    STDMETHODIMP UnregisterPin(CLSID, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP EnumMatchingFilters(IEnumRegFilters **, DWORD, BOOL, CLSID, CLSID, BOOL, BOOL, CLSID, CLSID) override
    {
        return E_NOTIMPL;
    }
};

TEST_F(RegisterServerTest, OlderMapperIsUsedWhenFilterMapper2CannotBeCreated)
{
    CFakeFactory<CFakeMapper2> noMapper2(nullptr);
    CFakeMapper1 mapper;
    CFakeFactory<CFakeMapper1> factory(&mapper);
    // The overrides are declared last, so they are revoked first, while the factories and the
    // mapper they point to still exist.
    CClassOverride hide2(CLSID_FilterMapper2, &noMapper2);
    CClassOverride use1(CLSID_FilterMapper, &factory);

    ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
    const std::wstring filter = GuidText(kFilterClsid);
    const std::wstring any = GuidText(CLSID_NULL);
    // Expects one filter call, then each pin followed by its types. The input pin has one type;
    // the output pin has none, so its call ends the list.
    const std::vector<std::wstring> expected = {
        L"Unregister " + filter,
        L"Filter " + filter + L" " + kFilterName + L" " + std::to_wstring(kFilterMerit),
        L"Pin " + filter + L" Input 0000 " + any + L" -",
        L"Type " + filter + L" Input " + GuidText(MEDIATYPE_Stream) + L" " + GuidText(GUID_NULL),
        L"Pin " + filter + L" Output 0100 " + any + L" -",
    };
    EXPECT_EQ(mapper.m_calls, expected);

    // Cleared so that the next comparison sees the calls of the unregistration alone, which is a
    // single one: pins are not removed one by one.
    mapper.m_calls.clear();
    ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
    EXPECT_EQ(mapper.m_calls, std::vector<std::wstring>{L"Unregister " + filter});
    EXPECT_FALSE(TlRegistryKeyExists(ClassKey(kFilterClsid).c_str()));
}

}  // namespace
