// The decoding tool's test corpus: files made at test time with sox and
// opusenc (through tests/fixtures/opus_corpus.h), some then patched, cut,
// chained or multiplexed. Files are built once and reused from the build
// tree's test directory.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/opus_corpus.h"
#include "tests/fixtures/ogg_pages.h"

struct ToolCorpusCase
{
    std::string name;
    OpusCorpusRecipe recipe;
    OpusHeadPatch patch;        // header fields rewritten after encoding
    double middleSilence = 0.0; // seconds of digital silence inserted halfway through the tone
    double keepFraction = 1.0;  // below 1: the file cut to this fraction of its bytes
};

// Prints the case's name (gtest's parameter printer).
void PrintTo(const ToolCorpusCase& c, std::ostream* out);

// Path of the case's file, made on first use. Throws std::runtime_error when a
// tool fails.
std::string ToolCorpusFile(const ToolCorpusCase& c);

// Streams the filter decodes: channel counts, frame sizes, bit rates,
// silence, header gains and rates, a truncated file and a long one.
const std::vector<ToolCorpusCase>& DecodableCorpus();

// A refused stream and the reason the tool should name.
struct RefusedCase
{
    std::string name;
    std::string path;
};

// Header rates 44100 and 16000, a chained file whose second stream lies in
// the scanned tail, two multiplexed streams, bytes that are not Ogg.
std::vector<RefusedCase> RefusedCorpus();

// Writes bytes to <stem>-<hash of the bytes><extension> under the tool corpus
// directory (atomically) unless it is there already; returns its path.
std::string WriteCorpusBytes(const std::string& stem, const std::vector<uint8_t>& bytes,
                             const std::string& extension = ".opus");
