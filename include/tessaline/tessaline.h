// The Tessaline filter as its hosts see it: a player, the decoding tool, the
// Windows test programs. A host includes this folder and its own SDK
// ("platform/sdk.h" stands for it here), nothing of the filter's internals.
//
// The GUIDs are declared with DEFINE_GUID: exactly one .cpp of each program
// or module includes "platform/initguid.h" (<initguid.h> on Windows) before
// these headers to define them.
#pragma once

#include "tessaline/buffering_event.h"
#include "tessaline/corvane_param.h"
#include "tessaline/filter_class.h"
#include "tessaline/find_pin.h"
#include "tessaline/metadata_interfaces.h"
#include "tessaline/splitter_interfaces.h"
