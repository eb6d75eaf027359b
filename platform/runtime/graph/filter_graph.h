// CFilterGraph: the runtime's filter graph manager (CLSID_FilterGraph). It
// holds the filters by name, connects pins directly (no intelligent
// connect), changes the state of every filter downstream first, collects the
// events the filters send and folds the renderers' EC_COMPLETE into one, and
// forwards seeking to the renderers.
//
// Renderers are the filters with a connected input pin and no output pin.
// Run counts them afresh (so does a seek through the graph); when each has
// sent EC_COMPLETE once, one EC_COMPLETE is queued and WaitForCompletion
// returns it. EC_ERRORABORT and EC_USERABORT end the wait with their code
// and stay the answer until Stop. WaitForCompletion fails with
// VFW_E_WRONG_STATE while the graph is not running and nothing completed,
// and E_ABORT when the time runs out; waiting consumes nothing.
//
// Two locks: the graph lock serialises the filter list, connections and state
// changes (re-entrant, as filters call back into the graph while connecting);
// the event lock guards the event queue and the completion count only, so
// that filters' threads can notify while a state change waits for them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "platform/base/unknown.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaSeeking {
public:
    static CUnknown *CreateInstance(LPUNKNOWN outer, HRESULT *phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter *filter, LPCWSTR name) override;
    STDMETHODIMP RemoveFilter(IBaseFilter *filter) override;
    STDMETHODIMP EnumFilters(IEnumFilters **enumFilters) override;
    STDMETHODIMP FindFilterByName(LPCWSTR name, IBaseFilter **filter) override;
    STDMETHODIMP ConnectDirect(IPin *output, IPin *input, const AM_MEDIA_TYPE *mt) override;
    STDMETHODIMP Reconnect(IPin *pin) override;
    STDMETHODIMP Disconnect(IPin *pin) override;
    STDMETHODIMP SetDefaultSyncSource() override;

    // IGraphBuilder: Connect is a direct connection only.
    STDMETHODIMP Connect(IPin *output, IPin *input) override;
    STDMETHODIMP Render(IPin *output) override;
    STDMETHODIMP RenderFile(LPCWSTR file, LPCWSTR playList) override;
    STDMETHODIMP AddSourceFilter(LPCWSTR fileName, LPCWSTR filterName, IBaseFilter **filter) override;
    STDMETHODIMP SetLogFile(DWORD_PTR file) override;
    STDMETHODIMP Abort() override;
    STDMETHODIMP ShouldOperationContinue() override;

    // IDispatch (of IMediaControl and IMediaEvent): no type information.
    STDMETHODIMP GetTypeInfoCount(UINT *count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo **info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID locale, DISPID *ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS *params, VARIANT *result,
                        EXCEPINFO *exception, UINT *argError) override;

    // IMediaControl
    STDMETHODIMP Run() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP GetState(LONG milliseconds, OAFilterState *state) override;
    STDMETHODIMP RenderFile(BSTR fileName) override;
    STDMETHODIMP AddSourceFilter(BSTR fileName, IDispatch **filter) override;
    STDMETHODIMP get_FilterCollection(IDispatch **collection) override;
    STDMETHODIMP get_RegFilterCollection(IDispatch **collection) override;
    STDMETHODIMP StopWhenReady() override;

    // IMediaEvent / IMediaEventEx
    STDMETHODIMP GetEventHandle(OAEVENT *event) override;
    STDMETHODIMP GetEvent(LONG *eventCode, LONG_PTR *param1, LONG_PTR *param2, LONG milliseconds) override;
    STDMETHODIMP WaitForCompletion(LONG milliseconds, LONG *eventCode) override;
    STDMETHODIMP CancelDefaultHandling(LONG eventCode) override;
    STDMETHODIMP RestoreDefaultHandling(LONG eventCode) override;
    STDMETHODIMP FreeEventParams(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;
    STDMETHODIMP SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instanceData) override;
    STDMETHODIMP SetNotifyFlags(LONG noNotifyFlags) override;
    STDMETHODIMP GetNotifyFlags(LONG *noNotifyFlags) override;

    // IMediaEventSink
    STDMETHODIMP Notify(LONG eventCode, LONG_PTR param1, LONG_PTR param2) override;

    // IMediaSeeking: getters ask the first seeking renderer; setters go to all.
    STDMETHODIMP GetCapabilities(DWORD *capabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *capabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *format) override;
    STDMETHODIMP QueryPreferredFormat(GUID *format) override;
    STDMETHODIMP GetTimeFormat(GUID *format) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override;
    STDMETHODIMP SetTimeFormat(const GUID *format) override;
    STDMETHODIMP GetDuration(LONGLONG *duration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *stop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *current) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                   const GUID *sourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override;
    STDMETHODIMP GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    STDMETHODIMP SetRate(double rate) override;
    STDMETHODIMP GetRate(double *rate) override;
    STDMETHODIMP GetPreroll(LONGLONG *preroll) override;

    // For the filter enumerator: the filters now, and the version they belong to.
    HRESULT SnapshotFilters(std::vector<CComPtr<IBaseFilter>> *filters, DWORD *version);
    DWORD Version();

private:
    explicit CFilterGraph(LPUNKNOWN outer);
    ~CFilterGraph() override;

    struct FilterEntry {
        CComPtr<IBaseFilter> filter;
        IUnknown *identity;  // the filter's IUnknown, for comparisons only
        std::wstring name;
    };
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    IFilterGraph *GraphFace() { return static_cast<IGraphBuilder *>(this); }

    // With the graph lock held.
    int IndexOf(IUnknown *identity) const;
    int IndexOfPinFilter(IPin *pin) const;
    bool NameTaken(const std::wstring &name) const;
    std::wstring UniqueName(LPCWSTR requested, bool *renamed) const;
    std::vector<int> DownstreamFirstOrder() const;
    bool IsRenderer(IBaseFilter *filter) const;
    int CountRenderers() const;
    void DisconnectPins(IBaseFilter *filter);
    HRESULT PauseLocked();
    HRESULT StopLocked();

    // The IMediaSeeking faces of the seeking renderers (or of the first
    // seeking filter when no renderer seeks), downstream first. Takes the
    // graph lock itself.
    std::vector<CComPtr<IMediaSeeking>> SeekingTargets();
    template <class Call>
    HRESULT ForwardFirst(Call call);
    template <class Call>
    HRESULT ForwardAll(Call call);

    // With the event lock held.
    void QueueEventLocked(LONG code, LONG_PTR param1, LONG_PTR param2);
    void CompleteLocked(LONG code);
    // These two take the event lock themselves: never call them holding it.
    // Starts a new count of the renderers' EC_COMPLETE; an abort stays.
    void RestartCompletionCount(int renderers);
    // Forgets completion altogether (stopped).
    void ClearCompletion();

    CCritSec m_csGraph;
    std::vector<FilterEntry> m_filters;
    DWORD m_nVersion = 0;
    FILTER_STATE m_State = State_Stopped;

    std::mutex m_eventLock;
    std::condition_variable m_eventCond;
    std::deque<Event> m_events;
    HANDLE m_hEventHandle = nullptr;  // manual reset: signalled while events are queued
    bool m_bCompleteDefault = true;   // fold the renderers' EC_COMPLETE into one
    LONG m_nNotifyFlags = 0;
    bool m_bRunning = false;
    int m_nRenderersLeft = 0;
    std::vector<LONG_PTR> m_CompletedSenders;
    LONG m_nCompletion = 0;  // the code WaitForCompletion returns; 0 while none
};

#pragma GCC visibility pop
