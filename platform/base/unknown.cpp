/*
 * Implements the reference counting and interface lookup that derived objects fall back on. Calls
 * on the delegating IUnknown go to m_pUnknown, which is the outer object or m_Inner, and m_Inner
 * leads back to the non-delegating methods here.
 */
#include "platform/base/unknown.h"

#include "platform/base/module_counters.h"

CBaseObject::CBaseObject(LPCWSTR name) : m_pName(name) { ModuleObjectCreated(); }

CBaseObject::~CBaseObject() { ModuleObjectDestroyed(); }

LONG CBaseObject::ObjectsActive() { return ModuleObjectsActive(); }

CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer) : CBaseObject(name), m_pUnknown(outer ? outer : &m_Inner) {}

CUnknown::CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT *phr) : CUnknown(name, outer) { (void)phr; }

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    // Hands out m_Inner, so an aggregating outer object gets references that count here and not on
    // itself.
    if (riid == IID_IUnknown)
        return GetInterface(&m_Inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease()
{
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // Guard against re-entry: a destructor that briefly takes and drops a
        // reference to itself must not delete twice.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT GetInterface(LPUNKNOWN unk, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = unk;
    // Counts through the pointer handed out, so under aggregation a delegating interface adds to
    // the outer object.
    unk->AddRef();
    return S_OK;
}
