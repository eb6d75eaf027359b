// tl_win_unload MODULE_PATH
//
// The class factory as COM hands it out from the registration, and the
// module's unloading rules: DllCanUnloadNow is S_FALSE while a factory, a
// filter or a server lock lives and S_OK once everything is released; the
// module's own DllGetClassObject refuses other classes and interfaces; with
// nothing left, COM can free the module.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "tessaline/tessaline.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <cstdio>

using namespace wine_check;

namespace {

using GetClassObjectEntry = HRESULT(STDAPICALLTYPE *)(REFCLSID, REFIID, LPVOID *);

// Any class id the module does not serve.
const CLSID kOtherClass = {0x0d1e4a9b, 0x5c8f, 0x4b3a, {0x9e, 0x21, 0x6f, 0x70, 0x11, 0x2c, 0x8d, 0x43}};

// A controlling object for the aggregation case; the filter must refuse
// before it would use it.
class COuter : public IUnknown {
public:
    // Answers every request with no interface, but still clears the result when there is one, as
    // COM expects of a failing QueryInterface.
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override
    {
        if (ppv)
            *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed numbers because the object lives on main's stack and no reference may
    // delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// Goes through CoGetClassObject, so the class is found by its registration and not by the path on
// the command line. On failure the pointer comes back empty with the check already counted, so
// callers test it before use.
CComPtr<IClassFactory> GetFactory(const std::string &name)
{
    CComPtr<IClassFactory> factory;
    CheckSucceeded(CoGetClassObject(CLSID_Tessaline, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.ppv()),
                   name + ": CoGetClassObject gives the filter's class factory");
    return factory;
}

// Calls the export directly, without COM in between. The caller must keep the module loaded during
// the call. Both smart pointers release at return, which the S_OK check that follows the call in
// main relies on.
void CheckEntryPoint(HMODULE module)
{
    auto entry =
        reinterpret_cast<GetClassObjectEntry>(reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
    if (!Check(entry != nullptr, "the module exports DllGetClassObject by name"))
        return;
    // Starts at a non-null dummy value, so the null check below proves that the callee cleared it.
    void *out = reinterpret_cast<void *>(1);
    CheckHr(entry(kOtherClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE,
            "DllGetClassObject for another class id");
    Check(out == nullptr, "and leaves the result null");
    out = reinterpret_cast<void *>(1);
    CheckHr(entry(CLSID_Tessaline, IID_IBaseFilter, &out), E_NOINTERFACE,
            "DllGetClassObject for an interface other than IUnknown and IClassFactory");
    Check(out == nullptr, "and leaves the result null");
    CComPtr<IUnknown> unknown;
    CheckHr(entry(CLSID_Tessaline, IID_IUnknown, unknown.ppv()), S_OK, "DllGetClassObject for IUnknown");
    CComPtr<IClassFactory> factory;
    // Testing unknown first keeps a failed request above from becoming a call through a null
    // pointer.
    Check(unknown && SUCCEEDED(unknown->QueryInterface(IID_IClassFactory, factory.ppv())),
          "which is the class factory");
    CheckHr(ModuleCanUnloadNow(), S_FALSE, "DllCanUnloadNow while that factory lives");
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_unload");
    if (argc != 2) {
        std::fprintf(stderr, "usage: tl_win_unload MODULE_PATH\n");
        return 2;
    }
    // Declared before any COM pointer, so it is destroyed last, also on the early returns:
    // interfaces are released before COM is closed.
    CComScope com;
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();

    {
        CComPtr<IClassFactory> factory = GetFactory("first");
        if (!factory)
            return Finish();
        Check(LoadedModule() != nullptr, "COM loaded tessaline.ax from its registration");
        CheckHr(ModuleCanUnloadNow(), S_FALSE, "DllCanUnloadNow while a factory lives");

        CComPtr<IBaseFilter> filter;
        CheckHr(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.ppv()), S_OK,
                "CreateInstance without an outer object for IBaseFilter");
        Check(filter != nullptr, "gives the filter");
        COuter outer;
        // A raw pointer, since a smart pointer would try to release the dummy value 1.
        IBaseFilter *aggregated = reinterpret_cast<IBaseFilter *>(1);
        // COM lets an aggregating caller ask for IUnknown only, so a request for IBaseFilter with
        // an outer object has to fail.
        CheckHr(factory->CreateInstance(&outer, IID_IBaseFilter, reinterpret_cast<void **>(&aggregated)), E_NOINTERFACE,
                "CreateInstance with an outer object for IBaseFilter");
        Check(aggregated == nullptr, "and leaves the result null");
        CheckHr(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER,
                "CreateInstance with a null result pointer");

        // From here the holders are dropped one by one, factory first and filter next, so each
        // check shows that what remains is enough to keep the module in.
        CheckHr(factory->LockServer(TRUE), S_OK, "LockServer(TRUE)");
        factory.Release();
        CheckHr(ModuleCanUnloadNow(), S_FALSE, "DllCanUnloadNow with a filter and a lock");
        filter.Release();
        CheckHr(ModuleCanUnloadNow(), S_FALSE, "DllCanUnloadNow with only the server lock");
        CComPtr<IClassFactory> again = GetFactory("second");
        if (again) {
            // The lock was taken through the first factory and is undone through the second: it
            // belongs to the module, not to the factory object.
            CheckHr(again->LockServer(FALSE), S_OK, "LockServer(FALSE)");
            CheckHr(ModuleCanUnloadNow(), S_FALSE, "DllCanUnloadNow while the second factory lives");
        }
    }
    CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow with everything released");

    // The module is already loaded, so this adds a reference and returns the same handle if the
    // path and the registration name the same file.
    HMODULE module = LoadLibraryW(Widen(argv[1]).c_str());
    if (Check(module != nullptr && module == LoadedModule(), "LoadLibrary of the module path finds the same module")) {
        CheckEntryPoint(module);
        CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow after the entry point's objects are released");
        // Gives back only the reference from LoadLibraryW; COM still holds its own, so the
        // unloading below is COM's doing.
        FreeLibrary(module);
    }

    // Nothing of the module is alive: COM may free it, which runs its detach.
    CoFreeUnusedLibrariesEx(0, 0);
    // The zero delay in the call above asks COM to unload at once instead of after its usual wait,
    // so the result can be tested immediately.
    Check(LoadedModule() == nullptr, "CoFreeUnusedLibrariesEx unloads the module");
    return Finish();
}
