// CWinApp: the small application-object base a module's application object
// derives from (one global object per module, e.g. `CFilterApp theApp;`).
// InitInstance runs when the module is loaded, after the module's global
// objects are constructed; ExitInstance when it is unloaded, before they are
// destroyed. A program or library that defines no application object is not
// affected.
#pragma once

#include <string>

#include "platform/sdk.h"

class CWinApp {
public:
    // Registers the object as its module's application; a second one in the
    // same module is ignored.
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    // The framework's own start: nothing to do, TRUE. FALSE fails the load.
    virtual BOOL InitInstance();
    // The framework's own end: 0.
    virtual int ExitInstance();

    // Names the application's profile location; only recorded.
    void SetRegistryKey(LPCWSTR lpszRegistryKey);

    // The module's instance handle, set before InitInstance runs.
    HINSTANCE m_hInstance = nullptr;
    // The key given to SetRegistryKey, or null.
    LPCWSTR m_pszRegistryKey = nullptr;

private:
    std::wstring m_registryKey;
};

// The module's application object, or null.
CWinApp *AfxGetApp();
