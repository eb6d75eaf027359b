// Compiled with nothing on the include path but an installed include/ (Linux)
// or the release's include\ folder (mingw-w64): the host-facing headers must
// bring every declaration they use themselves. Compile only; its GUIDs stay
// declarations.
#include "tessaline/tessaline.h"

// Uses a piece of each header, so that a header that compiled only as long
// as nothing named its declarations would still fail here.
LONG tl_header_alone(ICorvaneParam *param, IBufferInfo *buffers, IDSMPropertyBag *bag)
{
    LONG value = 0;
    param->GetParam(PARAM_SEEK_BUFFER_DELAY, &value);
    BSTR text = nullptr;
    bag->GetPropertyText(L"TITL", &text);
    return value + buffers->CountQueues() + EC_BUFFERING + BUFFERING_START +
           (IsEqualGUID(CLSID_Tessaline, IID_ICorvaneParam) ? 1 : 0);
}
