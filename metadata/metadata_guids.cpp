// Defines the identifiers of the metadata interfaces (declared elsewhere).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "metadata/dsm_interfaces.h"
