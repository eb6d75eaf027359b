// Pictures for comment headers, written by the tests: FLAC picture blocks
// with any field values and the base64 of a METADATA_BLOCK_PICTURE tag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PictureFields {
    uint32_t type = 3;
    std::string mime = "image/jpeg";
    std::string description;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t colours = 0;
    std::vector<uint8_t> data;
};

// The block: big-endian fields, each string and the data after its length.
std::vector<uint8_t> MakePictureBlock(const PictureFields &fields);

// RFC 4648 base64 with padding.
std::string EncodeBase64(const std::vector<uint8_t> &bytes);
