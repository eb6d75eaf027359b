/*
 * Turns a class id into an object in two steps. BaseDllGetClassObject finds the matching template
 * in the module's table and wraps it in a factory, and the factory's CreateInstance calls that
 * template's creation function. A factory keeps only a pointer into the table, so the table must
 * outlive it. BaseDllCanUnloadNow answers from the module's counts of server locks and live
 * objects.
 */
#include "platform/base/class_factory.h"

#include <new>

#include "platform/base/module_counters.h"

int ModuleTemplateCount()
{
#ifndef _WIN32
    // Either symbol may be absent where no module defines a table (weak).
    if (!g_Templates || !&g_cTemplates)
        return 0;
#endif
    // A negative count is reported as 0, so loops over the table do not run.
    return g_cTemplates > 0 ? g_cTemplates : 0;
}

CClassFactory::CClassFactory(const CFactoryTemplate *pTemplate) : CBaseObject(L"Class factory"), m_pTemplate(pTemplate)
{
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    // The result is taken from this thread's own decrement: m_cRef may change again at once, and
    // is gone after the delete.
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // An aggregating outer object may only ask for the inner's own IUnknown.
    if (pUnkOuter && riid != IID_IUnknown)
        return E_NOINTERFACE;

    HRESULT hr = S_OK;
    CUnknown *pObject = nullptr;
    // A C++ exception must not cross the COM boundary, so it becomes an HRESULT here.
    try {
        pObject = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    // Null without an error code is taken as a failed allocation.
    if (!pObject)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // An object can come back together with a failure. No reference has been taken on it yet, so
    // it is deleted directly.
    if (FAILED(hr)) {
        delete pObject;
        return hr;
    }
    // Held across the query: a failed query then destroys the object, a
    // successful one leaves it owned by the caller's reference alone.
    pObject->NonDelegatingAddRef();
    // The non-delegating query asks the new object itself; with an outer object, the delegating
    // one would go to the outer.
    hr = pObject->NonDelegatingQueryInterface(riid, ppv);
    pObject->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    ModuleLockServer(fLock);
    return S_OK;
}

HRESULT BaseDllGetClassObject(REFCLSID rClsID, REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory)
        return E_NOINTERFACE;

    const int count = ModuleTemplateCount();
    for (int i = 0; i < count; i++) {
        const CFactoryTemplate *pTemplate = &g_Templates[i];
        // With duplicate ids the first entry in the table wins.
        if (!pTemplate->IsClassID(rClsID))
            continue;
        CClassFactory *pFactory = new (std::nothrow) CClassFactory(pTemplate);
        if (!pFactory)
            return E_OUTOFMEMORY;
        // The count starts at 0, so this is the caller's reference.
        pFactory->AddRef();
        *ppv = static_cast<IClassFactory *>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT BaseDllCanUnloadNow()
{
    if (ModuleServerLocks() > 0 || ModuleObjectsActive() > 0)
        return S_FALSE;
    return S_OK;
}
