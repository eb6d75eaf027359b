#include "opus/tessaline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "opus/int64_math.h"
#include "opus/ogg_opus_rules.h"
#include "platform/base/media_type.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/packet.h"
#include "splitter/reference_time.h"

// The PCM bytes of a packet are the int16 samples as they lie in memory.
static_assert(std::endian::native == std::endian::little, "PCM is delivered little-endian");

namespace {

// The opening takes the source as ended after this much without a page. An
// Ogg page is at most 65307 bytes, so no stream comes near it; a reader that
// reports far more bytes than it has (and answers reads past its real end
// with a success code) would otherwise keep the opening reading up to a
// length it never reaches.
constexpr LONGLONG kMaxOpenSpanWithoutPage = 0x1000000;
// The decoding loop's read size: small, so that a waiting command is seen soon.
constexpr LONG kRunChunk = 200;
// The largest Opus packet: 120 ms at 48 kHz, samples per channel.
constexpr int kMaxFrameSamples = 5760;
// The decoder and the output always run at this rate (the opening's rules).
constexpr int32_t kOutputRate = kOggOpusOutputRate;
constexpr int32_t kBytesPerSample = 2;
constexpr ULONG kOutputSampleSize = 20480;
// Packet counts: the two header packets come first.
constexpr int32_t kIdHeaderPacket = 1;
constexpr int32_t kCommentHeaderPacket = 2;
// Gain in 1/256 dB to a linear factor: 10^(g / (20 × 256)).
constexpr double kGainDivisor = 5120.0;

// A reader may answer a short read with a success code and leave the rest of
// the space as it was: uninitialised memory, or bytes of pages already taken
// out, which would come out again. Zeros are skipped by the synchroniser.
void ClearReadSpace(char *buffer, LONG size) { std::memset(buffer, 0, static_cast<size_t>(size)); }

void IncrementPacketCount(int32_t *count)
{
    // Only the values 1 and 2 matter; saturate rather than overflow.
    if (*count < std::numeric_limits<int32_t>::max())
        ++*count;
}

}  // namespace

CUnknown *CALLBACK CTessaline::CreateInstance(LPUNKNOWN outer, HRESULT *phr)
{
    HRESULT local = S_OK;
    if (!phr)
        phr = &local;
    *phr = S_OK;
    try {
        CTessaline *filter = new (std::nothrow) CTessaline(outer, phr);
        if (!filter)
            *phr = E_OUTOFMEMORY;
        return filter;
    } catch (const std::bad_alloc &) {
        *phr = E_OUTOFMEMORY;
        return nullptr;
    }
}

CTessaline::CTessaline(LPUNKNOWN outer, HRESULT *phr) : CBaseSplitterFilter(L"Tessaline", outer, phr, CLSID_Tessaline)
{
    std::memset(&m_OggSync, 0, sizeof(m_OggSync));
    std::memset(&m_OggPage, 0, sizeof(m_OggPage));
    std::memset(&m_OggPacket, 0, sizeof(m_OggPacket));
    std::memset(&m_OggStream, 0, sizeof(m_OggStream));
    ogg_sync_init(&m_OggSync);
}

CTessaline::~CTessaline()
{
    // The worker runs these hooks: it must be gone before their state goes.
    EndWorker();
    if (m_bStreamInitialised)
        ogg_stream_clear(&m_OggStream);
    ogg_sync_clear(&m_OggSync);
    if (m_pDecoder)
        opus_multistream_decoder_destroy(m_pDecoder);
    m_Dither.Reset();
}

void CTessaline::ResetOggState()
{
    if (m_bStreamInitialised)
        ogg_stream_clear(&m_OggStream);
    ogg_sync_clear(&m_OggSync);
    ogg_sync_init(&m_OggSync);
    ogg_stream_init(&m_OggStream, m_nSerialNo);
    m_bStreamInitialised = TRUE;
}

