// CFilterGraph's IMediaSeeking: forwarded to the seeking renderers (or to
// the first seeking filter when no renderer seeks), downstream first. Getters
// ask the first target; setters go to all and return the first failure.
#include "platform/runtime/graph/filter_graph.h"

#include <new>

namespace {
// The mask keeps the two bits that say how a position is given and drops modifiers:
// AM_SEEKING_AbsolutePositioning with AM_SEEKING_SeekToKeyFrame is 0x5, and 0x1 after masking. A
// modifier alone therefore does not count as a new position.
constexpr DWORD kPositioningFlags = AM_SEEKING_PositioningBitsMask;
}

// The graph lock covers the walk over the filters and is released on return. The smart pointers in
// the list hold references of their own, so callers can use the targets without the lock.
std::vector<CComPtr<IMediaSeeking>> CFilterGraph::SeekingTargets()
{
    std::vector<CComPtr<IMediaSeeking>> renderers;
    CComPtr<IMediaSeeking> fallback;
    CAutoLock lock(&m_csGraph);
    for (int i : DownstreamFirstOrder()) {
        CComPtr<IMediaSeeking> seeking;
        // A filter that reports success but hands back a null pointer is skipped like one without
        // the interface, so the list holds no null targets.
        if (FAILED(m_filters[i].filter->QueryInterface(IID_IMediaSeeking, seeking.ppv())) || !seeking)
            continue;
        if (IsRenderer(m_filters[i].filter))
            renderers.push_back(seeking);
        else if (!fallback)
            fallback = seeking;
    }
    // With two seeking renderers and a seeking parser the list is the two renderers; with the
    // parser alone it is the parser. The walk runs downstream first, so the fallback is the
    // seeking filter met first in that order.
    if (renderers.empty() && fallback)
        renderers.push_back(fallback);
    return renderers;
}

// An empty list must be caught before front(), which is undefined on an empty vector. Building the
// list can throw, and the catch keeps the exception from crossing the COM boundary.
template <class Call>
HRESULT CFilterGraph::ForwardFirst(Call call)
{
    try {
        std::vector<CComPtr<IMediaSeeking>> targets = SeekingTargets();
        if (targets.empty())
            return E_NOTIMPL;
        return call(targets.front().Get());
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

// A failure does not end the loop, so the later targets still get the call. Results S_OK, E_FAIL,
// E_NOTIMPL return E_FAIL; a success code other than S_OK is reported as S_OK.
template <class Call>
HRESULT CFilterGraph::ForwardAll(Call call)
{
    try {
        std::vector<CComPtr<IMediaSeeking>> targets = SeekingTargets();
        if (targets.empty())
            return E_NOTIMPL;
        HRESULT result = S_OK;
        for (const CComPtr<IMediaSeeking> &target : targets) {
            const HRESULT hr = call(target.Get());
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        return result;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetCapabilities(capabilities); });
}

STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD *capabilities)
{
    if (!capabilities)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->CheckCapabilities(capabilities); });
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID *format)
{
    if (!format)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->IsFormatSupported(format); });
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID *format)
{
    if (!format)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->QueryPreferredFormat(format); });
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID *format)
{
    if (!format)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetTimeFormat(format); });
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID *format)
{
    if (!format)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->IsUsingTimeFormat(format); });
}

// Every target gets the same format, because SetPositions later hands them all the same numbers.
STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID *format)
{
    if (!format)
        return E_POINTER;
    return ForwardAll([&](IMediaSeeking *s) { return s->SetTimeFormat(format); });
}

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG *duration)
{
    if (!duration)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetDuration(duration); });
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG *stop)
{
    if (!stop)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetStopPosition(stop); });
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG *current)
{
    if (!current)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetCurrentPosition(current); });
}

// The format pointers go on unchecked: in IMediaSeeking a null one stands for the current time
// format.
STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                             const GUID *sourceFormat)
{
    if (!target)
        return E_POINTER;
    return ForwardFirst(
        [&](IMediaSeeking *s) { return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat); });
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags)
{
    // A null pointer is accepted when its flags hold no positioning bits, so a caller can move one
    // end and leave the other out.
    if (((currentFlags & kPositioningFlags) && !current) || ((stopFlags & kPositioningFlags) && !stop))
        return E_POINTER;
    // The count restarts before the targets see the new positions. Done afterwards, it could wipe
    // out an EC_COMPLETE that a renderer had already sent for the new range.
    if ((currentFlags | stopFlags) & kPositioningFlags) {
        // The renderers report the end of the new positions afresh.
        try {
            // RestartCompletionCount takes the event lock while this one is held, so the order is
            // graph lock, then event lock. The scope ends before the forwarding below, which takes
            // the graph lock again for its own walk.
            CAutoLock lock(&m_csGraph);
            if (m_State != State_Stopped)
                RestartCompletionCount(CountRenderers());
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
    }
    return ForwardAll([&](IMediaSeeking *s) { return s->SetPositions(current, currentFlags, stop, stopFlags); });
}

// Both pointers are passed on as they come, null included, and the target decides what it accepts.
STDMETHODIMP CFilterGraph::GetPositions(LONGLONG *current, LONGLONG *stop)
{
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetPositions(current, stop); });
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetAvailable(earliest, latest); });
}

STDMETHODIMP CFilterGraph::SetRate(double rate)
{
    return ForwardAll([&](IMediaSeeking *s) { return s->SetRate(rate); });
}

STDMETHODIMP CFilterGraph::GetRate(double *rate)
{
    if (!rate)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetRate(rate); });
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG *preroll)
{
    if (!preroll)
        return E_POINTER;
    return ForwardFirst([&](IMediaSeeking *s) { return s->GetPreroll(preroll); });
}
