// Fuzzes ParseOpusIdHeader with arbitrary packets. Besides the sanitizers'
// findings it checks what an accepted header promises the decoder's creation:
// counts in their ranges and every mapping entry a decoded channel index (the
// parser lets N + M itself pass, the decoder refuses it), or silence; and that
// the parser is a pure function of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "opus/opus_id_header.h"

namespace {

constexpr int32_t kSilentChannel = 255;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool SameHeader(const OpusIdHeader &a, const OpusIdHeader &b)
{
    return a.nVersion == b.nVersion && a.nChannels == b.nChannels && a.nPreSkip == b.nPreSkip &&
           a.nInputSampleRate == b.nInputSampleRate && a.nOutputGain == b.nOutputGain &&
           a.nMappingFamily == b.nMappingFamily && a.nStreams == b.nStreams && a.nCoupled == b.nCoupled &&
           std::memcmp(a.ChannelMapping, b.ChannelMapping, static_cast<size_t>(a.nChannels)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return 0;
    const int32_t length = static_cast<int32_t>(size);
    OpusIdHeader header;
    if (!ParseOpusIdHeader(data, length, &header))
        return 0;

    Require(length >= kOpusIdHeaderMinLength && std::memcmp(data, "OpusHead", 8) == 0);
    Require(header.nVersion >= 0 && header.nVersion <= 15);
    Require(header.nChannels >= 1 && header.nChannels <= kOpusMaxChannels);
    Require(header.nPreSkip >= 0 && header.nPreSkip <= 65535);
    Require(header.nOutputGain >= -32768 && header.nOutputGain <= 32767);
    Require(header.nMappingFamily >= 0 && header.nMappingFamily <= 255);
    Require(header.nStreams >= 1 && header.nCoupled >= 0 && header.nCoupled <= header.nStreams &&
            header.nStreams + header.nCoupled <= kOpusMaxChannels);
    if (header.nMappingFamily == 0) {
        Require(header.nChannels <= 2 && header.nStreams == 1 && header.nCoupled == header.nChannels - 1);
        Require(length == kOpusIdHeaderMinLength || header.nVersion > 1);
    } else {
        Require(length >= kOpusIdHeaderMinLength + 2 + header.nChannels);
        Require(length == kOpusIdHeaderMinLength + 2 + header.nChannels || header.nVersion > 1);
    }
    const int32_t decodedChannels = header.nStreams + header.nCoupled;
    for (int32_t c = 0; c < header.nChannels; ++c) {
        const int32_t entry = header.ChannelMapping[c];
        Require(entry <= decodedChannels || entry == kSilentChannel);
    }

    OpusIdHeader again;
    Require(ParseOpusIdHeader(data, length, &again) && SameHeader(header, again));
    return 0;
}
