/*
 * Sets the module up when a process loads it and winds it down on unload. Attach sets process
 * options, fills the two globals and then runs the initialisation routines of the template table.
 * Detach runs the same routines, in the same table order, with FALSE.
 */
#include "platform/base/dll_entry.h"

#include "platform/base/class_factory.h"

HINSTANCE g_hInst = nullptr;
DWORD g_amPlatform = VER_PLATFORM_WIN32_WINDOWS;

namespace {

typedef BOOL(WINAPI *PFN_HEAP_SET_INFORMATION)(HANDLE heap, HEAP_INFORMATION_CLASS infoClass, PVOID info,
                                               SIZE_T length);

// Looked up at run time: systems without it simply go on.
void EnableHeapTerminationOnCorruption()
{
    // This call adds no reference to the library, so there is nothing to free.
    HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
    if (!hKernel)
        return;
    // Through the generic function type, which converts to any other without a warning.
    const auto pfn = reinterpret_cast<PFN_HEAP_SET_INFORMATION>(
        reinterpret_cast<void (*)()>(GetProcAddress(hKernel, "HeapSetInformation")));
    // A null heap handle applies the setting to the whole process. The result is ignored, as
    // start-up goes on either way.
    if (pfn)
        pfn(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0);
}

DWORD QueryPlatformId()
{
    // The size field must be filled in before the call, or GetVersionExW fails.
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info))
        return VER_PLATFORM_WIN32_WINDOWS;
    return info.dwPlatformId;
}

void InitClasses(BOOL bLoading)
{
    const int count = ModuleTemplateCount();
    for (int i = 0; i < count; i++) {
        const CFactoryTemplate &tmpl = g_Templates[i];
        if (tmpl.m_lpfnInit)
            tmpl.m_lpfnInit(bLoading, tmpl.m_ClsID);
    }
}

}  // namespace

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv)
{
    (void)pv;
    switch (ulReason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(hInstance);
        EnableHeapTerminationOnCorruption();
        g_amPlatform = QueryPlatformId();
        g_hInst = hInstance;
        // Runs last, so that the routines already find g_hInst and g_amPlatform set.
        InitClasses(TRUE);
        break;
    case DLL_PROCESS_DETACH:
        InitClasses(FALSE);
        break;
    default:
        break;
    }
    return TRUE;
}
