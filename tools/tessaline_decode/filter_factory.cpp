#include "tools/tessaline_decode/filter_factory.h"

#include "opus/tessaline.h"
#include "tools/tessaline_decode/tool_text.h"

// The filter's own creation function, as the module's class factory calls it.
HRESULT CreateTessalineFilter(IBaseFilter** filter, std::string* error)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    HRESULT hr = S_OK;
    CUnknown* object = CTessaline::CreateInstance(nullptr, &hr);
    if (!object) {
        *error = "cannot create the Tessaline filter: " + HresultText(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr))
        hr = object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter));
    object->NonDelegatingRelease();
    if (FAILED(hr))
        *error = "cannot create the Tessaline filter: " + HresultText(hr);
    return hr;
}
