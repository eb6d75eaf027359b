// Small Ogg page surgery for the tool's test files: splitting a file into its
// pages, patching fields of the identification header in place, interleaving
// two streams' pages and chaining two files.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// One page exactly as it appears in the file: header and body.
struct OggPageBytes
{
    std::vector<uint8_t> bytes;
    uint32_t serial = 0;
    bool bos = false;
};

// The file's pages in file order; bytes between pages (none in a well-formed
// file) are dropped. Throws std::runtime_error when there is no page.
std::vector<OggPageBytes> SplitOggPages(const std::vector<uint8_t>& file);

std::vector<uint8_t> JoinOggPages(const std::vector<OggPageBytes>& pages);

// Fields of the identification header to overwrite; the header keeps its
// length, so only its page's checksum changes.
struct OpusHeadPatch
{
    std::optional<uint32_t> inputRate;
    std::optional<int16_t> outputGain;
    std::optional<uint16_t> preSkip;
};

// The file with its first page (the identification header, alone on its page)
// patched and its checksum recomputed. Throws when the first page holds no
// OpusHead.
std::vector<uint8_t> PatchOpusHead(const std::vector<uint8_t>& file, const OpusHeadPatch& patch);

// Both streams' pages in one file: every first page first, then the rest
// alternately, as a multiplexer writes two streams.
std::vector<uint8_t> MultiplexOggFiles(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second);
