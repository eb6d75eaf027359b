// The runtime's built-in classes, entered into the class table when the
// library loads, and the definitions of the runtime's own GUIDs.
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tessaline/platform/runtime_classes.h"

#include "platform/base/mem_allocator.h"
#include "platform/base/unknown.h"
#include "platform/runtime/graph/async_source.h"
#include "platform/runtime/graph/filter_graph.h"
#include "platform/runtime/graph/filter_mapper.h"
#include "platform/runtime/graph/recording_sink.h"

namespace {

using CreateFunction = CUnknown *(*)(LPUNKNOWN outer, HRESULT *phr);

// A class factory with static lifetime: reference counting does nothing,
// and nothing is destroyed at exit while the class table still names it.
class CBuiltinFactory final : public IClassFactory {
public:
    // Being constexpr, it lets the global factories be initialised statically, before any
    // constructor that runs at load.
    explicit constexpr CBuiltinFactory(CreateFunction create) : m_pfnCreate(create) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed, non-zero counts: callers cannot read a lifetime from them.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP CreateInstance(IUnknown *outer, REFIID riid, void **ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An aggregating outer object must first ask for IUnknown, the inner object's own one,
        // through which it controls the inner object.
        if (outer && riid != IID_IUnknown)
            return E_NOINTERFACE;
        HRESULT hr = S_OK;
        CUnknown *object = m_pfnCreate(outer, &hr);
        if (!object)
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // Creation can fail and still return an object. No reference has been taken on it yet, so
        // it is deleted directly.
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        // A temporary reference spans the query: on success the caller keeps the one the query
        // took, on failure none remains from here. The non-delegating methods are used because,
        // under aggregation, the ordinary ones would go to the outer object.
        object->NonDelegatingAddRef();
        hr = object->NonDelegatingQueryInterface(riid, ppv);
        object->NonDelegatingRelease();
        return hr;
    }

    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    CreateFunction m_pfnCreate;
};

CBuiltinFactory g_FilterGraphFactory(&CFilterGraph::CreateInstance);
CBuiltinFactory g_FilterMapperFactory(&CFilterMapper::CreateInstance);
CBuiltinFactory g_MemoryAllocatorFactory(&CMemAllocator::CreateInstance);
CBuiltinFactory g_AsyncSourceFactory(&CAsyncSource::CreateInstance);
CBuiltinFactory g_RecordingSinkFactory(&CRecordingSink::CreateInstance);

struct BuiltinClass {
    const CLSID *clsid;
    CBuiltinFactory *factory;
};

// A new built-in class needs a factory above and a row here; only the rows are registered.
const BuiltinClass kBuiltinClasses[] = {
    {&CLSID_FilterGraph, &g_FilterGraphFactory},         {&CLSID_FilterMapper2, &g_FilterMapperFactory},
    {&CLSID_MemoryAllocator, &g_MemoryAllocatorFactory}, {&CLSID_TlAsyncSource, &g_AsyncSourceFactory},
    {&CLSID_TlRecordingSink, &g_RecordingSinkFactory},
};

struct BuiltinRegistration {
    BuiltinRegistration()
    {
        for (const BuiltinClass &c : kBuiltinClasses) {
            DWORD cookie = 0;
            // REGCLS_MULTIPLEUSE keeps an entry available after its first use. The cookie is
            // dropped, as these classes are never revoked. Lookup starts from the latest
            // registration, so a later one for the same CLSID takes precedence.
            CoRegisterClassObject(*c.clsid, c.factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
        }
    }
};

// Exists for its constructor, which fills the class table; Table() creates that table on first
// use, so the order in which source files are initialised does not matter.
const BuiltinRegistration g_Registration;

}  // namespace
