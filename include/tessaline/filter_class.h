// Class id of the Ogg Opus splitter filter: the id a host creates it by
// (CoCreateInstance, or DllGetClassObject of the loaded module).
#pragma once

#include "tessaline/sdk.h"

// {536CE757-535A-4A62-ADEA-D10376E46888}
DEFINE_GUID(CLSID_Tessaline, 0x536ce757, 0x535a, 0x4a62, 0xad, 0xea, 0xd1, 0x03, 0x76, 0xe4, 0x68, 0x88);
