// CBaseSplitterFilter: IMediaSeeking, the common seek operation every
// seeking face funnels into, IAMOpenProgress, IKeyFrameInfo and ITimePosition.
#include <algorithm>

#include "module/log_sink.h"
#include "splitter/base_splitter_filter.h"
#include "splitter/base_splitter_output_pin.h"
#include "splitter/log_argument.h"
#include "splitter/reference_time.h"

namespace {

// What the filter can do with a time position.
constexpr DWORD kSeekingCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                       AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                       AM_SEEKING_CanGetDuration;

// QueryProgress reports an opening that is always complete.
constexpr LONGLONG kOpenProgressDone = 100;

// A position changed by the positioning bits of its flags; the stop's
// incremental mode counts from the new current position.
LONGLONG ApplyPositioning(DWORD flags, LONGLONG present, LONGLONG given, LONGLONG incrementalBase)
{
    switch (flags & AM_SEEKING_PositioningBitsMask) {
    case AM_SEEKING_AbsolutePositioning:
        return given;
    case AM_SEEKING_RelativePositioning:
        // Wrapping sums: a caller's huge offsets must not be undefined behaviour.
        return WrapAdd(present, given);
    case AM_SEEKING_IncrementalPositioning:
        return WrapAdd(incrementalBase, given);
    default:
        return present;
    }
}

}  // namespace

// IMediaSeeking

