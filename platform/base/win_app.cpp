// Module start and end.
//
// Windows: DllMain below is the module's entry point; the C runtime calls it
// after constructing the module's globals and before destroying them.
//
// Linux: an ELF constructor of this file starts the application. This file
// comes from the base-class library, which is linked after the module's own
// objects, so its constructor runs after theirs and finds the application
// object fully constructed. Once InitInstance has run, the end is registered
// with __cxa_atexit for this module: such handlers run in reverse order of
// registration, so ExitInstance runs before the application object (whose
// destructor was registered earlier, by its construction) is destroyed, both
// when the module is unloaded and when the process exits.
#include "platform/base/win_app.h"

namespace {

CWinApp *g_pApp = nullptr;
// Between a started InitInstance and its ExitInstance.
bool g_bStarted = false;
// The start point has passed (Linux: the ELF constructor ran).
bool g_bStartPassed = false;

// TRUE unless InitInstance failed; a failed start is ended at once, as a
// failed load is detached.
BOOL StartModule(HINSTANCE hInstance)
{
    g_bStartPassed = true;
    if (!g_pApp || g_bStarted)
        return TRUE;
    g_pApp->m_hInstance = hInstance;
    g_bStarted = true;
    return g_pApp->InitInstance();
}

void EndModule()
{
    if (!g_pApp || !g_bStarted)
        return;
    g_bStarted = false;
    g_pApp->ExitInstance();
}

}  // namespace

CWinApp::CWinApp()
{
    if (g_pApp) {
        OutputDebugStringW(L"CWinApp: a second application object in the module is ignored\n");
        return;
    }
    g_pApp = this;
    if (g_bStartPassed)
        OutputDebugStringW(L"CWinApp: application object constructed after the module start; "
                           L"InitInstance does not run\n");
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(LPCWSTR lpszRegistryKey)
{
    if (!lpszRegistryKey) {
        m_registryKey.clear();
        m_pszRegistryKey = nullptr;
        return;
    }
    m_registryKey = lpszRegistryKey;
    m_pszRegistryKey = m_registryKey.c_str();
}

CWinApp *AfxGetApp() { return g_pApp; }

#ifdef _WIN32

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pvReserved)
{
    (void)pvReserved;
    switch (dwReason) {
    case DLL_PROCESS_ATTACH:
        // A FALSE start fails the load; the system then detaches, which ends it.
        return StartModule(hInstance);
    case DLL_PROCESS_DETACH:
        EndModule();
        break;
    default:
        break;
    }
    return TRUE;
}

#else

extern "C" int __cxa_atexit(void (*func)(void *), void *arg, void *dso);
extern "C" __attribute__((visibility("hidden"))) void *__dso_handle;

namespace {

void EndModuleAtExit(void *) { EndModule(); }

HINSTANCE ThisModuleInstance()
{
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ThisModuleInstance), &hModule))
        return nullptr;
    return hModule;
}

__attribute__((constructor)) void ModuleLoaded()
{
    if (!g_pApp) {
        g_bStartPassed = true;
        return;
    }
    if (!StartModule(ThisModuleInstance())) {
        // The load cannot be refused here: end the failed start at once.
        OutputDebugStringW(L"CWinApp: InitInstance failed\n");
        EndModule();
        return;
    }
    __cxa_atexit(EndModuleAtExit, nullptr, &__dso_handle);
}

}  // namespace

#endif
