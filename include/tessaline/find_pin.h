// Finding a filter's pin by its direction, as a host that connects the
// filter pin to pin does (its input pin to the source's output, its output
// pin, which exists once the stream is open, to the renderer's input). It
// serves any filter. Header-only, on the SDK's COM interfaces alone.
#pragma once

#include "tessaline/sdk.h"
#ifdef _WIN32
#include <vfwmsgs.h>  // VFW_E_NOT_FOUND, should the SDK headers above leave it out
#endif

// The index-th pin (counting from 0) of the filter whose direction is
// `direction`, in the order of the filter's EnumPins. S_OK with a reference
// for the caller in *pin; VFW_E_NOT_FOUND when the filter has no such pin,
// E_POINTER for a null filter or pin, or the failure of EnumPins; *pin is
// null on every failure.
inline HRESULT TessalineFindPin(IBaseFilter *filter, PIN_DIRECTION direction, ULONG index, IPin **pin)
{
    if (!pin)
        return E_POINTER;
    *pin = nullptr;
    if (!filter)
        return E_POINTER;
    IEnumPins *pins = nullptr;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr))
        return hr;
    if (!pins)
        return E_POINTER;
    hr = VFW_E_NOT_FOUND;
    for (;;) {
        IPin *candidate = nullptr;
        ULONG fetched = 0;
        if (pins->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || !candidate) {
            if (candidate)
                candidate->Release();
            break;
        }
        PIN_DIRECTION candidateDirection = PINDIR_INPUT;
        if (SUCCEEDED(candidate->QueryDirection(&candidateDirection)) && candidateDirection == direction &&
            index-- == 0) {
            *pin = candidate;
            hr = S_OK;
            break;
        }
        candidate->Release();
    }
    pins->Release();
    return hr;
}