STDMETHODIMP CBaseSplitterFilter::GetCapabilities(DWORD *pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    *pCapabilities = kSeekingCapabilities;
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::CheckCapabilities(DWORD *pCapabilities)
{
    if (!pCapabilities)
        return E_POINTER;
    // The request is in and out: it comes back narrowed to what is held.
    const DWORD wanted = *pCapabilities;
    const DWORD held = wanted & kSeekingCapabilities;
    *pCapabilities = held;
    if (held == 0)
        return E_FAIL;
    return held == wanted ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseSplitterFilter::IsFormatSupported(const GUID *pFormat)
{
    if (!pFormat)
        return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseSplitterFilter::QueryPreferredFormat(GUID *pFormat) { return GetTimeFormat(pFormat); }

STDMETHODIMP CBaseSplitterFilter::GetTimeFormat(GUID *pFormat)
{
    if (!pFormat)
        return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::IsUsingTimeFormat(const GUID *pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CBaseSplitterFilter::SetTimeFormat(const GUID *pFormat)
{
    return IsFormatSupported(pFormat) == S_OK ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CBaseSplitterFilter::GetDuration(LONGLONG *pDuration)
{
    if (!pDuration)
        return E_POINTER;
    *pDuration = m_rtDuration.load();
    return S_OK;
}

// The stop position reported is the duration; of the IMediaSeeking methods,
// only GetPositions reports m_rtStop.
STDMETHODIMP CBaseSplitterFilter::GetStopPosition(LONGLONG *pStop) { return GetDuration(pStop); }

STDMETHODIMP CBaseSplitterFilter::GetCurrentPosition(LONGLONG *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::ConvertTimeFormat(LONGLONG *, const GUID *, LONGLONG, const GUID *)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBaseSplitterFilter::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                               DWORD dwStopFlags)
{
    return SetPositionsInternal(this, pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

STDMETHODIMP CBaseSplitterFilter::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop)
{
    if (pCurrent)
        *pCurrent = m_rtCurrent.load();
    if (pStop)
        *pStop = m_rtStop.load();
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest)
{
    if (pEarliest)
        *pEarliest = 0;
    return GetDuration(pLatest);
}

STDMETHODIMP CBaseSplitterFilter::SetRate(double dRate)
{
    // Written so that NaN, which compares false, is refused too.
    if (!(dRate > 0.0))
        return E_INVALIDARG;
    m_dRate.store(dRate);
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetRate(double *pdRate)
{
    if (!pdRate)
        return E_POINTER;
    *pdRate = m_dRate.load();
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::GetPreroll(LONGLONG *pllPreroll)
{
    if (!pllPreroll)
        return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

// The seek. The filter lock is held throughout, the wait for the worker's
// reply included, so that seeks from several threads run one after another;
// the worker never takes this lock.
HRESULT CBaseSplitterFilter::SetPositionsInternal(void *caller, LONGLONG *pCurrent, DWORD dwCurrentFlags,
                                                  LONGLONG *pStop, DWORD dwStopFlags)
{
    const unsigned int callerText = AddressLogValue(caller);
    LogMessage(L"CBaseSplitterFilter::SetPositionsInternal called, caller=%08x", callerText);

    CAutoLock lock(this);

    const bool positionsCurrent = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != 0;
    const bool positionsStop = (dwStopFlags & AM_SEEKING_PositioningBitsMask) != 0;
    if ((!pCurrent && !pStop) || (!positionsCurrent && !positionsStop)) {
        LogMessage(L"CBaseSplitterFilter::SetPositionsInternal skip, caller=%08x", callerText);
        return S_OK;
    }

    REFERENCE_TIME rtCurrent = m_rtCurrent.load();
    REFERENCE_TIME rtStop = m_rtStop.load();
    if (pCurrent)
        rtCurrent = ApplyPositioning(dwCurrentFlags, rtCurrent, *pCurrent, rtCurrent);
    if (pStop)
        rtStop = ApplyPositioning(dwStopFlags, rtStop, *pStop, rtCurrent);

    LogMessage(L"CBaseSplitterFilter::SetPositionsInternal, caller=%08x", callerText);

    // The same seek forwarded through another face is merged into the one
    // already made; only a caller that asks again makes it seek again.
    const bool known = std::find(m_LastSeekers.begin(), m_LastSeekers.end(), caller) != m_LastSeekers.end();
    if (rtCurrent == m_rtLastStart && rtStop == m_rtLastStop && !known) {
        LogMessage(L"m_rtLastStart == rtCurrent && m_rtLastStop == rtStop && !m_LastSeekers.Find(id)");
        m_LastSeekers.push_back(caller);
        return S_OK;
    }

    m_rtLastStart = rtCurrent;
    m_rtLastStop = rtStop;
    m_LastSeekers.assign(1, caller);
    LogMessage(L"Seek Started %I64i", static_cast<LONGLONG>(rtCurrent));

    m_rtCurrent.store(rtCurrent);
    m_rtSeekStart.store(rtCurrent);
    m_rtSeekStop.store(rtStop);

    if (ThreadExists()) {
        if (CBaseSplitterOutputPin *bufferPin = m_pBufferPin.load()) {
            LogMessage(L"TrueBuffer: Reset buffer count by new seek request.");
            bufferPin->ResetBufferCount();
            if (m_nBufferEnterCount.load() > 0 && m_nBufferLeaveCount.load() > 0)
                bufferPin->PostSeekBufferRequest();
        }
        // Takes a pending memory seek on: the queues are kept for it.
        DeliverBeginFlush(FlushFor::Seek);
        Abort(FALSE);
        // The worker replies once it has taken the positions over and
        // repositioned the format; its reply is always S_OK.
        CallWorker(CMD_SEEK);
        DeliverEndFlush();
    } else {
        LogMessage(L"CBaseSplitterFilter::SetPositionsInternal, thread not exists.");
    }

    LogMessage(L"Seek Ended %I64i", static_cast<LONGLONG>(rtCurrent));
    return S_OK;
}

// IAMOpenProgress: the source is opened in full when the input connects.

STDMETHODIMP CBaseSplitterFilter::QueryProgress(LONGLONG *pllTotal, LONGLONG *pllCurrent)
{
    if (!pllTotal || !pllCurrent)
        return E_POINTER;
    *pllTotal = kOpenProgressDone;
    *pllCurrent = kOpenProgressDone;
    return S_OK;
}

STDMETHODIMP CBaseSplitterFilter::AbortOperation() { return S_OK; }

// IKeyFrameInfo: no key-frame index is kept.

STDMETHODIMP CBaseSplitterFilter::GetKeyFrameCount(UINT *) { return E_NOTIMPL; }

STDMETHODIMP CBaseSplitterFilter::GetKeyFrames(const GUID *, REFERENCE_TIME *, UINT *) { return E_NOTIMPL; }

// ITimePosition: nothing calls these; both answer 0.

STDMETHODIMP_(LONG) CBaseSplitterFilter::ResetTimePosition() { return 0; }

STDMETHODIMP_(LONG) CBaseSplitterFilter::SetTimePosition(REFERENCE_TIME, DWORD) { return 0; }
