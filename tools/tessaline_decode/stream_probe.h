// A look at an Ogg Opus file from the tool's side, apart from the filter: its
// identification header (for --info and the WAV channel layout) and, when the
// filter refuses the file, the most likely reason, by the filter's own rules
// (opus/ogg_opus_rules.h). It reads the parts the filter's opening reads: its
// first chunk and the tail span at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opus/ogg_opus_rules.h"
#include "opus/opus_id_header.h"

struct StreamProbe {
    bool readable = false;  // the file could be opened and read
    int64_t fileSize = 0;
    bool sawOggPage = false;
    bool hasIdHeader = false;    // the first packet begins with "OpusHead"
    bool idHeaderValid = false;  // and the header parser accepts it
    OpusIdHeader header;
    // libopus refuses the header's stream layout (no decoder can be made).
    bool layoutRefused = false;
    // The page that ends the identification (1) or comment (2) header also
    // holds more (another packet or a gap) or ends inside a packet; 0: neither.
    int headerPageNotAlone = 0;
    uint32_t firstSerial = 0;
    // Serial numbers of other logical streams met in the parts read.
    std::vector<uint32_t> otherSerials;
    // Another stream began before the first one ended (multiplexed), rather
    // than after its last page (chained).
    bool otherStreamInterleaved = false;
};

// Probes the file at path; never throws.
StreamProbe ProbeStream(const std::string &path);

// The audio packets (those after the two header packets, of at least one
// byte) of the file's first logical stream, all pages read: when nothing was
// delivered, whether the stream had anything to deliver, even without a
// granule position to give it a duration. 0 for an unreadable file.
uint64_t CountAudioPackets(const std::string &path);

// Why the filter may have refused the stream, as a short phrase, from what
// the probe saw; empty when the probe found nothing wrong.
std::string RefusalReason(const StreamProbe &probe);