void CTessaline::ResetForOpening()
{
    if (m_bStreamInitialised) {
        ogg_stream_clear(&m_OggStream);
        m_bStreamInitialised = FALSE;
    }
    ogg_sync_clear(&m_OggSync);
    ogg_sync_init(&m_OggSync);
    std::memset(&m_OggPage, 0, sizeof(m_OggPage));
    std::memset(&m_OggPacket, 0, sizeof(m_OggPacket));
    if (m_pDecoder) {
        opus_multistream_decoder_destroy(m_pDecoder);
        m_pDecoder = nullptr;
    }
    m_Dither.Reset();
    m_nSerialNo = 0;
    m_Header = OpusIdHeader();
    m_fGainFactor = 0.0f;
    m_nPacketCount = 0;
    m_nPreSkipLeft = 0;
    m_llLength = 0;
    m_nAvgBytesPerSec = 0;
    m_nSampleRate = 0;
    m_llReadPos = 0;
}

// Takes the next whole page out of the synchroniser. A negative answer only
// says that bytes were skipped to regain sync; the page behind them may
// already be buffered, so asking stops only when more data is needed. (Ending
// at the first negative answer would lose the pages of a last chunk that held
// a damaged or foreign prefix, and refuse a short file with junk before its
// first page.)
bool CTessaline::NextPage()
{
    int result;
    while ((result = ogg_sync_pageout(&m_OggSync, &m_OggPage)) < 0) {
    }
    return result == 1;
}

