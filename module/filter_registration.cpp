#include "module/filter_registration.h"

#include "opus/tessaline.h"

const WCHAR kTessalineFilterName[] = L"Corvane - Tessaline";

namespace {

// The registration structures name pins through non-const strings.
WCHAR g_wszInputPinName[] = L"Input";
WCHAR g_wszOutputPinName[] = L"Output";

// Any byte stream: the format is only checked when the input connects.
const AMOVIESETUP_MEDIATYPE g_sudInputPinTypes[] = {
    {&MEDIATYPE_Stream, &GUID_NULL},
};

const AMOVIESETUP_PIN g_sudPins[] = {
    {g_wszInputPinName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof(g_sudInputPinTypes) / sizeof(g_sudInputPinTypes[0]), g_sudInputPinTypes},
    // The output type exists only once a stream is opened.
    {g_wszOutputPinName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 0, nullptr},
};

}  // namespace

const AMOVIESETUP_FILTER g_sudTessaline = {
    &CLSID_Tessaline, kTessalineFilterName, kTessalineFilterMerit, sizeof(g_sudPins) / sizeof(g_sudPins[0]), g_sudPins,
};

CFactoryTemplate g_Templates[] = {
    {kTessalineFilterName, &CLSID_Tessaline, CTessaline::CreateInstance, nullptr, &g_sudTessaline},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
