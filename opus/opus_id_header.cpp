/*
 * Decodes an Opus identification header from one packet, reading the fields in wire order through
 * a cursor that only moves forward. Each field is checked right after it is read, and the first
 * failure ends the parse with false. Values go straight into *out, so its contents count only
 * after a true result.
 */
#include "opus/opus_id_header.h"

#include <cstring>

namespace {

constexpr char kMagic[] = "OpusHead";
constexpr int32_t kMagicLength = 8;
// The high four bits must be zero: versions 0 to 15 pass, 16 (0x10) is refused.
constexpr int kVersionMajorMask = 0xF0;
// Versions up to this one forbid bytes after the header.
constexpr int32_t kLastStrictVersion = 1;
constexpr int32_t kSilentChannel = 255;
constexpr int32_t kMaxFamily0Channels = 2;

// Bounds-checked little-endian reader over the packet.
class ByteCursor {
public:
    ByteCursor(const uint8_t *data, int32_t length) : m_pData(data), m_nLength(length) {}

    // Hands out a pointer into the packet itself, not a copy. On failure neither the position nor
    // *bytes changes.
    bool Take(int32_t count, const uint8_t **bytes)
    {
        // Written as a subtraction so that no sum can overflow.
        if (count > m_nLength - m_nPos)
            return false;
        *bytes = m_pData + m_nPos;
        m_nPos += count;
        return true;
    }
    bool U8(int32_t *value)
    {
        const uint8_t *p;
        if (!Take(1, &p))
            return false;
        *value = p[0];
        return true;
    }
    bool U16(uint32_t *value)
    {
        const uint8_t *p;
        if (!Take(2, &p))
            return false;
        *value = uint32_t(p[0]) | (uint32_t(p[1]) << 8);
        return true;
    }
    bool U32(uint32_t *value)
    {
        const uint8_t *p;
        // Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more cannot
        // reach a sign bit.
        if (!Take(4, &p))
            return false;
        *value = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        return true;
    }
    bool AtEnd() const { return m_nPos == m_nLength; }

private:
    const uint8_t *m_pData;
    int32_t m_nLength;
    int32_t m_nPos = 0;
};

}  // namespace

bool ParseOpusIdHeader(const uint8_t *data, int32_t length, OpusIdHeader *out)
{
    if (data == nullptr || out == nullptr || length < kOpusIdHeaderMinLength)
        return false;

    ByteCursor cursor(data, length);
    const uint8_t *magic;
    if (!cursor.Take(kMagicLength, &magic) || std::memcmp(magic, kMagic, kMagicLength) != 0)
        return false;

    if (!cursor.U8(&out->nVersion) || (out->nVersion & kVersionMajorMask) != 0)
        return false;
    if (!cursor.U8(&out->nChannels) || out->nChannels == 0)
        return false;

    uint32_t preSkip;
    if (!cursor.U16(&preSkip))
        return false;
    out->nPreSkip = int32_t(preSkip);

    if (!cursor.U32(&out->nInputSampleRate))
        return false;

    uint32_t gain;
    if (!cursor.U16(&gain))
        return false;
    // The gain is signed: going through int16_t turns 0xFF00 into -256 instead of 65280.
    out->nOutputGain = int32_t(int16_t(uint16_t(gain)));

    if (!cursor.U8(&out->nMappingFamily))
        return false;

    if (out->nMappingFamily != 0) {
        if (!cursor.U8(&out->nStreams) || out->nStreams == 0)
            return false;
        // A coupled stream decodes to two channels, so 2 streams with 1 coupled give 3.
        if (!cursor.U8(&out->nCoupled) || out->nCoupled > out->nStreams ||
            out->nStreams + out->nCoupled > kOpusMaxChannels)
            return false;
        const int32_t decodedChannels = out->nStreams + out->nCoupled;
        for (int32_t c = 0; c < out->nChannels; ++c) {
            int32_t entry;
            if (!cursor.U8(&entry))
                return false;
            out->ChannelMapping[c] = uint8_t(entry);
            if (entry > decodedChannels && entry != kSilentChannel)
                return false;
        }
    } else {
        // Family 0 carries no mapping table, so the layout is filled in here: one stream, coupled
        // for stereo.
        if (out->nChannels > kMaxFamily0Channels)
            return false;
        out->nStreams = 1;
        out->nCoupled = out->nChannels == 2 ? 1 : 0;
        out->ChannelMapping[0] = 0;
        out->ChannelMapping[1] = 1;
    }

    // A version 1 header of family 0 must be exactly 19 bytes; versions 2 to 15 may carry more,
    // which is ignored.
    if (out->nVersion <= kLastStrictVersion && !cursor.AtEnd())
        return false;
    return true;
}
