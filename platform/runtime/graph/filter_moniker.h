// The monikers the filter mapper hands out for its registrations. Each one
// binds to the filter's property bag (BindToStorage with IID_IPropertyBag:
// "FriendlyName" and "CLSID" as BSTR texts, "Merit" as VT_I4) and to the
// filter itself (BindToObject: CoCreateInstance of the class id). Their
// display name is "@device:sw:{category}\instance". Other IMoniker methods
// are not implemented.
#pragma once

#include <vector>

#include "platform/runtime/graph/mapper_store.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)
namespace tl::runtime {

HRESULT CreateFilterMoniker(FilterRecordPtr record, IMoniker **moniker);
HRESULT CreateFilterMonikerEnum(std::vector<FilterRecordPtr> records, IEnumMoniker **enumMonikers);

}  // namespace tl::runtime
#pragma GCC visibility pop
