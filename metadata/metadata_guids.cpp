// Defines the identifiers of the metadata interfaces (declared in the
// host-facing tessaline/metadata_interfaces.h).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "tessaline/metadata_interfaces.h"
