/*
 * Writes or removes the registry keys and filter mapper entries of the classes in g_Templates.
 * Registering writes the server keys of all templates first and then fills the mapper;
 * unregistering runs the other way round, mapper first and keys last. IFilterMapper2 is tried
 * first, with IFilterMapper as the fallback when it cannot be created. Work stops at the first
 * failure and passes its HRESULT up, leaving the steps already done in place.
 */
#include "platform/base/register_server.h"

#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/class_factory.h"
#include "platform/base/com_ptr.h"

namespace {

// What the mapper reports for a filter that was never registered.
constexpr HRESULT kMapperNotRegistered = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
constexpr DWORD kMaxModulePath = 32768;
constexpr DWORD kFirstModulePath = MAX_PATH;
// A GUID as text is 38 characters: 32 hex digits, 4 hyphens and 2 braces; the terminator makes 39.
constexpr int kGuidTextLength = 39;
// REGFILTER2 with REGFILTERPINS records.
constexpr DWORD kRegFilter2PinsVersion = 1;

HRESULT LastErrorResult()
{
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure that set no error code becomes E_FAIL.
    return error != ERROR_SUCCESS ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// The full path of the module that holds this code (not the host program).
HRESULT GetThisModulePath(std::wstring *path)
{
    HMODULE hModule = nullptr;
    // Any address inside the module identifies it, here that of the registration function. The
    // reference count stays unchanged, so the handle needs no FreeLibrary.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&AMovieDllRegisterServer2), &hModule))
        return LastErrorResult();
    // The buffer grows from 260 to 520 and on up to 16640 characters; the next doubling, 33280,
    // exceeds kMaxModulePath and ends the loop.
    for (DWORD size = kFirstModulePath; size <= kMaxModulePath; size *= 2) {
        std::vector<WCHAR> buffer(size);
        const DWORD length = GetModuleFileNameW(hModule, buffer.data(), size);
        if (length == 0)
            return LastErrorResult();
        // A truncated path returns the full buffer size, so only a shorter length proves that the
        // path is whole.
        if (length < size) {
            path->assign(buffer.data(), length);
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

std::wstring ClassKeyPath(REFCLSID clsid)
{
    WCHAR text[kGuidTextLength + 1] = {};
    StringFromGUID2(clsid, text, kGuidTextLength);
    return std::wstring(L"CLSID\\") + text;
}

LONG SetStringValue(HKEY hKey, LPCWSTR name, LPCWSTR text)
{
    // The size counts bytes and includes the terminator: "Both" gives (4 + 1) * 2 = 10.
    const DWORD bytes = static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(WCHAR));
    return RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), bytes);
}

// HKCR\CLSID\{clsid} = name; its InprocServer32 = module path, ThreadingModel = Both.
HRESULT RegisterServerKeys(const CFactoryTemplate &tmpl, const std::wstring &modulePath)
{
    HKEY hClassKey = nullptr;
    LONG result = RegCreateKeyW(HKEY_CLASSES_ROOT, ClassKeyPath(*tmpl.m_ClsID).c_str(), &hClassKey);
    if (result != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(result);
    result = SetStringValue(hClassKey, nullptr, tmpl.m_Name ? tmpl.m_Name : L"");
    if (result == ERROR_SUCCESS) {
        HKEY hServerKey = nullptr;
        result = RegCreateKeyW(hClassKey, L"InprocServer32", &hServerKey);
        if (result == ERROR_SUCCESS) {
            result = SetStringValue(hServerKey, nullptr, modulePath.c_str());
            if (result == ERROR_SUCCESS)
                result = SetStringValue(hServerKey, L"ThreadingModel", L"Both");
            // Reached on failure as well, so the handle is closed either way while result keeps
            // the first error.
            RegCloseKey(hServerKey);
        }
    }
    RegCloseKey(hClassKey);
    return HRESULT_FROM_WIN32(result);
}

HRESULT UnregisterServerKeys(const CFactoryTemplate &tmpl)
{
    // Deletes the subkeys too, InprocServer32 among them; a key that is already gone counts as
    // success.
    const LONG result = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKeyPath(*tmpl.m_ClsID).c_str());
    if (result == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return HRESULT_FROM_WIN32(result);
}

HRESULT MapperResult(HRESULT hr) { return hr == kMapperNotRegistered ? S_OK : hr; }

HRESULT SetupFilter(IFilterMapper2 *pMapper, const AMOVIESETUP_FILTER &setup, BOOL bRegister)
{
    // The old entry goes even when registering, so the new record starts afresh; a filter that was
    // never registered passes through MapperResult as S_OK.
    HRESULT hr = MapperResult(pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup.clsID));
    if (FAILED(hr) || !bRegister)
        return hr;
    REGFILTER2 rf2 = {};
    rf2.dwVersion = kRegFilter2PinsVersion;
    rf2.dwMerit = setup.dwMerit;
    rf2.cPins = setup.nPins;
    rf2.rgPins = setup.lpPin;
    return MapperResult(
        pMapper->RegisterFilter(*setup.clsID, setup.strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf2));
}

// The older mapper takes the filter, its pins and their media types one by one.
HRESULT SetupFilter(IFilterMapper *pMapper, const AMOVIESETUP_FILTER &setup, BOOL bRegister)
{
    HRESULT hr = MapperResult(pMapper->UnregisterFilter(*setup.clsID));
    if (FAILED(hr) || !bRegister)
        return hr;
    hr = MapperResult(pMapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit));
    for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; p++) {
        const AMOVIESETUP_PIN &pin = setup.lpPin[p];
        hr = MapperResult(pMapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                                               pin.bMany,
                                               pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL,
                                               pin.strConnectsToPin));
        for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; t++) {
            const AMOVIESETUP_MEDIATYPE &type = pin.lpMediaType[t];
            hr = MapperResult(pMapper->RegisterPinType(*setup.clsID, pin.strName,
                                                       type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                                       type.clsMinorType ? *type.clsMinorType : GUID_NULL));
        }
    }
    return hr;
}

