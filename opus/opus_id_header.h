// Ogg Opus identification header: the record and its parser.
#pragma once

#include <cstdint>

// Length of a mapping-family-0 header and the smallest packet the parser reads.
constexpr int32_t kOpusIdHeaderMinLength = 19;
// Channel and stream counts are single bytes in the header.
constexpr int32_t kOpusMaxChannels = 255;

// Values of one identification header. A plain record: fields are filled by
// ParseOpusIdHeader and only meaningful after it returned true.
struct OpusIdHeader {
    int32_t nVersion = 0;           // 0..15
    int32_t nChannels = 0;          // 1..255
    int32_t nPreSkip = 0;           // 0..65535 samples at 48 kHz
    uint32_t nInputSampleRate = 0;  // Hz before encoding, 0 = unspecified
    int32_t nOutputGain = 0;        // 1/256 dB, sign-extended 16-bit
    int32_t nMappingFamily = 0;     // 0..255
    int32_t nStreams = 0;           // 1..255
    int32_t nCoupled = 0;           // 0..nStreams
    // Per output channel: decoded channel index, or 255 for silence.
    uint8_t ChannelMapping[kOpusMaxChannels] = {};
};

// Fills *out from the packet bytes. Returns false when the packet is refused
// (or data/out is null); *out may then hold part of the refused packet.
// Pure: no allocation, no I/O.
bool ParseOpusIdHeader(const uint8_t *data, int32_t length, OpusIdHeader *out);
