// Defines the identifiers of the splitter framework's own interfaces
// (declared in the host-facing tessaline/corvane_param.h and
// tessaline/splitter_interfaces.h).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tessaline/corvane_param.h"
#include "tessaline/splitter_interfaces.h"
