// The runtime's built-in classes, created through CoCreateInstance:
// CLSID_FilterGraph, CLSID_FilterMapper2 and CLSID_MemoryAllocator with their
// SDK ids, and two filters of its own for tests and tools: an IAsyncReader
// source over a file or a memory buffer (CLSID_TlAsyncSource) and a sink that
// records what it receives (CLSID_TlRecordingSink). Their control interfaces
// are declared in the two headers included here.
#pragma once

#include "tessaline/platform/async_source_control.h"
#include "tessaline/platform/recording_sink_control.h"
#include "tessaline/sdk.h"

// {3C916D0C-6B41-453A-B367-6F40C9F9A49A}
DEFINE_GUID(CLSID_TlAsyncSource, 0x3c916d0c, 0x6b41, 0x453a, 0xb3, 0x67, 0x6f, 0x40, 0xc9, 0xf9, 0xa4, 0x9a);
// {5D7C5B7E-142E-4A0E-B14C-8D93411306B2}
DEFINE_GUID(CLSID_TlRecordingSink, 0x5d7c5b7e, 0x142e, 0x4a0e, 0xb1, 0x4c, 0x8d, 0x93, 0x41, 0x13, 0x06, 0xb2);
