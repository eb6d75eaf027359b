// Defines the filter's class id (declared in the host-facing
// tessaline/filter_class.h).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tessaline/filter_class.h"
