/*
 * Finds the module's path, loads the module, asks its DllGetClassObject for a class factory and
 * has that create the filter. Each step needs the one before, and the first failure ends the chain
 * with a message that names the module or the HRESULT.
 */
#include "tools/tessaline_decode/filter_factory.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/base/com_ptr.h"
#include "tessaline/tessaline.h"
#include "tools/tessaline_decode/tool_text.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kModuleVariable = "TESSALINE_MODULE";
constexpr const char *kModuleFromBin = "../lib/tessaline.so";

}  // namespace

// An empty variable counts as unset. For a tool at /opt/t/bin/tool the path becomes
// /opt/t/bin/../lib/tessaline.so, normalised to /opt/t/lib/tessaline.so. If the link cannot be
// read, the bare file name is returned.
std::string TessalineModulePath()
{
    const char *named = std::getenv(kModuleVariable);
    if (named && *named)
        return named;
    std::error_code failed;
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (failed)
        return fs::path(kModuleFromBin).filename().string();
    return (self.parent_path() / kModuleFromBin).lexically_normal().string();
}

HRESULT CreateTessalineFilter(IBaseFilter **filter, std::string *error)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    const std::string path = TessalineModulePath();
    std::basic_string<WCHAR> widePath;
    if (!WideFromUtf8(path, &widePath)) {
        *error = "cannot load the Tessaline module '" + path + "': the path is not valid UTF-8";
        return E_FAIL;
    }
    HMODULE module = LoadLibraryW(widePath.c_str());
    if (!module) {
        *error = "cannot load the Tessaline module '" + path + "' (build it, or name it in " + kModuleVariable + ")";
        return E_FAIL;
    }
    // Through void (*)(): the generic function pointer type, so the cast is not
    // taken for a mismatch of signatures.
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) {
        *error = "the module '" + path + "' has no DllGetClassObject";
        return E_FAIL;
    }
    CComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_Tessaline, IID_IClassFactory, factory.ppv());
    if (FAILED(hr) || !factory) {
        *error = "the module '" + path + "' has no class factory for the Tessaline filter: " + HresultText(hr);
        // A success code without a factory becomes E_FAIL, so a caller that tests FAILED is not
        // told of success. The same holds for the filter below.
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void **>(filter));
    if (FAILED(hr) || !*filter) {
        *error = "cannot create the Tessaline filter: " + HresultText(hr);
        return FAILED(hr) ? hr : E_FAIL;
    }
    return S_OK;
}
