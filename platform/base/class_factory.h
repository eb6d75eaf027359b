// The module's class factory: one CFactoryTemplate per creatable class in the
// module's table g_Templates, a CClassFactory object per DllGetClassObject
// request, and the module entry helpers the module's exported
// DllGetClassObject and DllCanUnloadNow forward to.
#pragma once

#include "platform/base/amovie_setup.h"
#include "platform/base/unknown.h"
#include "platform/sdk.h"

// Creation function of a class: the outer object and a result pointer (S_OK
// on entry); returns the new object or null.
typedef CUnknown *(CALLBACK *LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT *phr);
// Per-class initialisation at module load (TRUE) and unload (FALSE).
typedef void(CALLBACK *LPFNInitRoutine)(BOOL bLoading, const CLSID *rclsid);

class CFactoryTemplate {
public:
    const WCHAR *m_Name;
    const CLSID *m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown *CreateInstance(LPUNKNOWN pUnkOuter, HRESULT *phr) const { return m_lpfnNew(pUnkOuter, phr); }
};

// The module's template table, defined by the module. On Linux the base
// classes are also linked into hosts and the runtime, which define no table:
// there the references are weak (no table, no classes), and hidden so that a
// module always sees its own table, never a host's.
#ifdef _WIN32
#define TL_MODULE_TABLE
#else
#define TL_MODULE_TABLE __attribute__((weak, visibility("hidden")))
#endif
extern CFactoryTemplate g_Templates[] TL_MODULE_TABLE;
extern int g_cTemplates TL_MODULE_TABLE;

// The number of entries in the module's table; 0 when there is none.
int ModuleTemplateCount();

// IClassFactory over one template. Every factory object counts as a live
// object of the module.
class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate *pTemplate);

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    const CFactoryTemplate *m_pTemplate;
    // Interlocked: COM may hand the factory to any thread.
    volatile LONG m_cRef = 0;
};

// DllGetClassObject over the module's table.
HRESULT BaseDllGetClassObject(REFCLSID rClsID, REFIID riid, void **ppv);
// DllCanUnloadNow: S_FALSE while a server lock is held or an object of the module lives.
HRESULT BaseDllCanUnloadNow();
