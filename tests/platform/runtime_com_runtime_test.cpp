// Contract of the COM runtime: apartments per thread, the in-process class
// table, and class loading through HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/platform/com.h"
#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/registry_view.h"
#include "tests/platform/runtime_test_com_module.h"

namespace {

// Drives the COM runtime through its public calls, with class objects from two sources.
// StackFactory is registered directly in the class table, and its public counters show which
// references the runtime takes and returns. The registry fixture instead writes a server path
// under the class key, so that creation loads a real module, and GetModuleHandleW tells whether it
// is still loaded. Both sources are process-wide state, so a test must revoke its cookie or remove
// its key, and release its objects, before the next one runs.
constexpr CLSID kTableClsid = {0x2e0c9a41, 0x7d3b, 0x4c55, {0x8f, 0x10, 0x44, 0x2a, 0x6b, 0x9e, 0x01, 0xd3}};
constexpr CLSID kUnknownClsid = {0x9d1a0b7e, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// A class factory living on the test's stack; its objects are counted
// IPersist objects reporting kTableClsid.
class StackFactory : public IClassFactory {
public:
    // Starts with no references and deletes itself on the last Release, so CreateInstance must
    // hold one while it queries. It keeps a reference to the factory's live counter and therefore
    // must not outlive the factory.
    class Object : public IPersist {
    public:
        explicit Object(std::atomic<int> &live) : m_live(live) { ++m_live; }
        virtual ~Object() { --m_live; }
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
        {
            if (riid == IID_IUnknown || riid == IID_IPersist) {
                *ppv = static_cast<IPersist *>(this);
                AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
        STDMETHODIMP_(ULONG) Release() override
        {
            // The result is kept in a local because m_refs no longer exists once the object has
            // deleted itself.
            const ULONG refs = --m_refs;
            if (refs == 0)
                delete this;
            return refs;
        }
        STDMETHODIMP GetClassID(CLSID *id) override
        {
            *id = kTableClsid;
            return S_OK;
        }

    private:
        std::atomic<ULONG> m_refs{0};
        std::atomic<int> &m_live;
    };

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    // Only counts down: the factory lives on the stack, so reaching zero must not delete it.
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
    // Holds a temporary reference around the query. On success the count goes 0, 1, 2 and back to
    // 1, which the caller owns. If the interface is refused it goes 0, 1, 0, and the final Release
    // destroys the object, leaving m_live unchanged overall.
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto *object = new Object(m_live);
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    // The initial 1 stands for the test's own hold; whatever is above it belongs to the class
    // table or to a caller.
    std::atomic<ULONG> m_refs{1};
    std::atomic<int> m_live{0};
};

// Follows one thread's count through S_OK for the first initialisation and S_FALSE for nested
// ones. The main thread goes 1, 2, 1, 2, 0, and only after reaching 0 does it get S_OK again. The
// differing concurrency models of CoInitializeEx and CoInitialize are expected to nest here rather
// than be refused.
TEST(RuntimeApartment, InitialiseCountsPerThread)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    HRESULT other = E_FAIL;
    // A new thread has its own count, so it gets S_OK although the main thread is already
    // initialised. Its result is read only after the join.
    std::thread t([&] {
        other = CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE);
        CoUninitialize();
    });
    t.join();
    EXPECT_EQ(other, S_OK);
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    CoUninitialize();  // one too many is harmless
}

// Traces the factory count through a whole registration: 1 for the stack, 2 once registered, 3
// while a caller holds the class object, and 1 after revoking. The registration must be revoked
// before the factory leaves scope, or the table would keep a dangling pointer.
TEST(RuntimeClassTable, RegisteredFactoryCreatesObjectsUntilRevoked)
{
    StackFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTableClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(factory.m_refs.load(), 2u);  // the table holds one

    IPersist *persist = nullptr;
    ASSERT_EQ(CoCreateInstance(kTableClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void **>(&persist)),
              S_OK);
    ASSERT_NE(persist, nullptr);
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, kTableClsid));
    EXPECT_EQ(factory.m_live.load(), 1);
    EXPECT_EQ(persist->Release(), 0u);
    EXPECT_EQ(factory.m_live.load(), 0);
    EXPECT_EQ(factory.m_refs.load(), 2u);  // CoCreateInstance gave back its factory reference

