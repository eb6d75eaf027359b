// A minimal in-process COM server for the runtime's class-loading tests.
#include "tests/platform/runtime_test_com_module.h"

#include "platform/decl/win32.h"

namespace {

LONG g_liveObjects = 0;  // objects and factories
LONG g_serverLocks = 0;

class TestObject : public IPersist {
public:
    TestObject() { InterlockedIncrement(&g_liveObjects); }
    virtual ~TestObject() { InterlockedDecrement(&g_liveObjects); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }
    STDMETHODIMP GetClassID(CLSID *classId) override
    {
        if (!classId)
            return E_POINTER;
        *classId = kTestModuleClsid;
        return S_OK;
    }

private:
    LONG m_refs = 0;
};

class TestFactory : public IClassFactory {
public:
    TestFactory() { InterlockedIncrement(&g_liveObjects); }
    virtual ~TestFactory() { InterlockedDecrement(&g_liveObjects); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }
    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        auto *object = new TestObject;
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&g_serverLocks);
        else
            InterlockedDecrement(&g_serverLocks);
        return S_OK;
    }

private:
    LONG m_refs = 0;
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != kTestModuleClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto *factory = new TestFactory;
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow(void) { return g_liveObjects == 0 && g_serverLocks == 0 ? S_OK : S_FALSE; }

EXTERN_C int TlTestModuleMarker() { return kTestModuleMarkerValue; }