// Every template's filter record with whichever mapper can be created.
template <class Mapper>
HRESULT SetupFilters(Mapper *pMapper, BOOL bRegister)
{
    const int count = ModuleTemplateCount();
    for (int i = 0; i < count; i++) {
        const AMOVIESETUP_FILTER *pSetup = g_Templates[i].m_pAMovieSetup_Filter;
        if (!pSetup)
            continue;
        // The mapper's pointer type picks the SetupFilter overload.
        const HRESULT hr = SetupFilter(pMapper, *pSetup, bRegister);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT SetupFilterMapper(BOOL bRegister)
{
    // S_FALSE, for a thread already initialised, also succeeds and needs its CoUninitialize. A
    // failure such as RPC_E_CHANGED_MODE means COM already runs in another mode, so work goes on
    // without the balancing call.
    const HRESULT hrCoInit = CoInitialize(nullptr);
    HRESULT hr;
    {
        // The inner scope ends the lifetime of the mapper pointers before CoUninitialize runs
        // below.
        CComPtr<IFilterMapper2> pMapper2;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, pMapper2.ppv());
        if (SUCCEEDED(hr)) {
            hr = SetupFilters(pMapper2.Get(), bRegister);
        } else {
            // Only a failed creation leads here; a failure inside SetupFilters is returned without
            // trying the older mapper.
            CComPtr<IFilterMapper> pMapper;
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, pMapper.ppv());
            if (SUCCEEDED(hr))
                hr = SetupFilters(pMapper.Get(), bRegister);
        }
    }
    if (SUCCEEDED(hrCoInit))
        CoUninitialize();
    return hr;
}

}  // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister)
{
    std::wstring modulePath;
    HRESULT hr = GetThisModulePath(&modulePath);
    if (FAILED(hr))
        return hr;

    const int count = ModuleTemplateCount();
    if (bRegister) {
        for (int i = 0; i < count; i++) {
            hr = RegisterServerKeys(g_Templates[i], modulePath);
            if (FAILED(hr))
                return hr;
        }
    }

    hr = SetupFilterMapper(bRegister);
    // Registering ends here; the keys are removed only after the mapper entries are gone.
    if (FAILED(hr) || bRegister)
        return hr;

    for (int i = 0; i < count; i++) {
        hr = UnregisterServerKeys(g_Templates[i]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
