// What the application-object test module records, in the runtime's
// registry so that it outlives the module: each event of its life appended
// to one string value.
#pragma once

#include "platform/sdk.h"

namespace base_app_module {

// HKEY_CLASSES_ROOT key of the records.
constexpr const WCHAR *kProbeKey = L"TessalineTest\\BaseAppModule";
// The events, each followed by ';'.
constexpr const WCHAR *kSequenceValue = L"Sequence";
// The full path of the module instance handle InitInstance was given.
constexpr const WCHAR *kInstancePathValue = L"InstancePath";
// Present (any string): InitInstance fails.
constexpr const WCHAR *kFailInitValue = L"FailInit";
// The key the application names with SetRegistryKey.
constexpr const WCHAR *kRegistryKeyName = L"ProbeVendor";

}  // namespace base_app_module
