// CFilterGraph's events: the queue behind IMediaEventEx, IMediaEventSink's
// Notify, and the count of the renderers' EC_COMPLETE that WaitForCompletion
// waits on. All of it is guarded by the event lock alone.
#include "platform/runtime/graph/filter_graph.h"

#include <algorithm>
#include <chrono>
#include <new>

namespace {

constexpr LONG kNoNotify = 0x01;  // AM_MEDIAEVENT_NONOTIFY

// Waits on the condition until the predicate holds or the time runs out; a
// negative time (INFINITE) waits without limit.
template <class Pred>
bool WaitFor(std::condition_variable &cond, std::unique_lock<std::mutex> &lock, LONG milliseconds, Pred pred)
{
    if (milliseconds < 0) {
        cond.wait(lock, pred);
        return true;
    }
    return cond.wait_for(lock, std::chrono::milliseconds(milliseconds), pred);
}

}  // namespace

void CFilterGraph::QueueEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    if (m_nNotifyFlags & kNoNotify)
        return;
    m_events.push_back(Event{code, param1, param2});
    if (m_hEventHandle)
        SetEvent(m_hEventHandle);
    m_eventCond.notify_all();
}

void CFilterGraph::CompleteLocked(LONG code)
{
    if (!m_nCompletion)
        m_nCompletion = code;
    m_eventCond.notify_all();
}

void CFilterGraph::RestartCompletionCount(int renderers)
{
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_nRenderersLeft = renderers;
    m_CompletedSenders.clear();
    if (m_nCompletion == EC_COMPLETE)
        m_nCompletion = 0;
}

void CFilterGraph::ClearCompletion()
{
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_nRenderersLeft = 0;
        m_CompletedSenders.clear();
        m_nCompletion = 0;
        m_bRunning = false;
    }
    m_eventCond.notify_all();
}

STDMETHODIMP CFilterGraph::Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2)
{
    try {
        std::lock_guard<std::mutex> lock(m_eventLock);
        if (eventCode == EC_COMPLETE && m_bCompleteDefault) {
            // Counted per renderer (the sender in param2); one EC_COMPLETE
            // goes to the application when the last renderer has finished.
            if (param2 &&
                std::find(m_CompletedSenders.begin(), m_CompletedSenders.end(), param2) != m_CompletedSenders.end())
                return S_OK;
            if (param2)
                m_CompletedSenders.push_back(param2);
            if (m_nRenderersLeft > 0 && --m_nRenderersLeft == 0) {
                QueueEventLocked(EC_COMPLETE, S_OK, 0);
                CompleteLocked(EC_COMPLETE);
            }
            return S_OK;
        }
        QueueEventLocked(eventCode, param1, param2);
        if (eventCode == EC_ERRORABORT || eventCode == EC_USERABORT)
            CompleteLocked(eventCode);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT *event)
{
    if (!event)
        return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(m_hEventHandle);
    return m_hEventHandle ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG *eventCode, LONG_PTR *param1, LONG_PTR *param2, LONG milliseconds)
{
    if (!eventCode || !param1 || !param2)
        return E_POINTER;
    *eventCode = 0;
    *param1 = 0;
    *param2 = 0;
    std::unique_lock<std::mutex> lock(m_eventLock);
    if (!WaitFor(m_eventCond, lock, milliseconds, [this] { return !m_events.empty(); }))
        return E_ABORT;
    const Event event = m_events.front();
    m_events.pop_front();
    if (m_events.empty() && m_hEventHandle)
        ResetEvent(m_hEventHandle);
    *eventCode = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG milliseconds, LONG *eventCode)
{
    if (!eventCode)
        return E_POINTER;
    *eventCode = 0;
    std::unique_lock<std::mutex> lock(m_eventLock);
    WaitFor(m_eventCond, lock, milliseconds, [this] { return m_nCompletion != 0 || !m_bRunning; });
    if (m_nCompletion) {
        *eventCode = m_nCompletion;
        return S_OK;
    }
    return m_bRunning ? E_ABORT : VFW_E_WRONG_STATE;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG eventCode)
{
    if (eventCode != EC_COMPLETE)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_bCompleteDefault = false;
    return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG eventCode)
{
    if (eventCode != EC_COMPLETE)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_bCompleteDefault = true;
    return S_OK;
}

// Event parameters of this runtime are plain values: nothing to free.
STDMETHODIMP CFilterGraph::FreeEventParams(LONG, LONG_PTR, LONG_PTR) { return S_OK; }

// No windows here: only turning window notification off is possible.
STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND window, LONG, LONG_PTR) { return window ? E_NOTIMPL : S_OK; }

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG noNotifyFlags)
{
    if (noNotifyFlags & ~kNoNotify)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(m_eventLock);
    m_nNotifyFlags = noNotifyFlags;
    if (noNotifyFlags & kNoNotify) {
        // As in DirectShow, turning notification off empties the queue.
        m_events.clear();
        if (m_hEventHandle)
            ResetEvent(m_hEventHandle);
    }
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG *noNotifyFlags)
{
    if (!noNotifyFlags)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_eventLock);
    *noNotifyFlags = m_nNotifyFlags;
    return S_OK;
}
