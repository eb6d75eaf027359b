// A minimal in-process COM server for the runtime's class-loading tests.
#include "tests/platform/runtime_test_com_module.h"

#include "tessaline/platform/win32.h"

namespace {

// Serves one COM class from a loadable module. DllGetClassObject creates a factory, the factory
// creates objects whose GetClassID answers kTestModuleClsid, and DllCanUnloadNow reads the two
// counters here to tell whether the module is still in use. TestUnknown gives factories and
// objects the same reference counting, and HandOut passes both to the caller.
LONG g_liveObjects = 0;  // objects and factories
LONG g_serverLocks = 0;

// Counted in g_liveObjects while it lives; answers IUnknown and one interface.
template <class Interface>
class TestUnknown : public Interface {
public:
    explicit TestUnknown(const IID &iid) : m_iid(iid) { InterlockedIncrement(&g_liveObjects); }
    virtual ~TestUnknown() { InterlockedDecrement(&g_liveObjects); }

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == m_iid) {
            *ppv = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The decremented value is kept in a local because m_refs is gone after the delete.
        const LONG refs = InterlockedDecrement(&m_refs);
        if (refs == 0)
            delete this;
        return refs;
    }

private:
    const IID m_iid;
    // Starts at zero, so a new object is owned by nobody until HandOut takes the first reference.
    LONG m_refs = 0;
};

// Hands out the interface asked for on a new object, which goes away when it is refused.
HRESULT HandOut(IUnknown *object, REFIID riid, void **ppv)
{
    // This temporary reference covers the query. When it succeeds the count goes 0, 1, 2, 1 and
    // the caller owns the last one; when refused it goes 0, 1, 0 and Release deletes the object.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

class TestObject : public TestUnknown<IPersist> {
public:
    TestObject() : TestUnknown(IID_IPersist) {}

    STDMETHODIMP GetClassID(CLSID *classId) override
    {
        if (!classId)
            return E_POINTER;
        *classId = kTestModuleClsid;
        return S_OK;
    }
};

class TestFactory : public TestUnknown<IClassFactory> {
public:
    TestFactory() : TestUnknown(IID_IClassFactory) {}

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return HandOut(new TestObject, riid, ppv);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            InterlockedIncrement(&g_serverLocks);
        else
            InterlockedDecrement(&g_serverLocks);
        return S_OK;
    }
};

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != kTestModuleClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return HandOut(new TestFactory, riid, ppv);
}

// A factory that a client still holds also counts as a live object.
STDAPI DllCanUnloadNow(void) { return g_liveObjects == 0 && g_serverLocks == 0 ? S_OK : S_FALSE; }

EXTERN_C int TlTestModuleMarker() { return kTestModuleMarkerValue; }
