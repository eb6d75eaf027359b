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

#include <opus/opus_multistream.h>

#include <cstdint>

#include "opus/dither.h"
#include "opus/ogg_logical_stream.h"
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

    // Format hooks.
    HRESULT BuildOutputs(IAsyncReader *reader) override;
    bool DemuxStart() override;
    void DemuxSeek(REFERENCE_TIME rt) override;
    bool DemuxRun() override;

private:
    // Back to the state of a new object, before an opening.
    void ResetForOpening();
    // The opening's check of the identification header packet: parses it,
    // creates the decoder and the dither, refuses a rate to resample.
    HRESULT AcceptIdHeader(const ogg_packet &packet);
    // The scan's body, apart from the allocations that may throw.
    HRESULT ScanAndBuild(IAsyncReader *reader);
    // The decoding loop's body: the reader and its two working buffers.
    bool DecodeLoop(IAsyncReader *reader, float *decoded, int16_t *pcm);

    // The pages and packets of the one logical stream. Each hook restarts it
    // (every buffered byte dropped, the serial number kept); the opening
    // locks the serial number in.
    COggLogicalStream m_Ogg;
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
