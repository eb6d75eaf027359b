// CTessaline: the Ogg Opus splitter filter. Its format hooks lock in one
// logical stream, check its two header packets, decode each Opus packet with
// the libopus multistream decoder at 48000 Hz and deliver it as one packet
// of 16-bit PCM (noise-shaped dither) stamped with the time of the audio it
// holds: placed from its own page's granule position (COggPacketTimeline),
// counted from the stream's first sample after the pre-skip, the end of the
// stream trimmed to its last granule position. Seeking is a proportional
// byte seek.
//
// Threads: BuildOutputs, construction and destruction run while the worker
// thread is not running; DemuxStart, DemuxSeek and DemuxRun run only on the
// worker. So the members below need no lock of their own.
#pragma once

#include <opus/opus_multistream.h>

#include <cstdint>

#include "opus/dither.h"
#include "opus/ogg_logical_stream.h"
#include "opus/ogg_packet_timeline.h"
#include "opus/opus_id_header.h"
#include "platform/sdk.h"
#include "splitter/base_splitter_filter.h"
#include "tessaline/filter_class.h"

class CTessaline : public CBaseSplitterFilter {
public:
    // The module's creation function: stores S_OK, then constructs. Null with
    // E_OUTOFMEMORY when the object cannot be allocated; otherwise the object,
    // even when its construction stored a failure.
    static CUnknown *CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT *phr);

    CTessaline(LPUNKNOWN outer, HRESULT *phr);
    ~CTessaline() override;

    // Format hooks: where they differ from the framework's contract.
    // BuildOutputs reads the whole opening (headers, then the tail for the
    // largest granule position) and registers one audio pin "Output" on track
    // 0; it sets m_rtSeekStart, m_rtCurrent, m_rtSeekStop and m_rtStop to 0 and
    // m_rtDuration from that granule position. A stream it refuses gives
    // E_FAIL.
    HRESULT BuildOutputs(IAsyncReader *reader) override;
    // Always true.
    bool DemuxStart() override;
    // A byte seek in proportion to rt over m_rtDuration (with a duration of 0
    // the read position stays); the Ogg state restarts there.
    void DemuxSeek(REFERENCE_TIME rt) override;
    // Delivers one packet of PCM per Opus packet, reading 200 bytes at a time
    // so that a waiting command is seen soon. false only when the decoder
    // refuses a packet (or cannot be handed one that large): the worker calls
    // it again and decoding goes on with the next chunk. true at the end of the data, on a failed read or a
    // failed delivery, when a command waits, and when nothing was built.
    bool DemuxRun() override;

private:
    // Back to the state of a new object, before an opening.
    void ResetForOpening();
    // The opening's check of the identification header packet: parses it,
    // creates the decoder and the dither, refuses a rate to resample.
    HRESULT AcceptIdHeader(const ogg_packet &packet);
    // The scan's body, apart from the allocations that may throw.
    HRESULT ScanAndBuild(IAsyncReader *reader);
    // Reads the headers, the first audio page (where the stream starts) and
    // the tail; *largest gets the largest granule position of the audio
    // pages read. S_OK, or the opening's refusal.
    HRESULT ScanStream(IAsyncReader *reader, int64_t *largest);
    // The decoding loop's body: the reader and its two working buffers.
    bool DecodeLoop(IAsyncReader *reader, float *decoded, int16_t *pcm);
    // Decodes one audio packet placed at `span` and delivers what of it lies
    // at or after the stream's first sample; false when the decoder rejects
    // it. *delivery gets DeliverPacket's answer.
    bool DecodeAndDeliver(const ogg_packet &packet, const OggPacketSpan &span, float *decoded, int16_t *pcm,
                          HRESULT *delivery);
    // A new segment from time rt, reading from m_llReadPos.
    void StartSegment(REFERENCE_TIME rt);
    // The granule position of the stream's first sample (time 0): the
    // stream's start plus the pre-skip.
    int64_t FirstSampleGranule() const;

    // The pages and packets of the one logical stream. Each hook restarts it
    // (every buffered byte dropped, the serial number kept); the opening
    // locks the serial number in.
    COggLogicalStream m_Ogg;
    OpusMSDecoder *m_pDecoder = nullptr;
    OpusIdHeader m_Header;
    float m_fGainFactor = 0.0f;  // by-hand gain; 0 when the decoder applies it
    int32_t m_nPacketCount = 0;  // 1 identification, 2 comment, 3 and up audio
    DitherState m_Dither;
    // Where the stream's first audio page begins on the granule scale: set by
    // the opening, fixed until the next one.
    int64_t m_llStreamStart = 0;
    // Where the packets of the current segment lie; with the gap mark, reset
    // only by DemuxStart and DemuxSeek, so that both survive a DemuxRun that
    // ends on a rejected packet.
    COggPacketTimeline m_Timeline;
    bool m_bGapPending = false;  // the next packet with audio follows a gap
    LONGLONG m_llLength = 0;
    int32_t m_nAvgBytesPerSec = 0;
    int32_t m_nSampleRate = 0;
    LONGLONG m_llReadPos = 0;
};
