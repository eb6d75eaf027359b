// --info: what the tool tells of a stream it has opened, before decoding:
// its identification header with the channel layout and mapping, the tags of
// its comment header (pictures summarised), the duration, the compressed bit
// rate, the output type and the filter's properties. Every line is a label
// padded to kInfoLabelColumns and a value; a tag's value is cut to the line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "opus/opus_id_header.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/decode_options.h"
#include "tools/tessaline_decode/decode_session.h"
#include "tools/tessaline_decode/opus_tags.h"
#include "tools/tessaline_decode/stream_probe.h"

// A terminal's line, and the label's part of it ("Tag:           ").
constexpr size_t kInfoLineColumns = 80;
constexpr size_t kInfoLabelColumns = 15;
// The comment header is read whole up to this size (cover art can make it
// large; beyond this its tags are not shown).
constexpr size_t kLargestTagsBytes = size_t(16) << 20;

// "Label:" padded, then the value; a value too long for the line (counted in
// characters) is cut to fit, and ends in "... (N bytes)", N its whole length.
std::string InfoLine(const std::string &label, const std::string &value);

// The encoder (vendor) line and a line per comment; a picture tag
// (METADATA_BLOCK_PICTURE) becomes a summary of the picture. Text made safe
// for a terminal.
std::vector<std::string> TagLines(const OpusTags &tags);

// The channel layout the mapping family names (families 0 and 1) and the
// mapping table: for each output channel, the coded channel it takes (255:
// silence).
std::vector<std::string> ChannelLayoutLines(const OpusIdHeader &header);

// Everything, to out. inputName is the input as the user named it.
void PrintInfo(std::FILE *out, const std::string &inputName, const std::string &path, const DecodeOptions &options,
               const StreamProbe &probe, const DecodeSession &session, const WavChannelLayout &layout);
