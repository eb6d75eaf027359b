// Read-only inspection and reset of the runtime's filter registrations (what
// IFilterMapper2::RegisterFilter recorded), for tests and tools. Records of
// both REGFILTER2 versions come out in one form: version 1 pins keep their
// names and connection hints, version 2 pins their instances, mediums and
// category; the flags are REG_PINFLAG_B_* for either.
#pragma once

#include <string>
#include <vector>

#include "platform/sdk.h"

struct TlRegisteredPinType {
    GUID major;  // GUID_NULL: any
    GUID minor;  // GUID_NULL: any
};

struct TlRegisteredMedium {
    CLSID medium;
    DWORD dw1;
    DWORD dw2;
};

struct TlRegisteredPin {
    std::wstring name;            // version 1 only
    DWORD flags = 0;              // REG_PINFLAG_B_ZERO, _RENDERER, _MANY, _OUTPUT
    UINT instances = 0;           // version 2 only
    CLSID connectsToFilter = {};  // version 1 only
    std::wstring connectsToPin;   // version 1 only
    std::vector<TlRegisteredPinType> types;
    std::vector<TlRegisteredMedium> mediums;  // version 2 only
    bool hasCategory = false;                 // version 2 only
    CLSID category = {};
};

struct TlRegisteredFilter {
    CLSID clsid = {};
    std::wstring name;
    DWORD merit = 0;
    CLSID category = {};
    std::wstring instance;  // the instance key: the given one, else the class id's text
    DWORD version = 0;      // of the REGFILTER2 it was registered with
    std::vector<TlRegisteredPin> pins;
};

// The registration of the filter class (the first one, in any category).
bool TlMapperFind(REFCLSID filter, TlRegisteredFilter *out);
// The registration of the filter class in the category.
bool TlMapperFindIn(REFCLSID category, REFCLSID filter, TlRegisteredFilter *out);
// Every registration, in registration order.
std::vector<TlRegisteredFilter> TlMapperList();
// Forgets every registration and category.
void TlMapperClear();
