// Defines the filter's class id (declared in tessaline_guids.h).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "opus/tessaline_guids.h"
