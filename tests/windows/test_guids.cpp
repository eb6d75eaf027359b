// Defines the identifiers of the host-facing headers for the test programs:
// the filter's class id and the interface ids (the hosts' side of them).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tessaline/tessaline.h"
