// Apartments and object creation. Classes are found first in the in-process
// class table (CoRegisterClassObject), then through the registry: the default
// value of HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names the module,
// which is loaded once, kept in a list and asked through DllGetClassObject.
// CoFreeUnusedLibraries unloads the listed modules that DllCanUnloadNow lets go.
#include <mutex>
#include <string>
#include <vector>

#include "tessaline/platform/com.h"
#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/registry_view.h"

namespace tl::runtime {
namespace {

constexpr WCHAR kClsidKey[] = L"CLSID\\";
constexpr WCHAR kInprocServerKey[] = L"\\InprocServer32";
constexpr char kGetClassObjectName[] = "DllGetClassObject";
constexpr char kCanUnloadNowName[] = "DllCanUnloadNow";
constexpr int kGuidTextSize = 39;

thread_local ULONG t_initCount = 0;

// An exported function as its real type; void(*)() is the neutral step between function types.
template <class Function>
Function ProcAs(FARPROC proc)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

struct RegisteredClass {
    DWORD cookie;
    CLSID clsid;
    IUnknown *factory;  // one reference held
    bool singleUse;
    bool used;
};

struct LoadedModule {
    std::wstring path;
    HMODULE module;
    LPFNGETCLASSOBJECT getClassObject;
    LPFNCANUNLOADNOW canUnloadNow;  // may be null: then the module stays
    int callsInProgress;
};

class ClassTable {
public:
    std::mutex m_lock;
    std::vector<RegisteredClass> m_classes;  // latest registration last
    std::vector<LoadedModule> m_modules;
    DWORD m_lastCookie = 0;
};

// Never destroyed: modules may revoke classes while the process exits.
ClassTable &Table()
{
    static ClassTable *table = new ClassTable;
    return *table;
}

// The registered factory for the class, with a reference for the caller.
IUnknown *FindRegistered(REFCLSID clsid)
{
    ClassTable &table = Table();
    std::lock_guard<std::mutex> lock(table.m_lock);
    for (auto it = table.m_classes.rbegin(); it != table.m_classes.rend(); ++it) {
        if (it->clsid != clsid || (it->singleUse && it->used))
            continue;
        it->used = true;
        it->factory->AddRef();
        return it->factory;
    }
    return nullptr;
}

bool InprocServerPath(REFCLSID clsid, std::wstring *path)
{
    WCHAR text[kGuidTextSize];
    StringFromGUID2(clsid, text, kGuidTextSize);
    const std::wstring key = std::wstring(kClsidKey) + text + kInprocServerKey;
    return TlRegistryGetString(key.c_str(), nullptr, path) && !path->empty();
}

// Finds or loads the module and marks a call in progress on it, so that
// CoFreeUnusedLibraries leaves it loaded meanwhile.
HRESULT EnterModule(const std::wstring &path, LPFNGETCLASSOBJECT *getClassObject)
{
    ClassTable &table = Table();
    {
        std::lock_guard<std::mutex> lock(table.m_lock);
        for (LoadedModule &m : table.m_modules) {
            if (m.path == path) {
                ++m.callsInProgress;
                *getClassObject = m.getClassObject;
                return S_OK;
            }
        }
    }
    // Loading runs the module's initialisers, which may call back in here: no lock held.
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    auto get = ProcAs<LPFNGETCLASSOBJECT>(GetProcAddress(module, kGetClassObjectName));
    if (!get) {
        FreeLibrary(module);
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    auto canUnload = ProcAs<LPFNCANUNLOADNOW>(GetProcAddress(module, kCanUnloadNowName));
    bool duplicate = false;
    bool listed = false;
    {
        std::lock_guard<std::mutex> lock(table.m_lock);
        for (LoadedModule &m : table.m_modules) {
            if (m.path == path) {  // another thread listed it meanwhile
                ++m.callsInProgress;
                duplicate = true;
                break;
            }
        }
        if (!duplicate) {
            try {
                table.m_modules.push_back(LoadedModule{path, module, get, canUnload, 1});
                listed = true;
            } catch (const std::bad_alloc &) {
                // Not listed: the module is let go below and the call fails.
            }
        }
    }
    if (!listed) {
        FreeLibrary(module);  // a listed copy holds its own reference
        if (!duplicate)
            return E_OUTOFMEMORY;
    }
    *getClassObject = get;
    return S_OK;
}

void LeaveModule(const std::wstring &path)
{
    ClassTable &table = Table();
    std::lock_guard<std::mutex> lock(table.m_lock);
    for (LoadedModule &m : table.m_modules)
        if (m.path == path)
            --m.callsInProgress;
}

HRESULT GetFromRegistry(REFCLSID clsid, REFIID riid, LPVOID *ppv)
{
    std::wstring path;
    if (!InprocServerPath(clsid, &path))
        return REGDB_E_CLASSNOTREG;
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    HRESULT hr = EnterModule(path, &getClassObject);
    if (FAILED(hr))
        return hr;
    hr = getClassObject(clsid, riid, ppv);
    LeaveModule(path);
    return hr;
}

}  // namespace
}  // namespace tl::runtime

using namespace tl::runtime;

EXTERN_C HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Counted per thread; the apartment model is not tracked.
EXTERN_C HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

EXTERN_C void WINAPI CoUninitialize(void)
{
    if (t_initCount > 0)
        --t_initCount;
}

EXTERN_C HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD, DWORD flags, LPDWORD cookie)
{
    if (!factory || !cookie)
        return E_INVALIDARG;
    *cookie = 0;
    ClassTable &table = Table();
    try {
        std::lock_guard<std::mutex> lock(table.m_lock);
        table.m_classes.reserve(table.m_classes.size() + 1);
        const DWORD assigned = ++table.m_lastCookie;
        factory->AddRef();
        table.m_classes.push_back(RegisteredClass{assigned, clsid, factory, flags == REGCLS_SINGLEUSE, false});
        *cookie = assigned;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT WINAPI CoRevokeClassObject(DWORD cookie)
{
    IUnknown *factory = nullptr;
    {
        ClassTable &table = Table();
        std::lock_guard<std::mutex> lock(table.m_lock);
        for (auto it = table.m_classes.begin(); it != table.m_classes.end(); ++it) {
            if (it->cookie == cookie) {
                factory = it->factory;
                table.m_classes.erase(it);
                break;
            }
        }
    }
    if (!factory)
        return E_INVALIDARG;
    factory->Release();  // outside the lock: the factory's teardown may call back in
    return S_OK;
}

EXTERN_C HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID *ppv)
{
    if (!ppv)
        return E_INVALIDARG;
    *ppv = nullptr;
    if (IUnknown *factory = FindRegistered(clsid)) {
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    if (!(context & CLSCTX_INPROC))
        return REGDB_E_CLASSNOTREG;
    try {
        return GetFromRegistry(clsid, riid, ppv);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

EXTERN_C HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID *ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory *factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<LPVOID *>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    return hr;
}

EXTERN_C void WINAPI CoFreeUnusedLibraries(void)
{
    std::vector<HMODULE> unload;
    {
        ClassTable &table = Table();
        std::lock_guard<std::mutex> lock(table.m_lock);
        try {
            unload.reserve(table.m_modules.size());
        } catch (const std::bad_alloc &) {
            return;  // nothing is unloaded this time
        }
        for (auto it = table.m_modules.begin(); it != table.m_modules.end();) {
            if (it->callsInProgress == 0 && it->canUnloadNow && it->canUnloadNow() == S_OK) {
                unload.push_back(it->module);
                it = table.m_modules.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Unloading runs the modules' finalisers, which may call back in here: no lock held.
    for (HMODULE module : unload)
        FreeLibrary(module);
}
