// Defines the identifiers of the host-facing headers for the tool: the
// filter's class id and the interface ids (the host's side of them; the
// module defines its own).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tessaline/tessaline.h"
