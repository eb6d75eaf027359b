// The module as a host meets it: build/lib/tessaline.so loaded at run time
// (once per test program, and kept) and its COM entry points found by name.
#pragma once

#include <string>

#include "platform/sdk.h"

namespace loaded_module {

typedef HRESULT(STDAPICALLTYPE *LPFNREGISTERSERVER)(void);

struct Exports {
    LPFNGETCLASSOBJECT getClassObject = nullptr;
    LPFNCANUNLOADNOW canUnloadNow = nullptr;
    LPFNREGISTERSERVER registerServer = nullptr;
    LPFNREGISTERSERVER unregisterServer = nullptr;
};

// The module's file as the build names it.
std::string PathUtf8();
std::wstring Path();
// The module's file with every link resolved, as the system reports a
// loaded module's path.
std::wstring CanonicalPath();

// Loads the module on first use (LoadLibraryW). Null when it cannot be loaded.
HMODULE Handle();
// The entry points; null members when the module or an export is missing.
const Exports &Entry();

// The filter's class id, from the filter's own header.
const CLSID &FilterClsid();

}  // namespace loaded_module

// Fails the current test unless the module and its four entry points are there.
#define ASSERT_MODULE_LOADED()                                                   \
    do {                                                                         \
        ASSERT_NE(loaded_module::Handle(), nullptr) << "cannot load the module"; \
        ASSERT_NE(loaded_module::Entry().getClassObject, nullptr);               \
        ASSERT_NE(loaded_module::Entry().canUnloadNow, nullptr);                 \
        ASSERT_NE(loaded_module::Entry().registerServer, nullptr);               \
        ASSERT_NE(loaded_module::Entry().unregisterServer, nullptr);             \
    } while (0)
