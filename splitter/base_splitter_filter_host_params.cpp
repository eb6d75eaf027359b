// CBaseSplitterFilter: the host's numbered parameters (ICorvaneParam) and
// the memory seek request. Both methods answer 1 when the id is handled and
// 0 otherwise. No lock is taken except by the memory seek, which walks the
// output pins under m_csTrackPins.
#include <cstdint>

#include "module/log_sink.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/reference_time.h"

namespace {

constexpr LONG kParamHandled = 1;
constexpr LONG kParamNotHandled = 0;

// Id 114 keeps only these values.
constexpr DWORD kHostValue114Max = 4;

// The low and high halves of a 64-bit value as the host reads them.
LONG LowHalf(LONGLONG v) { return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
LONG HighHalf(LONGLONG v) { return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)); }

// Whether a 32-bit value can carry a function address in this build.
constexpr bool kAddressFitsInParam = sizeof(void *) <= sizeof(LONG);

}  // namespace

STDMETHODIMP_(LONG) CBaseSplitterFilter::GetParam(DWORD id, LONG *value)
{
    if (!value)
        return kParamNotHandled;

    switch (id) {
    case PARAM_BUFFER_ENTER_COUNT:
        *value = m_nBufferEnterCount.load();
        return kParamHandled;
    case PARAM_BUFFER_LEAVE_COUNT:
        *value = m_nBufferLeaveCount.load();
        return kParamHandled;
    case PARAM_BUFFER_MIN_PACKETS:
        *value = m_nBufferMinPackets.load();
        return kParamHandled;
    case PARAM_BUFFERED_TIME:
        *value = m_nBufferedTime.load();
        return kParamHandled;
    case PARAM_ABORTED:
        *value = m_bAborted.load();
        return kParamHandled;
    case PARAM_HOST_VALUE_106:
        *value = m_nHostValue106.load();
        return kParamHandled;
    case PARAM_SEEK_BUFFER_DELAY:
        *value = m_nSeekBufferDelay.load();
        return kParamHandled;
    case PARAM_CUSTOM_DURATION:
        *value = m_nCustomDuration.load();
        return kParamHandled;
    case PARAM_VIDEO_PACKETS:
        *value = m_nVideoPacketsDelivered.load();
        return kParamHandled;
    case PARAM_AUDIO_PACKETS:
        *value = m_nAudioPacketsDelivered.load();
        return kParamHandled;
    case PARAM_SUBTITLE_PACKETS:
        *value = m_nSubtitlePacketsDelivered.load();
        return kParamHandled;
    case PARAM_LAST_VIDEO_TIME:
        *value = m_nLastVideoTime.load();
        return kParamHandled;
    case PARAM_START:
        *value = ToHostMilliseconds(m_rtStart.load());
        return kParamHandled;
    case PARAM_HOST_VALUE_114:
        *value = m_nHostValue114.load();
        return kParamHandled;
    case PARAM_HOST_VALUE_115:
        *value = m_nHostValue115.load();
        return kParamHandled;
    case PARAM_HOST_VALUE_116:
        // 116 reports the last value set for 115.
        UpdateEchoValue();
        *value = m_nHostValue116.load();
        return kParamHandled;
    case PARAM_ABORT_CALLBACK:
        *value = m_pfnAbort.load();
        return kParamHandled;
    case PARAM_ABORT_CONTEXT:
        *value = m_pAbortContext.load();
        return kParamHandled;
    case PARAM_HOST_VALUE_119:
        *value = m_nHostValue119.load();
        return kParamHandled;
    case PARAM_MEMORY_SEEK:
        // Known, but there is nothing to read back.
        return kParamHandled;
    case PARAM_MEMORY_SEEK_OFFSET: {
        // Two consecutive values: low half first.
        const REFERENCE_TIME offset = m_rtMemorySeekOffset.load();
        value[0] = LowHalf(offset);
        value[1] = HighHalf(offset);
        return kParamHandled;
    }
    case PARAM_STOP:
        *value = ToHostMilliseconds(m_rtStop.load());
        return kParamHandled;
    default:
        // 120 to 127, 130 and every id outside 101 to 131.
        return kParamNotHandled;
    }
}

