/*
 * Loads the module from the path fixed at build time by TL_TESSALINE_PATH and looks up its four
 * COM entry points by name. Entry() gets its module from Handle(), and both keep their first
 * result in a function-local static, so a load that failed once is not tried again in the same
 * program.
 */
#include "tests/module/loaded_module.h"

#include <filesystem>

#include "platform/initguid.h"
#include "tessaline/filter_class.h"

#ifndef TL_TESSALINE_PATH
#error "TL_TESSALINE_PATH names the module under test"
#endif

namespace loaded_module {
namespace {

template <class Function>
Function ExportAs(HMODULE module, const char *name)
{
    // void(*)() is the neutral step between function pointer types.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

std::string PathUtf8() { return TL_TESSALINE_PATH; }

std::wstring Path()
{
    const std::string narrow = PathUtf8();
    // Each byte becomes one wide character, so only an ASCII path comes through unchanged.
    return std::wstring(narrow.begin(), narrow.end());
}

std::wstring CanonicalPath()
{
    std::error_code error;
    // With an error_code, a path that cannot be resolved falls back to the build's own spelling.
    const std::filesystem::path path = std::filesystem::canonical(PathUtf8(), error);
    const std::string narrow = error ? PathUtf8() : path.string();
    return std::wstring(narrow.begin(), narrow.end());
}

HMODULE Handle()
{
    // Kept for the life of the program, as a host keeps a filter module.
    static const HMODULE module = LoadLibraryW(Path().c_str());
    return module;
}

const Exports &Entry()
{
    static const Exports exports = [] {
        Exports e;
        // Without a module the members keep their null initialisers.
        if (HMODULE module = Handle()) {
            e.getClassObject = ExportAs<LPFNGETCLASSOBJECT>(module, "DllGetClassObject");
            e.canUnloadNow = ExportAs<LPFNCANUNLOADNOW>(module, "DllCanUnloadNow");
            e.registerServer = ExportAs<LPFNREGISTERSERVER>(module, "DllRegisterServer");
            e.unregisterServer = ExportAs<LPFNREGISTERSERVER>(module, "DllUnregisterServer");
        }
        return e;
    }();
    return exports;
}

const CLSID &FilterClsid() { return CLSID_Tessaline; }

}  // namespace loaded_module
