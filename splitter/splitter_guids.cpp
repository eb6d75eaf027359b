// Defines the identifiers of the splitter framework's own interfaces
// (declared in splitter_interfaces.h).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "splitter/splitter_interfaces.h"
