#include "tests/windows/ogg_opus_facts.h"

#include <ogg/ogg.h>

#include <cstring>

namespace {

constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kOpusRate = 48000;
constexpr long kHeadSize = 19;
constexpr int kHeadChannelsOffset = 9;
constexpr int kHeadPreSkipOffset = 10;

} // namespace

bool ReadOggOpusFacts(const std::vector<uint8_t> &file, OggOpusFacts &facts)
{
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    if (!buffer) {
        ogg_sync_clear(&sync);
        return false;
    }
    if (!file.empty())
        std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));

    ogg_stream_state stream;
    bool haveStream = false;
    bool haveHead = false;
    int64_t largest = -1;
    ogg_page page;
    for (;;) {
        const int result = ogg_sync_pageout(&sync, &page);
        if (result == 0)
            break;
        if (result < 0)
            continue;
        if (!haveStream) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
        }
        if (ogg_page_serialno(&page) != stream.serialno)
            continue;
        const int64_t granule = ogg_page_granulepos(&page);
        if (granule > largest)
            largest = granule;
        if (!haveHead && ogg_stream_pagein(&stream, &page) == 0) {
            ogg_packet packet;
            if (ogg_stream_packetout(&stream, &packet) == 1 && packet.bytes >= kHeadSize &&
                std::memcmp(packet.packet, "OpusHead", 8) == 0) {
                facts.channels = packet.packet[kHeadChannelsOffset];
                facts.preSkip = packet.packet[kHeadPreSkipOffset] | (packet.packet[kHeadPreSkipOffset + 1] << 8);
                haveHead = true;
            }
        }
    }
    if (haveStream)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    if (!haveHead || largest < 0)
        return false;
    facts.duration = largest * kUnitsPerSecond / kOpusRate;
    return true;
}
