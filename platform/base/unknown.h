// CUnknown: the base of every COM object of the module. It keeps the
// non-delegating reference count (starting at 0, so the creator's first
// QueryInterface or AddRef takes the first reference), answers IUnknown, and
// forwards the delegating IUnknown to the outer object when aggregated.
// Every live object counts in the module's object counter (DllCanUnloadNow).
#pragma once

#include "platform/sdk.h"

interface INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};

// Module-wide counters: live COM objects and the server lock.
class CBaseObject {
public:
    explicit CBaseObject(LPCWSTR name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject &) = delete;
    CBaseObject &operator=(const CBaseObject &) = delete;

    static LONG ObjectsActive();

protected:
    LPCWSTR m_pName;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCWSTR name, LPUNKNOWN outer);
    CUnknown(LPCWSTR name, LPUNKNOWN outer, HRESULT *phr);
    ~CUnknown() override = default;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The delegating IUnknown: the outer object when aggregated, else our own.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // The object's own (non-delegating) IUnknown, as handed to an aggregating outer.
    LPUNKNOWN NonDelegatingUnknown() { return &m_Inner; }

protected:
    volatile LONG m_cRef = 0;

private:
    // A real IUnknown that forwards to the non-delegating methods, so that no
    // pointer is ever reinterpreted as an interface it does not implement.
    struct CInner final : public IUnknown {
        explicit CInner(CUnknown *owner) : m_pOwner(owner) {}
        STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
        {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_pOwner->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_pOwner->NonDelegatingRelease(); }
        CUnknown *m_pOwner;
    };
    CInner m_Inner{this};
    LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with a reference added.
HRESULT GetInterface(LPUNKNOWN unk, void **ppv);

// Declares the delegating IUnknown of a class derived from CUnknown.
#define DECLARE_IUNKNOWN                                                                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override { return GetOwner()->QueryInterface(riid, ppv); } \
    STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                                         \
    STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }
