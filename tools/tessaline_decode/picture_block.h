// A picture in a comment header: the METADATA_BLOCK_PICTURE tag, whose value
// is a FLAC picture block in base64 (the way Ogg Opus files carry cover
// art). The tool's --info summarises it instead of printing the base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The tag's name, compared without regard to ASCII case as comment names are.
constexpr const char *kPictureTagName = "METADATA_BLOCK_PICTURE";
// The MIME type of a picture whose data is a link (a URL) to the image.
constexpr const char *kPictureLinkMime = "-->";

struct PictureBlock {
    uint32_t type = 0;  // 3: the front cover; see PictureTypeName
    std::string mime;
    std::string description;  // UTF-8
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;    // bits per pixel
    uint32_t colours = 0;  // of an indexed picture; 0 otherwise
    std::vector<uint8_t> data;
};

// Whether the comment "NAME=value" is a picture tag; *value is then its value.
bool IsPictureComment(const std::string &comment, std::string *value);

// RFC 4648 base64 (the standard alphabet); the padding may be left out, but
// where it is given it must complete the last group. False for any other
// character, padding elsewhere or a lone trailing character.
bool DecodeBase64(const std::string &text, std::vector<uint8_t> *bytes);

// Parses a FLAC picture block: every length is checked against the bytes
// left, so a hostile length gives false, never a read past the end. Bytes
// after the picture data are refused too.
bool ParsePictureBlock(const uint8_t *data, size_t size, PictureBlock *picture);

// The name of a picture type ("Cover (front)"), "type N" beyond the list.
std::string PictureTypeName(uint32_t type);

// One line's worth: the type by name, the MIME type, width×height×depth, the
// size of the data (a link's URL instead) and the description, the text
// parts made safe for a terminal. The URL or the description is cut (ending
// in "...") to keep the summary within `columns` characters where the rest
// leaves room for it.
std::string PictureSummary(const PictureBlock &picture, size_t columns);
