// The module's COM entry points. The class table is in filter_registration.cpp;
// the protocol itself (factories, counters, registry and filter mapper
// entries) is the base classes'.
#include "platform/base/class_factory.h"
#include "platform/base/register_server.h"
#include "platform/sdk.h"

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID *ppv) { return BaseDllGetClassObject(rclsid, riid, ppv); }

STDAPI DllCanUnloadNow() { return BaseDllCanUnloadNow(); }

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
