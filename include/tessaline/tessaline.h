// The Tessaline filter as its hosts see it: a player, the decoding tool, the
// Windows test programs, the examples. This folder is all a host includes of
// the filter, and it needs nothing else: on Windows only the SDK's headers,
// on Linux only the platform declarations installed with it
// (tessaline/platform/, implemented by the platform runtime libtlplatform).
// docs/hosting.md is the guide to what they declare.
//
// The GUIDs are declared with DEFINE_GUID. Exactly one .cpp of each program
// or module defines them, by including <initguid.h> first (Windows) or
// "tessaline/platform/initguid.h" first (Linux), then this header.
#pragma once

#include "tessaline/buffering_event.h"
#include "tessaline/channel_order.h"
#include "tessaline/corvane_param.h"
#include "tessaline/filter_class.h"
#include "tessaline/find_pin.h"
#include "tessaline/metadata_interfaces.h"
#include "tessaline/splitter_interfaces.h"