STDMETHODIMP_(LONG) CBaseSplitterFilter::SetParam(DWORD id, LONG value)
{
    switch (id) {
    case PARAM_BUFFER_ENTER_COUNT:
        m_nBufferEnterCount.store(value);
        return kParamHandled;
    case PARAM_BUFFER_LEAVE_COUNT:
        m_nBufferLeaveCount.store(value);
        return kParamHandled;
    case PARAM_BUFFER_MIN_PACKETS:
        m_nBufferMinPackets.store(value);
        return kParamHandled;
    case PARAM_ABORTED:
        // Whatever the value: the host can only raise the flag.
        LogMessage(L"Set m_bAborted");
        m_bAborted.store(1);
        return kParamHandled;
    case PARAM_HOST_VALUE_106:
        m_nHostValue106.store(value);
        return kParamHandled;
    case PARAM_SEEK_BUFFER_DELAY:
        m_nSeekBufferDelay.store(value);
        return kParamHandled;
    case PARAM_CUSTOM_DURATION:
        m_nCustomDuration.store(value);
        return kParamHandled;
    case PARAM_HOST_VALUE_114:
        // Compared unsigned, so negative values are refused as well.
        if (static_cast<DWORD>(value) <= kHostValue114Max)
            m_nHostValue114.store(value);
        return kParamHandled;
    case PARAM_HOST_VALUE_115:
        m_nHostValue115.store(value);
        return kParamHandled;
    case PARAM_ABORT_CALLBACK:
        // A 32-bit value cannot hold an address of a 64-bit build: storing
        // it would have the abort notification call a truncated address.
        if (!kAddressFitsInParam)
            return kParamNotHandled;
        m_pfnAbort.store(value);
        return kParamHandled;
    case PARAM_ABORT_CONTEXT:
        m_pAbortContext.store(value);
        return kParamHandled;
    case PARAM_HOST_VALUE_119:
        m_nHostValue119.store(value);
        return kParamHandled;
    case PARAM_MEMORY_SEEK:
        return RequestMemorySeek(value);
    case PARAM_STOP:
        // Takes effect at once, without a seek.
        m_rtStop.store(FromHostMilliseconds(value));
        return kParamHandled;
    case PARAM_BUFFERED_TIME:
    case PARAM_VIDEO_PACKETS:
    case PARAM_AUDIO_PACKETS:
    case PARAM_SUBTITLE_PACKETS:
    case PARAM_LAST_VIDEO_TIME:
    case PARAM_START:
    case PARAM_HOST_VALUE_116:
    case PARAM_MEMORY_SEEK_OFFSET:
        // Read-only for the host: accepted and ignored.
        return kParamHandled;
    default:
        return kParamNotHandled;
    }
}

void CBaseSplitterFilter::UpdateEchoValue() { m_nHostValue116.store(m_nHostValue115.load()); }

// Prepares a memory seek to a host position in ms; the next seek's worker
// cycle carries it out. Positions are relative to the segment start, like
// the times of the queued packets.
LONG CBaseSplitterFilter::RequestMemorySeek(LONG value)
{
    CAutoLock lock(&m_csTrackPins);

    const REFERENCE_TIME rtStart = m_rtStart.load();
    // Wrapping: a seek may have left any 64-bit value in m_rtStart.
    const REFERENCE_TIME rtPosition = WrapSub(FromHostMilliseconds(value), rtStart);
    if (rtPosition <= 0) {
        LogMessage(L"V-Input: nValue < m_rtStart, memory seek failed");
        return kParamNotHandled;
    }

    CBaseSplitterOutputPin *videoPin = nullptr;
    for (const auto &pin : m_OutputPins) {
        if (pin->MajorType() == MEDIATYPE_Video) {
            videoPin = pin.get();
            break;
        }
    }

    if (!videoPin) {
        m_rtMemoryPosition.store(rtPosition);
        m_rtMemorySeekOffset.store(0);
        m_bMemorySeekRequested = true;
        PublishMemorySeekPending();
        return kParamHandled;
    }

    // A video queue is trimmed to a key frame, so the seek lands on the
    // first key frame after the position.
    REFERENCE_TIME rtKeyFrame = 0;
    const bool have = videoPin->HaveKeyFrameAfterPosition(rtPosition, &rtKeyFrame);
    LONG result = kParamNotHandled;
    if (have) {
        m_rtMemoryPosition.store(rtKeyFrame);
        m_rtMemorySeekOffset.store(WrapSub(rtKeyFrame, rtPosition));
        m_bMemorySeekRequested = true;
        PublishMemorySeekPending();
        result = kParamHandled;
    }
    LogMessage(L"V-Input: Do memory seek, Have = %d, nValue = %d, rtPosition = %I64i, m_rtMemoryPosition = %I64i, "
               L"m_rtStart = %I64i",
               have ? 1 : 0, static_cast<int>(value), static_cast<LONGLONG>(rtPosition),
               static_cast<LONGLONG>(m_rtMemoryPosition.load()), static_cast<LONGLONG>(rtStart));
    return result;
}

// The course of a memory seek. A request is carried out by the first seek
// after it, and only by that one: that seek's flush keeps the queues and
// the cycle it starts trims them. A stop, or a further seek before that
// cycle has trimmed, cancels it, and their flushes empty the queues as
// usual (DeliverBeginFlush). The pins keep their queues by the ticket, which
// only a flush's begin changes, so a request that comes during a flush
// cannot change what that flush does.
void CBaseSplitterFilter::PublishMemorySeekPending()
{
    const bool waiting = m_bMemorySeekRequested && !m_bFlushing.load();
    m_bMemorySeekPending.store(waiting || m_nMemorySeekCarried.load() != 0 ? 1 : 0);
}

LONG CBaseSplitterFilter::CarriedMemorySeek()
{
    CAutoLock lock(&m_csTrackPins);
    return m_nMemorySeekCarried.load();
}

void CBaseSplitterFilter::EndMemorySeek(LONG ticket)
{
    CAutoLock lock(&m_csTrackPins);
    if (ticket == 0 || ticket != m_nMemorySeekCarried.load())
        return;
    m_nMemorySeekCarried.store(0);
    PublishMemorySeekPending();
}