    IClassFactory *got = nullptr;
    ASSERT_EQ(CoGetClassObject(kTableClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&got)),
              S_OK);
    EXPECT_EQ(got, &factory);
    EXPECT_EQ(factory.m_refs.load(), 3u);
    got->Release();

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.m_refs.load(), 1u);
    // Starts non-null so that the null check below proves the failed call cleared the output.
    void *ppv = &factory;
    EXPECT_EQ(CoCreateInstance(kTableClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, &ppv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ppv, nullptr);
    // A cookie is good for one revocation; using it again is an error and does not release the
    // factory twice.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
}

// Errors raised by the factory or by the object's QueryInterface must reach the caller unchanged,
// not be replaced by a generic failure. The live count of 0 shows that the object made for the
// refused IDispatch request was destroyed again.
TEST(RuntimeClassTable, ResultsOfTheFactoryAndQueryPassThrough)
{
    StackFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTableClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    void *ppv = nullptr;
    EXPECT_EQ(CoCreateInstance(kTableClsid, nullptr, CLSCTX_ALL, IID_IDispatch, &ppv), E_NOINTERFACE);
    EXPECT_EQ(ppv, nullptr);
    // Serves only as some non-null outer IUnknown; StackFactory refuses aggregation before it
    // creates an object.
    StackFactory outer;
    EXPECT_EQ(CoCreateInstance(kTableClsid, &outer, CLSCTX_ALL, IID_IUnknown, &ppv), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoGetClassObject(kTableClsid, CLSCTX_ALL, nullptr, IID_IDispatch, &ppv), E_NOINTERFACE);
    EXPECT_EQ(factory.m_live.load(), 0);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.m_refs.load(), 1u);
}

TEST(RuntimeClassTable, SingleUseRegistrationServesOnce)
{
    StackFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kTableClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
    IUnknown *first = nullptr;
    ASSERT_EQ(CoCreateInstance(kTableClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&first)),
              S_OK);
    first->Release();
    void *second = nullptr;
    EXPECT_EQ(CoCreateInstance(kTableClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &second), REGDB_E_CLASSNOTREG);
    // The used-up registration no longer serves requests, but its cookie must still be revoked.
    // After that the factory is back to the stack's single reference.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.m_refs.load(), 1u);
}

TEST(RuntimeClassTable, BadArgumentsAreRefused)
{
    StackFactory factory;
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kTableClsid, nullptr, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(kTableClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, nullptr),
              E_INVALIDARG);
    // A refused registration must not leave a reference behind. The two creation calls below
    // differ on a null output pointer: CoCreateInstance gives E_POINTER, CoGetClassObject gives
    // E_INVALIDARG.
    EXPECT_EQ(factory.m_refs.load(), 1u);
    EXPECT_EQ(CoCreateInstance(kTableClsid, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoGetClassObject(kTableClsid, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_INVALIDARG);
}

TEST(RuntimeClassTable, UnknownClassIsNotRegistered)
{
    void *ppv = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(CoCreateInstance(kUnknownClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &ppv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ppv, nullptr);
    ppv = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(CoGetClassObject(kUnknownClsid, CLSCTX_ALL, nullptr, IID_IClassFactory, &ppv), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ppv, nullptr);
}

// Registers the test module as the in-process server of its class.
class RuntimeRegistryClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A GUID in braces takes 38 characters (32 hex digits, 4 hyphens, 2 braces), plus the
        // terminator.
        WCHAR text[39];
        StringFromGUID2(kTestModuleClsid, text, 39);
        m_classKey = std::wstring(L"CLSID\\") + text;
        SetServer(ModulePath());
    }
    // Removes the class key first, then asks for the module to be unloaded, so that the next test
    // starts without either. Unloading works only if the test has released its objects and server
    // locks.
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, m_classKey.c_str());
        CoFreeUnusedLibraries();
    }

    // Widens the build-time path one char at a time with no decoding, so the path has to be plain
    // ASCII.
    static std::wstring ModulePath()
    {
        const std::string narrow = TL_TEST_COM_MODULE_PATH;
        return std::wstring(narrow.begin(), narrow.end());
    }

    // Writes the default value of InprocServer32, creating the key if needed. Tests call it again
    // to replace the path that SetUp registered.
    void SetServer(const std::wstring &path)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, (m_classKey + L"\\InprocServer32").c_str(), &key), ERROR_SUCCESS);
        // A null value name selects the key's default value. The size is in bytes and counts the
        // terminator, so a 10-character path is stored as 11 * sizeof(WCHAR).
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(path.c_str()),
                                 static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // GetModuleHandleW takes no reference on the module, so asking does not itself keep it loaded.
    static bool ModuleLoaded() { return GetModuleHandleW(ModulePath().c_str()) != nullptr; }

    std::wstring m_classKey;
};

