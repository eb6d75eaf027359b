// Fuzzes ParseOpusIdHeader with arbitrary packets. Besides the sanitizers'
// findings it checks what an accepted header promises the decoder's creation:
// every field in its range, the implied counts of family 0, the length rule
// of versions 0 and 1, every mapping entry at most N + M (the value N + M
// itself passes; the decoder's creation refuses it) or silence; and that the
// parser is a pure function of the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "opus/opus_id_header.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr int32_t kSilentChannel = 255;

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

    FUZZ_REQUIRE(length >= kOpusIdHeaderMinLength && std::memcmp(data, "OpusHead", 8) == 0);
    FUZZ_REQUIRE(header.nVersion >= 0 && header.nVersion <= 15);
    FUZZ_REQUIRE(header.nChannels >= 1 && header.nChannels <= kOpusMaxChannels);
    FUZZ_REQUIRE(header.nPreSkip >= 0 && header.nPreSkip <= 65535);
    FUZZ_REQUIRE(header.nOutputGain >= -32768 && header.nOutputGain <= 32767);
    FUZZ_REQUIRE(header.nMappingFamily >= 0 && header.nMappingFamily <= 255);
    FUZZ_REQUIRE(header.nStreams >= 1 && header.nCoupled >= 0 && header.nCoupled <= header.nStreams &&
                 header.nStreams + header.nCoupled <= kOpusMaxChannels);
    if (header.nMappingFamily == 0) {
        FUZZ_REQUIRE(header.nChannels <= 2 && header.nStreams == 1 && header.nCoupled == header.nChannels - 1);
        FUZZ_REQUIRE(length == kOpusIdHeaderMinLength || header.nVersion > 1);
    } else {
        FUZZ_REQUIRE(length >= kOpusIdHeaderMinLength + 2 + header.nChannels);
        FUZZ_REQUIRE(length == kOpusIdHeaderMinLength + 2 + header.nChannels || header.nVersion > 1);
    }
    const int32_t decodedChannels = header.nStreams + header.nCoupled;
    for (int32_t c = 0; c < header.nChannels; ++c) {
        const int32_t entry = header.ChannelMapping[c];
        FUZZ_REQUIRE(entry <= decodedChannels || entry == kSilentChannel);
    }

    OpusIdHeader again;
    FUZZ_REQUIRE(ParseOpusIdHeader(data, length, &again) && SameHeader(header, again));
    return 0;
}
