// The rules by which the Ogg Opus filter's opening takes or refuses a stream:
// how much of the source it reads, which header input rates and which header
// pages it refuses. The filter (CTessaline) applies them and the decoding
// tool explains a refusal with them, so the two cannot drift apart.
// Platform-free: libogg's records and the identification header parser only.
#pragma once

#include <ogg/ogg.h>

#include <cstdint>

#include "opus/opus_id_header.h"

// The opening reads the source from its start in chunks of this many bytes.
constexpr int32_t kOggOpusOpenChunk = 0x10000;
// Once both header packets are in, the opening goes on from this many bytes
// before the end of the source (when that lies ahead), where the largest
// granule position, the stream's duration, is looked for.
constexpr int64_t kOggOpusTailSpan = 0x20000;

// The decoder and the output always run at this rate: nothing is resampled.
constexpr int32_t kOggOpusOutputRate = 48000;
// The input rates a header may name as a real rate.
constexpr uint32_t kOggOpusMinValidInputRate = 8000;
constexpr uint32_t kOggOpusMaxValidInputRate = 192000;

// Whether the filter refuses a header's input rate: a valid rate other than
// the output rate, whose stream would have to be resampled. 0 (unspecified)
// and values outside the valid window say nothing about the stream; they are
// taken, and the stream is decoded at the output rate.
bool IsRefusedInputRate(uint32_t rate);

// Whether the packet begins with the identification header's magic "OpusHead".
bool HasOpusHeadMagic(const ogg_packet &packet);
// Whether the packet is an identification header the opening takes: the first
// packet of its logical stream (b_o_s), with the magic, and accepted by
// ParseOpusIdHeader into *out (*out may then hold part of a refused packet).
bool ParseIdHeaderPacket(const ogg_packet &packet, OpusIdHeader *out);

// Whether the page ends inside a packet, which then continues on the next
// page: its last lacing value is 255. False for a page without header bytes
// or without lacing values.
bool PageEndsInsidePacket(const ogg_page &page);
// Whether a header packet just taken out of the stream ends its page alone,
// as both header packets must: the stream holds nothing more of the page (no
// packet, no gap) and the page does not end inside a packet. What the stream
// still held is taken out; the stream is refused then in any case.
bool HeaderEndsPageAlone(ogg_stream_state *stream, const ogg_page &page);