HRESULT CTessaline::BuildOutputs(IAsyncReader *reader)
{
    if (!reader)
        return E_POINTER;
    try {
        return ScanAndBuild(reader);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CTessaline::AcceptIdHeader()
{
    if (!ParseIdHeaderPacket(m_OggPacket, &m_Header))
        return E_FAIL;

    if (m_pDecoder) {
        opus_multistream_decoder_destroy(m_pDecoder);
        m_pDecoder = nullptr;
    }
    int error = OPUS_OK;
    m_pDecoder = opus_multistream_decoder_create(kOutputRate, m_Header.nChannels, m_Header.nStreams, m_Header.nCoupled,
                                                 m_Header.ChannelMapping, &error);
    if (error != OPUS_OK || !m_pDecoder)
        return E_FAIL;

    const int32_t gain = m_Header.nOutputGain;
    if (gain != 0) {
        const int result = opus_multistream_decoder_ctl(m_pDecoder, OPUS_SET_GAIN(gain));
        if (result == OPUS_UNIMPLEMENTED)
            m_fGainFactor = static_cast<float>(std::pow(10.0, gain / kGainDivisor));
        else if (result < 0)
            return E_FAIL;
    }

    if (!m_Dither.Allocate(m_Header.nChannels))
        return E_OUTOFMEMORY;
    // The dither takes the header's rate as it is, before the check below.
    m_Dither.nRate = static_cast<int32_t>(m_Header.nInputSampleRate);

    if (IsRefusedInputRate(m_Header.nInputSampleRate))
        return E_FAIL;
    return S_OK;
}

HRESULT CTessaline::ScanAndBuild(IAsyncReader *reader)
{
    ResetForOpening();
    LONGLONG available = 0;
    if (FAILED(reader->Length(&m_llLength, &available)))
        return E_FAIL;

    LONGLONG position = 0;
    int64_t largestGranule = 0;
    bool headerAccepted = false;
    LONGLONG spanWithoutPage = 0;
    while (position < m_llLength && spanWithoutPage < kMaxOpenSpanWithoutPage) {
        const LONG size = static_cast<LONG>(std::min<LONGLONG>(m_llLength - position, kOggOpusOpenChunk));
        char *buffer = ogg_sync_buffer(&m_OggSync, size);
        if (!buffer)
            return E_OUTOFMEMORY;
        ClearReadSpace(buffer, size);
        if (FAILED(reader->SyncRead(position, size, reinterpret_cast<BYTE *>(buffer))))
            return E_FAIL;
        position += size;
        ogg_sync_wrote(&m_OggSync, size);
        spanWithoutPage += size;

        while (NextPage()) {
            spanWithoutPage = 0;
            const int serial = ogg_page_serialno(&m_OggPage);
            if (!m_bStreamInitialised) {
                m_bStreamInitialised = TRUE;
                ogg_stream_init(&m_OggStream, serial);
                m_nSerialNo = serial;
            }
            if (serial != m_nSerialNo)
                return E_FAIL;
            ogg_stream_pagein(&m_OggStream, &m_OggPage);

            while (ogg_stream_packetout(&m_OggStream, &m_OggPacket) == 1) {
                IncrementPacketCount(&m_nPacketCount);
                if (m_nPacketCount == kIdHeaderPacket) {
                    const HRESULT hr = AcceptIdHeader();
                    if (FAILED(hr))
                        return hr;
                    m_nPreSkipLeft = m_Header.nPreSkip;
                    headerAccepted = true;
                    if (!HeaderEndsPageAlone(&m_OggStream, m_OggPage))
                        return E_FAIL;
                } else if (m_nPacketCount == kCommentHeaderPacket) {
                    // Its content is not read; it too must end its page alone.
                    if (!HeaderEndsPageAlone(&m_OggStream, m_OggPage))
                        return E_FAIL;
                    // Jump to the tail once both headers are in: a comment header
                    // (cover art) may run far beyond the first chunk. What is
                    // buffered is still worked through first.
                    if (m_llLength - kOggOpusTailSpan >= position)
                        position = m_llLength - kOggOpusTailSpan;
                } else {
                    const int64_t granule = ogg_page_granulepos(&m_OggPage);
                    if (granule >= largestGranule)
                        largestGranule = granule;
                }
            }
        }
    }
    if (!headerAccepted)
        return E_FAIL;

    const int32_t channels = m_Header.nChannels;
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = kOutputRate;
    format.nAvgBytesPerSec = static_cast<DWORD>(channels * kOutputRate * kBytesPerSample);
    format.nBlockAlign = static_cast<WORD>(channels * kBytesPerSample);
    format.wBitsPerSample = 16;
    format.cbSize = 0;

    CMediaType type;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_PCM);
    type.SetSampleSize(kOutputSampleSize);
    type.bFixedSizeSamples = TRUE;
    type.SetTemporalCompression(FALSE);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    if (!type.SetFormat(reinterpret_cast<const BYTE *>(&format), sizeof(format)))
        return E_OUTOFMEMORY;
    std::vector<CMediaType> types;
    types.push_back(std::move(type));

    m_nSampleRate = kOutputRate;
    m_nAvgBytesPerSec = channels * kOutputRate * kBytesPerSample;

    HRESULT hr = S_OK;
    std::unique_ptr<CBaseSplitterOutputPin> pin(
        new (std::nothrow) CBaseSplitterOutputPin(types, L"Output", this, static_cast<CCritSec *>(this), &hr, 0));
    if (!pin)
        return E_OUTOFMEMORY;
    // Handed over whatever its constructor reported; only running out of
    // memory keeps the filter from taking it, and then there is no output.
    const HRESULT registered = RegisterOutputPin(0, std::move(pin));

    m_rtSeekStart.store(0);
    m_rtCurrent.store(0);
    m_rtSeekStop.store(0);
    m_rtStop.store(0);
    m_rtDuration.store(MulDiv64(largestGranule, kTimeUnitsPerSecond, kOutputRate));
    return FAILED(registered) ? registered : hr;
}

bool CTessaline::DemuxStart()
{
    ResetOggState();
    m_llReadPos = 0;
    m_nPacketCount = 0;
    return true;
}

void CTessaline::DemuxSeek(REFERENCE_TIME rt)
{
    ResetOggState();
    const REFERENCE_TIME duration = m_rtDuration.load();
    if (duration != 0)
        m_llReadPos = MulDiv64(m_llLength, rt, duration);
    // From the first byte the header packets lie ahead; anywhere else all is audio.
    m_nPacketCount = m_llReadPos == 0 ? 0 : kCommentHeaderPacket;
}

bool CTessaline::DemuxRun()
{
    ResetOggState();
    // Without outputs built from a connected reader (a refused stream, a
    // disconnected input) the run ends at once with nothing delivered.
    IAsyncReader *reader = OutputsReader();
    if (!reader || !m_pDecoder)
        return true;
    const size_t values = static_cast<size_t>(kMaxFrameSamples) * static_cast<size_t>(m_Header.nChannels);
    std::unique_ptr<float[]> decoded(new (std::nothrow) float[values]);
    std::unique_ptr<int16_t[]> pcm(new (std::nothrow) int16_t[values]);
    // Out of memory ends the stream as a failed read does.
    if (!decoded || !pcm)
        return true;
    try {
        return DecodeLoop(reader, decoded.get(), pcm.get());
    } catch (const std::bad_alloc &) {
        return true;
    }
}

bool CTessaline::DecodeLoop(IAsyncReader *reader, float *decoded, int16_t *pcm)
{
    const int channels = m_Header.nChannels;
    HRESULT lastDelivery = S_FALSE;
    while (!CheckRequest(nullptr)) {
        if (m_llReadPos >= m_llLength)
            break;
        LONG size = kRunChunk;
        if (m_llReadPos >= 0 && m_llLength - m_llReadPos < kRunChunk)
            size = static_cast<LONG>(m_llLength - m_llReadPos);
        char *buffer = ogg_sync_buffer(&m_OggSync, size);
        if (!buffer)
            break;
        ClearReadSpace(buffer, size);
        if (FAILED(reader->SyncRead(m_llReadPos, size, reinterpret_cast<BYTE *>(buffer))))
            break;
        m_llReadPos += size;
        ogg_sync_wrote(&m_OggSync, size);

        while (NextPage()) {
            // Pages of another logical stream are refused here and give nothing.
            ogg_stream_pagein(&m_OggStream, &m_OggPage);
            REFERENCE_TIME pageTime = MulDiv64(ogg_page_granulepos(&m_OggPage), kTimeUnitsPerSecond, m_nSampleRate);
            // A crafted granule far below zero saturates; the lowest value of
            // all would mark the packets as having no time.
            if (pageTime == Packet::INVALID_TIME)
                ++pageTime;
            LONGLONG bytesFromPage = 0;

            while (ogg_stream_packetout(&m_OggStream, &m_OggPacket) == 1) {
                IncrementPacketCount(&m_nPacketCount);
                if (m_nPacketCount <= kCommentHeaderPacket)
                    continue;
                if (m_OggPacket.bytes > std::numeric_limits<opus_int32>::max())
                    return false;
                const int samples = opus_multistream_decode_float(m_pDecoder, m_OggPacket.packet,
                                                                  static_cast<opus_int32>(m_OggPacket.bytes), decoded,
                                                                  kMaxFrameSamples, 0);
                if (samples < 0)
                    return false;
                if (m_fGainFactor != 0.0f) {
                    const size_t count = static_cast<size_t>(samples) * static_cast<size_t>(channels);
                    for (size_t i = 0; i < count; ++i)
                        decoded[i] *= m_fGainFactor;
                }
                int skip = 0;
                if (m_nPreSkipLeft > 0) {
                    skip = std::min(samples, m_nPreSkipLeft);
                    m_nPreSkipLeft -= skip;
                }
                const int kept = samples - skip;
                if (!DitherToInt16(m_Dither, pcm, decoded + static_cast<size_t>(skip) * channels, kept, channels))
                    std::fill(pcm, pcm + static_cast<size_t>(kept) * channels, int16_t(0));

                const LONGLONG size = static_cast<LONGLONG>(kept) * channels * kBytesPerSample;
                auto packet = std::make_unique<Packet>();
                packet->TrackNumber = 0;
                packet->bDiscontinuity = FALSE;
                packet->bSyncPoint = TRUE;
                packet->rtStart =
                    AddSaturated64(pageTime, MulDiv64(bytesFromPage, kTimeUnitsPerSecond, m_nAvgBytesPerSec));
                packet->rtStop =
                    AddSaturated64(packet->rtStart, MulDiv64(size, kTimeUnitsPerSecond, m_nAvgBytesPerSec));
                if (size > 0)
                    packet->SetData(pcm, static_cast<size_t>(size));
                bytesFromPage += size;
                lastDelivery = DeliverPacket(std::move(packet));
            }
        }
        if (FAILED(lastDelivery))
            break;
    }
    return true;
}
