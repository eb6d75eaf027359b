/*
 * Turns picture fields into the bytes of a picture block and bytes into base64 text, the two steps
 * that make a tag's value. The helpers append to the caller's vector, so the order of the calls is
 * the layout of the block.
 */
#include "tests/tools/picture_craft.h"

namespace {

void PutBigEndian32(std::vector<uint8_t> &out, uint32_t value)
{
    // The high byte goes first: 1234 becomes 00 00 04 D2. The shift is signed so that it can fall
    // below zero and end the loop.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

void PutWithLength(std::vector<uint8_t> &out, const std::string &text)
{
    PutBigEndian32(out, uint32_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::vector<uint8_t> MakePictureBlock(const PictureFields &fields)
{
    std::vector<uint8_t> out;
    PutBigEndian32(out, fields.type);
    PutWithLength(out, fields.mime);
    PutWithLength(out, fields.description);
    for (const uint32_t value : {fields.width, fields.height, fields.depth, fields.colours})
        PutBigEndian32(out, value);
    PutBigEndian32(out, uint32_t(fields.data.size()));
    out.insert(out.end(), fields.data.begin(), fields.data.end());
    return out;
}

std::string EncodeBase64(const std::vector<uint8_t> &bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t left = bytes.size() - at;
        // Absent bytes count as zero bits: a lone 'M' (0x4D) gives 0x4D0000, whose first two 6-bit
        // values, 19 and 16, are "TQ".
        const uint32_t group = (uint32_t(bytes[at]) << 16) | (left > 1 ? uint32_t(bytes[at + 1]) << 8 : 0) |
                               (left > 2 ? uint32_t(bytes[at + 2]) : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}
