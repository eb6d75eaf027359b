#include "splitter/packet.h"

#include "platform/base/media_type.h"

Packet::~Packet()
{
    if (pmt != nullptr)
        DeleteMediaType(pmt);
}

int Packet::GetDataSize() const
{
    // The count never exceeds MAX_COUNT, so it fits.
    return static_cast<int>(GetCount());
}
