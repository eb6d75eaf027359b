// The one event the filter sends to the graph: the buffering notification,
// with a type (below) as its first parameter and a value as its second. Only
// a video output pin buffers, so an audio-only filter never sends it.
#pragma once

#include "tessaline/sdk.h"

constexpr LONG EC_BUFFERING = 36888;

// The event's types; the value is 0 except where said.
enum : LONG {
    BUFFERING_START = 1,
    // Value: the buffered-packet count; 0 when a new seek resets it.
    BUFFERING_PACKETS = 2,
    BUFFERING_STOP = 3,
    // Buffering starts after a seek-buffer request's delay.
    ECTYPE_SEEKBUFFERSTART = 10,
    // Buffering is stopped because a seek-buffer request arrived.
    BUFFERING_STOP_BY_SEEK_REQUEST = 11,
};
