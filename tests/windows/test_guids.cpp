// Defines the project's own identifiers the test programs use: the filter's
// class id and the framework's interface ids (the hosts' side of them).
#include "platform/sdk.h"
#include "platform/initguid.h"
#include "opus/tessaline_guids.h"
#include "splitter/splitter_interfaces.h"
