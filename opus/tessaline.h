// CTessaline: the Ogg Opus splitter filter. Its format hooks lock in one
// logical stream, check its two header packets, decode each Opus packet with
// the libopus multistream decoder at 48000 Hz and deliver it as one packet
// of 16-bit PCM (noise-shaped dither) timed from the page granule positions.
// Seeking is a proportional byte seek.
//
// Threads: BuildOutputs, construction and destruction run while the worker
// thread is not running; DemuxStart, DemuxSeek and DemuxRun run only on the
// worker. So the members below need no lock of their own.
#pragma once

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <cstdint>

#include "opus/dither.h"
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
    // Drops every buffered byte and restarts the logical-stream state on the
    // locked-in serial number; positions, decoder, dither and pre-skip stay.
    void ResetOggState();
    // Back to the state of a new object, before an opening.
    void ResetForOpening();
    // The opening's check of the identification header packet in m_OggPacket:
    // parses it, creates the decoder and the dither, refuses a rate to resample.
    HRESULT AcceptIdHeader();
    // The scan's body, apart from the allocations that may throw.
    HRESULT ScanAndBuild(IAsyncReader *reader);
    // The decoding loop's body: the reader and its two working buffers.
    bool DecodeLoop(IAsyncReader *reader, float *decoded, int16_t *pcm);

    bool NextPage();

    ogg_sync_state m_OggSync;
    ogg_page m_OggPage;
    ogg_packet m_OggPacket;
    ogg_stream_state m_OggStream;
    BOOL m_bStreamInitialised = FALSE;
    int32_t m_nSerialNo = 0;
    OpusMSDecoder *m_pDecoder = nullptr;
    OpusIdHeader m_Header;
    float m_fGainFactor = 0.0f;  // by-hand gain; 0 when the decoder applies it
    int32_t m_nPacketCount = 0;  // 1 identification, 2 comment, 3 and up audio
    DitherState m_Dither;
    int32_t m_nPreSkipLeft = 0;
    LONGLONG m_llLength = 0;
    int32_t m_nAvgBytesPerSec = 0;
    int32_t m_nSampleRate = 0;
    LONGLONG m_llReadPos = 0;
};