TEST_F(RuntimeRegistryClasses, CreateInstanceLoadsTheRegisteredModule)
{
    // The unload check at the end means something only if the module was not loaded beforehand.
    ASSERT_FALSE(ModuleLoaded());
    IPersist *persist = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist,
                               reinterpret_cast<void **>(&persist)),
              S_OK);
    ASSERT_NE(persist, nullptr);
    EXPECT_TRUE(ModuleLoaded());
    CLSID id{};
    EXPECT_EQ(persist->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, kTestModuleClsid));

    // A second object comes from the module already loaded.
    IUnknown *second = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void **>(&second)),
              S_OK);
    second->Release();

    // While an object lives the module says it cannot unload, and stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded());
    persist->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded());
}

// Separates two reasons for a module to stay: first a held class object, then a server lock alone
// after that object is released. Only when both are gone may CoFreeUnusedLibraries unload it.
TEST_F(RuntimeRegistryClasses, ClassObjectFromTheModuleKeepsItLoaded)
{
    IClassFactory *factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kTestModuleClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded());
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded());  // locked
    // Unlock through a new factory from the same module.
    ASSERT_EQ(CoGetClassObject(kTestModuleClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void **>(&factory)),
              S_OK);
    // The lock outlives the factory pointer that set it, so an unlock through a newly fetched one
    // balances it.
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded());
}

// The class is registered only as an in-process server, so a request for a local server must fail
// without loading the module.
TEST_F(RuntimeRegistryClasses, ServerOnlyContextsSkipTheRegistry)
{
    void *ppv = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &ppv),
              REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(ModuleLoaded());
}

// A registered path that cannot be loaded reports the loader's error, not REGDB_E_CLASSNOTREG,
// which is kept for classes with no registration. The output is cleared here too.
TEST_F(RuntimeRegistryClasses, MissingModuleFileFails)
{
    SetServer(L"/nonexistent/tessaline_missing.so");
    void *ppv = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &ppv),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(ppv, nullptr);
}

TEST_F(RuntimeRegistryClasses, ModuleWithoutEntryPointFails)
{
    // The runtime library itself exports no DllGetClassObject.
    HMODULE runtime = nullptr;
    // FROM_ADDRESS makes the call treat the pointer as an address inside the wanted module instead
    // of a name. UNCHANGED_REFCOUNT means the handle needs no matching FreeLibrary.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&CoCreateInstance), &runtime));
    WCHAR path[4096];
    ASSERT_GT(GetModuleFileNameW(runtime, path, 4096), 0u);
    SetServer(path);
    void *ppv = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &ppv),
              HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
}

// Deletes only the default value and keeps the key, showing that an existing InprocServer32 key
// without a path counts as no registration.
TEST_F(RuntimeRegistryClasses, KeyWithoutServerPathIsNotRegistered)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (m_classKey + L"\\InprocServer32").c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    void *ppv = nullptr;
    EXPECT_EQ(CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &ppv),
              REGDB_E_CLASSNOTREG);
}

// Unloading is not raced with object release here: as with an immediate
// CoFreeUnusedLibraries on Windows, a module could go while its last Release
// is still returning.
TEST_F(RuntimeRegistryClasses, ConcurrentCreationLeavesNoExtraModuleReference)
{
    // Four threads with 20 objects each make 80 creations, and the first ones can meet while the
    // module is not yet loaded.
    constexpr int kThreads = 4;
    constexpr int kObjects = 20;
    // Results are checked on the test's thread, so that a failure names the call that failed.
    std::vector<std::vector<HRESULT>> results(kThreads, std::vector<HRESULT>(kObjects, E_FAIL));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kObjects; ++i) {
                IUnknown *object = nullptr;
                results[t][i] = CoCreateInstance(kTestModuleClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                 reinterpret_cast<void **>(&object));
                if (object)
                    object->Release();
            }
        });
    // All threads must finish before the results are read and before unloading is requested.
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kObjects; ++i)
            EXPECT_EQ(results[t][i], S_OK) << "thread " << t << ", object " << i;
    CoFreeUnusedLibraries();
    // A module reference left over from competing loads would keep the module in the process and
    // fail here.
    EXPECT_FALSE(ModuleLoaded());
}

}  // namespace
