// A module built like the real one: an application object whose
// InitInstance and ExitInstance run the base classes' module entry routine,
// and a class table with an initialisation routine. It records its life in
// the registry (base_app_module.h).
#include "tests/platform/base_app_module.h"

#include <string>
#include <vector>

#include "platform/base/class_factory.h"
#include "platform/base/dll_entry.h"
#include "platform/base/win_app.h"

namespace {

using namespace base_app_module;

// Appends the steps of the module's life to one registry string, so that a reader outside the
// module can see which steps ran and in what order. The global application object records its
// construction, InitInstance, ExitInstance and destruction; in between it passes attach and detach
// to DllEntryPoint, and the class table's routine adds its own entries when called. Entries go
// through Record, which reads the stored sequence and writes it back longer.
bool ReadProbe(LPCWSTR name, std::wstring *text)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kProbeKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG result = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (result == ERROR_SUCCESS && type == REG_SZ) {
        // The size is in bytes: "ab" stored with its terminator is 6, giving 3 + 1 elements. The
        // extra zero ends the text even if the stored data lacks a terminator.
        std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1);
        result = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()), &size);
        if (result == ERROR_SUCCESS)
            text->assign(buffer.data());
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS && type == REG_SZ;
}

void WriteProbe(LPCWSTR name, const std::wstring &text)
{
    HKEY key = nullptr;
    if (RegCreateKeyW(HKEY_CLASSES_ROOT, kProbeKey, &key) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

void Record(const std::wstring &event)
{
    std::wstring sequence;
    // A missing value leaves the sequence empty, so the first event starts it: "ctor" is stored as
    // "ctor;".
    ReadProbe(kSequenceValue, &sequence);
    WriteProbe(kSequenceValue, sequence + event + L";");
}

std::wstring ModulePath(HMODULE module)
{
    std::vector<WCHAR> buffer(32768);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

class CProbeApp : public CWinApp {
public:
    CProbeApp() { Record(L"ctor"); }
    ~CProbeApp() override { Record(L"dtor"); }

    BOOL InitInstance() override
    {
        if (!CWinApp::InitInstance())
            return FALSE;
        SetRegistryKey(kRegistryKeyName);
        std::wstring ignored;
        // Only the presence of a string value counts, not its text. The result is acted on after
        // the entry and the path are written, so a refused start still leaves both, but no attach.
        const bool fail = ReadProbe(kFailInitValue, &ignored);
        Record(std::wstring(L"InitInstance(") + m_pszRegistryKey + (AfxGetApp() == this ? L",app)" : L",?)"));
        WriteProbe(kInstancePathValue, ModulePath(m_hInstance));
        if (fail)
            return FALSE;
        DllEntryPoint(m_hInstance, DLL_PROCESS_ATTACH, nullptr);
        Record(g_hInst == m_hInstance ? L"attached" : L"attached?");
        return TRUE;
    }

    int ExitInstance() override
    {
        // Detach runs first, so whatever it records comes before the ExitInstance entry.
        DllEntryPoint(m_hInstance, DLL_PROCESS_DETACH, nullptr);
        Record(std::wstring(L"ExitInstance(") + (m_pszRegistryKey ? m_pszRegistryKey : L"") + L")");
        return CWinApp::ExitInstance();
    }
};

void CALLBACK ProbeInit(BOOL bLoading, const CLSID *) { Record(bLoading ? L"init(1)" : L"init(0)"); }

CUnknown *CALLBACK CreateNothing(LPUNKNOWN, HRESULT *phr)
{
    *phr = E_NOTIMPL;
    return nullptr;
}

// {7D3E0B14-6A2C-4E9F-8B57-1C0D2E3F4A5B}
const CLSID kProbeClsid = {0x7d3e0b14, 0x6a2c, 0x4e9f, {0x8b, 0x57, 0x1c, 0x0d, 0x2e, 0x3f, 0x4a, 0x5b}};

}  // namespace

CProbeApp theApp;

CFactoryTemplate g_Templates[] = {
    {L"Probe", &kProbeClsid, CreateNothing, ProbeInit, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
