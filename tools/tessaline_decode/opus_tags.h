// The comment header of an Ogg Opus stream (OpusTags, RFC 7845 section 5.2),
// read by the tool itself for --info: the encoder's vendor string and the
// user comments (TITLE=..., ARTIST=...). The filter takes nothing from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct OpusTags {
    std::string vendor;
    std::vector<std::string> comments;  // "NAME=value", as stored
};

// Parses a whole comment header packet. Every length is checked against the
// bytes left, so a hostile count or length gives false, never a read past the
// end nor an allocation it names. Bytes after the last comment (padding or
// binary data) are ignored.
bool ParseOpusTags(const uint8_t *data, size_t size, OpusTags *tags);

// Reads the stream's second packet from the start of the file at path and
// parses it. The packet may span pages; at most maxPacketBytes of it are
// gathered. False with *error set when the file holds no such header.
bool ReadOpusTagsFromFile(const std::string &path, size_t maxPacketBytes, OpusTags *tags, std::string *error);

// The text made safe for a terminal: control characters (and bytes that are
// no well-formed UTF-8) become '?'.
std::string PrintableTagText(const std::string &text);
