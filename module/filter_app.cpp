#include "module/filter_app.h"

#include "platform/base/dll_entry.h"

const WCHAR kFilterAppRegistryKey[] = L"Morvent";

BOOL CFilterApp::InitInstance()
{
    if (!CWinApp::InitInstance())
        return FALSE;
    SetRegistryKey(kFilterAppRegistryKey);
    DllEntryPoint(m_hInstance, DLL_PROCESS_ATTACH, nullptr);
    return TRUE;
}

int CFilterApp::ExitInstance()
{
    DllEntryPoint(m_hInstance, DLL_PROCESS_DETACH, nullptr);
    return CWinApp::ExitInstance();
}

// The one application object of the module, started when the module loads.
CFilterApp theApp;
