// Compiled by scripts/check-windows against the mingw-w64 SDK headers (never
// linked): the same signature, layout, constant and GUID table that the Linux
// declarations are checked against, so a name the system uses but the
// Windows headers lack, or declare differently, fails the check.
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tests/platform/sdk_contract.h"

// A GUID of our own defined through initguid.h, as the module defines its ids.
DEFINE_GUID(TL_PROBE_GUID, 0x01234567, 0x89ab, 0xcdef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef);

int tl_compile_probe_guid_count()
{
    int nonNull = 0;
    for (const auto &entry : tl_sdk_contract::kSdkGuids) {
        if (!IsEqualGUID(*entry.guid, GUID_NULL)) {
            ++nonNull;
        }
    }
    return nonNull + (IsEqualGUID(TL_PROBE_GUID, GUID_NULL) ? 0 : 1);
}
