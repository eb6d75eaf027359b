// Fuzzes ParseOpusIdHeader with arbitrary packets. Besides the sanitizers'
// findings it checks what an accepted header promises: every field in its
// range, the implied counts of family 0, the length rule of versions 0 and 1,
// every mapping entry at most N + M or silence; that libopus creates a
// multistream decoder from it (up to 8 streams) exactly when no entry is
// N + M itself (which the parser lets pass and the creation refuses); and
// that the parser is a pure function of the bytes.
#include <opus/opus_multistream.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "opus/opus_id_header.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

constexpr int32_t kSilentChannel = 255;
constexpr int32_t kMaxStreamsCreated = 8;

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
    bool entryOfNPlusM = false;
    for (int32_t c = 0; c < header.nChannels; ++c) {
        const int32_t entry = header.ChannelMapping[c];
        FUZZ_REQUIRE(entry <= decodedChannels || entry == kSilentChannel);
        entryOfNPlusM |= entry == decodedChannels && entry != kSilentChannel;
    }
    // A decoder costs about 20 KB per stream to make: the largest counts
    // would slow the harness a hundredfold, so only the small ones are made.
    if (header.nStreams <= kMaxStreamsCreated) {
        int error = OPUS_OK;
        OpusMSDecoder *decoder = opus_multistream_decoder_create(48000, header.nChannels, header.nStreams,
                                                                 header.nCoupled, header.ChannelMapping, &error);
        FUZZ_REQUIRE((decoder != nullptr && error == OPUS_OK) == !entryOfNPlusM);
        opus_multistream_decoder_destroy(decoder);
    }

    OpusIdHeader again;
    FUZZ_REQUIRE(ParseOpusIdHeader(data, length, &again) && SameHeader(header, again));
    return 0;
}
