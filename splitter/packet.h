// Packet: one unit of output data on its way from the format to an output
// pin: the bytes of one media sample (the inherited byte array) with their
// track number, flags, times and an optional new media type.
#pragma once

#include <cstdint>

#include "platform/sdk.h"
#include "splitter/growable_bytes.h"

class Packet : public CGrowableBytes {
public:
    // The start or stop time of a packet that has no time of its own.
    static constexpr REFERENCE_TIME INVALID_TIME = INT64_MIN;

    Packet() = default;
    // Frees the media type, format block included.
    virtual ~Packet();
    // The number of data bytes.
    virtual int GetDataSize() const;

    bool HasStartTime() const { return rtStart != INVALID_TIME; }

    // The creator sets the track number, the sync point and both times; they
    // start out as 0, false and "no time".
    DWORD TrackNumber = 0;
    BOOL bDiscontinuity = FALSE;
    BOOL bSyncPoint = FALSE;
    // A packet without a start time may be merged into the packet queued before it.
    BOOL bAppendable = FALSE;
    REFERENCE_TIME rtStart = INVALID_TIME;
    REFERENCE_TIME rtStop = INVALID_TIME;
    // A new media type taking effect with this packet, owned (freed with
    // DeleteMediaType); null when the type does not change.
    AM_MEDIA_TYPE *pmt = nullptr;
};
