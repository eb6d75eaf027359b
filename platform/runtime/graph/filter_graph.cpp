/*
 * Keeps the list of filters, connects their pins and drives their state changes under the graph
 * lock. AddFilter and RemoveFilter raise m_nVersion when they change the list, which is how
 * enumerators notice. No connections are stored: each state change asks the pins for their peers,
 * and DownstreamFirstOrder turns the answers into list indices that Run, PauseLocked and
 * StopLocked follow. Helpers may throw std::bad_alloc, which the public methods that use them turn
 * into E_OUTOFMEMORY so that no exception crosses a COM call.
 */
#include "platform/runtime/graph/filter_graph.h"

#include <algorithm>
#include <new>

#include "platform/runtime/graph/enum_filters.h"

namespace {

constexpr WCHAR kDefaultFilterName[] = L"Filter";
// MAX_FILTER_NAME counts the terminating null, so a name has one character less.
constexpr size_t kMaxNameLength = MAX_FILTER_NAME - 1;
// The largest number that fits four digits; a longer one would outgrow kSuffixLength and could
// push a name past kMaxNameLength.
constexpr int kMaxNameSuffix = 9999;
constexpr size_t kSuffixLength = 5;  // " 0001"

// The filter's pins, each with a reference. Collected first so that callers
// may change connections (and with them a filter's pin set) afterwards.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter *filter)
{
    std::vector<CComPtr<IPin>> pins;
    CComPtr<IEnumPins> pinEnum;
    if (FAILED(filter->EnumPins(&pinEnum)) || !pinEnum)
        return pins;
    for (;;) {
        IPin *pin = nullptr;
        ULONG fetched = 0;
        // Anything but one delivered pin ends the list, an error included; the pins gathered so
        // far are returned.
        if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1 || !pin)
            break;
        CComPtr<IPin> held;
        // Attach takes over the reference that Next handed out, without adding another.
        held.Attach(pin);
        pins.push_back(std::move(held));
    }
    return pins;
}

bool DirectionOf(IPin *pin, PIN_DIRECTION *dir) { return SUCCEEDED(pin->QueryDirection(dir)); }

CComPtr<IPin> PeerOf(IPin *pin)
{
    CComPtr<IPin> peer;
    // An unconnected pin answers with a failure code, which becomes null here so that callers need
    // only test the pointer.
    if (pin->ConnectedTo(&peer) != S_OK)
        peer.Release();
    return peer;
}

// The pin's filter's IUnknown, or null. The returned pointer is only compared.
IUnknown *FilterIdentityOfPin(IPin *pin)
{
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)) || !info.pFilter)
        return nullptr;
    // COM gives one IUnknown pointer per object whichever interface is asked, so two interface
    // pointers to the same filter compare equal through it. Its reference is dropped at once, so
    // the result must not be dereferenced.
    IUnknown *identity = nullptr;
    if (SUCCEEDED(info.pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity))))
        identity->Release();
    // QueryPinInfo returned pFilter with a reference, which is the caller's to release.
    info.pFilter->Release();
    return identity;
}

std::wstring FourDigits(int n)
{
    std::wstring text = std::to_wstring(n);
    while (text.size() < 4)
        text.insert(text.begin(), L'0');
    return text;
}

}  // namespace

CUnknown *CFilterGraph::CreateInstance(LPUNKNOWN outer, HRESULT *phr)
{
    auto *graph = new (std::nothrow) CFilterGraph(outer);
    if (!graph && phr)
        *phr = E_OUTOFMEMORY;
    return graph;
}

CFilterGraph::CFilterGraph(LPUNKNOWN outer) : CUnknown(L"CFilterGraph", outer)
{
    m_hEventHandle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CFilterGraph::~CFilterGraph()
{
    // Declared outside the lock's scope so that the last references to filters, and any
    // destructors they trigger, go after the graph lock is released.
    std::vector<FilterEntry> filters;
    {
        CAutoLock lock(&m_csGraph);
        try {
            StopLocked();
            // Connections hold references both ways between filters: break
            // them before the graph lets the filters go.
            for (FilterEntry &entry : m_filters)
                DisconnectPins(entry.filter);
        } catch (const std::bad_alloc &) {
            // Out of memory: the filters still leave the graph below.
        }
        // By DirectShow convention a filter keeps its graph pointer without a reference, so each
        // one must be told to forget it before the graph is gone.
        for (FilterEntry &entry : m_filters)
            entry.filter->JoinFilterGraph(nullptr, nullptr);
        filters.swap(m_filters);
    }
    // The filters go while the event handle is still open.
    filters.clear();
    if (m_hEventHandle)
        CloseHandle(m_hEventHandle);
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IFilterGraph || riid == IID_IGraphBuilder)
        return GetInterface(static_cast<IGraphBuilder *>(this), ppv);
    // IMediaControl and IMediaEventEx both derive from IDispatch, so one has to stand for it; a
    // query for IDispatch gets the IMediaControl side.
    if (riid == IID_IMediaControl || riid == IID_IDispatch)
        return GetInterface(static_cast<IMediaControl *>(this), ppv);
    if (riid == IID_IMediaEvent || riid == IID_IMediaEventEx)
        return GetInterface(static_cast<IMediaEventEx *>(this), ppv);
    if (riid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink *>(this), ppv);
    if (riid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- filter set -------------------------------------------------------------

int CFilterGraph::IndexOf(IUnknown *identity) const
{
    // A pin that cannot name its filter yields a null identity, which must match no entry.
    if (!identity)
        return -1;
    for (size_t i = 0; i < m_filters.size(); ++i)
        if (m_filters[i].identity == identity)
            return static_cast<int>(i);
    return -1;
}

int CFilterGraph::IndexOfPinFilter(IPin *pin) const { return IndexOf(FilterIdentityOfPin(pin)); }

bool CFilterGraph::NameTaken(const std::wstring &name) const
{
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const FilterEntry &e) { return e.name == name; });
}

std::wstring CFilterGraph::UniqueName(LPCWSTR requested, bool *renamed) const
{
    // A null or empty name becomes the default, so an unnamed filter still takes part in the
    // uniqueness check.
    std::wstring base = (requested && *requested) ? requested : kDefaultFilterName;
    if (base.size() > kMaxNameLength)
        base.resize(kMaxNameLength);
    *renamed = false;
    if (!NameTaken(base))
        return base;
    // The stem is cut so that the suffix still fits. With MAX_FILTER_NAME at 128, a taken
    // 127-character name keeps 122 characters and gains 5, giving 127 again. A short one is not
    // cut: when "Filter" is taken the first try is "Filter 0001", then "Filter 0002".
    std::wstring stem = base.substr(0, std::min(base.size(), kMaxNameLength - kSuffixLength));
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        std::wstring candidate = stem + L" " + FourDigits(n);
        if (!NameTaken(candidate)) {
            *renamed = true;
            return candidate;
        }
    }
    // Every suffix is taken. An empty string cannot be a real result, so AddFilter reads it as
    // failure.
    return std::wstring();
}

STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter *filter, LPCWSTR name)
{
    if (!filter)
        return E_POINTER;
    try {
        CAutoLock lock(&m_csGraph);
        IUnknown *identity = nullptr;
        HRESULT hr = filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity));
        if (FAILED(hr))
            return hr;
        // Only the pointer's value is needed from here on; the list entry holds its own reference
        // through IBaseFilter.
        identity->Release();
        // A filter belongs to a graph once.
        if (IndexOf(identity) >= 0)
            return E_INVALIDARG;
        bool renamed = false;
        std::wstring unique = UniqueName(name, &renamed);
        if (unique.empty())
            return VFW_E_DUPLICATE_NAME;
        // Room is made before the filter joins, so the push_back below needs no allocation.
        // Otherwise running out of memory there could leave a filter that has joined the graph but
        // is not listed.
        m_filters.reserve(m_filters.size() + 1);
        hr = filter->JoinFilterGraph(GraphFace(), unique.c_str());
        if (FAILED(hr))
            return hr;
        m_filters.push_back(FilterEntry{CComPtr<IBaseFilter>(filter), identity, std::move(unique)});
        ++m_nVersion;
        // VFW_S_DUPLICATE_NAME is a success code: the filter is in the graph, under a name other
        // than the one asked for.
        return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

void CFilterGraph::DisconnectPins(IBaseFilter *filter)
{
    for (const CComPtr<IPin> &pin : PinsOf(filter)) {
        // Disconnect undoes only the end it is called on, so the peer is told as well. The peer is
        // looked up first, because the pin no longer knows it afterwards.
        if (CComPtr<IPin> peer = PeerOf(pin))
            peer->Disconnect();
        pin->Disconnect();
    }
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter *filter)
{
    if (!filter)
        return E_POINTER;
    // Outlives the lock below, so that if this turns out to be the last reference the filter is
    // destroyed without the graph lock held.
    CComPtr<IBaseFilter> removed;
    {
        CAutoLock lock(&m_csGraph);
        IUnknown *identity = nullptr;
        if (FAILED(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&identity))))
            return VFW_E_NOT_FOUND;
        identity->Release();
        const int index = IndexOf(identity);
        if (index < 0)
            return VFW_E_NOT_FOUND;
        removed = m_filters[index].filter;
        // A filter leaves the graph stopped and unconnected.
        if (m_State != State_Stopped)
            removed->Stop();
        try {
            DisconnectPins(removed);
        } catch (const std::bad_alloc &) {
            // The filter is still listed and joined at this point, so the removal can be tried
            // again.
            return E_OUTOFMEMORY;
        }
        removed->JoinFilterGraph(nullptr, nullptr);
        m_filters.erase(m_filters.begin() + index);
        ++m_nVersion;
    }
    return S_OK;
}

HRESULT CFilterGraph::SnapshotFilters(std::vector<CComPtr<IBaseFilter>> *filters, DWORD *version)
{
    try {
        CAutoLock lock(&m_csGraph);
        // Built aside and swapped in at the end, so a failed copy leaves the caller's list and
        // version as they were. List and version are read under one lock and therefore belong
        // together.
        std::vector<CComPtr<IBaseFilter>> copy;
        copy.reserve(m_filters.size());
        for (const FilterEntry &entry : m_filters)
            copy.push_back(entry.filter);
        filters->swap(copy);
        *version = m_nVersion;
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

DWORD CFilterGraph::Version()
{
    CAutoLock lock(&m_csGraph);
    return m_nVersion;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters **enumFilters)
{
    if (!enumFilters)
        return E_POINTER;
    *enumFilters = nullptr;
    auto *e = new (std::nothrow) CEnumFilters(this, GraphFace());
    if (!e)
        return E_OUTOFMEMORY;
    // This reference becomes the caller's. Taking it before Load also lets the failure path
    // destroy the enumerator with a plain release.
    e->NonDelegatingAddRef();
    const HRESULT hr = e->Load();
    if (FAILED(hr)) {
        e->NonDelegatingRelease();
        return hr;
    }
    *enumFilters = e;
    return S_OK;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR name, IBaseFilter **filter)
{
    if (!filter)
        return E_POINTER;
    *filter = nullptr;
    if (!name)
        return E_POINTER;
    CAutoLock lock(&m_csGraph);
    for (const FilterEntry &entry : m_filters) {
        // An exact, case-sensitive match against the name the filter was given on joining, which
        // may carry a suffix the caller did not ask for.
        if (entry.name == name) {
            *filter = entry.filter.Get();
            (*filter)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// ---- connections ------------------------------------------------------------

STDMETHODIMP CFilterGraph::ConnectDirect(IPin *output, IPin *input, const AM_MEDIA_TYPE *mt)
{
    if (!output || !input)
        return E_POINTER;
    CAutoLock lock(&m_csGraph);
    // Both pins must belong to listed filters; a pin whose filter cannot be identified counts as
    // outside the graph.
    if (IndexOfPinFilter(output) < 0 || IndexOfPinFilter(input) < 0)
        return VFW_E_NOT_IN_GRAPH;
    PIN_DIRECTION outDir, inDir;
    if (!DirectionOf(output, &outDir) || !DirectionOf(input, &inDir))
        return E_FAIL;
    if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    // The output pin leads the negotiation with the input pin. A null mt, as Connect passes,
    // leaves the media type for the two pins to settle.
    return output->Connect(input, mt);
}

STDMETHODIMP CFilterGraph::Reconnect(IPin *) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::Disconnect(IPin *pin)
{
    if (!pin)
        return E_POINTER;
    CAutoLock lock(&m_csGraph);
    // Breaks this end only, unlike DisconnectPins; the caller disconnects the other pin with a
    // second call.
    return pin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() { return S_OK; }

STDMETHODIMP CFilterGraph::Connect(IPin *output, IPin *input) { return ConnectDirect(output, input, nullptr); }

STDMETHODIMP CFilterGraph::Render(IPin *) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR, LPCWSTR) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter **filter)
{
    if (filter)
        *filter = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::SetLogFile(DWORD_PTR) { return S_OK; }

STDMETHODIMP CFilterGraph::Abort() { return S_OK; }

STDMETHODIMP CFilterGraph::ShouldOperationContinue() { return S_OK; }

// ---- IDispatch ----------------------------------------------------------------

STDMETHODIMP CFilterGraph::GetTypeInfoCount(UINT *count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP CFilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo **info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *)
{
    return E_NOTIMPL;
}

// ---- state ------------------------------------------------------------------

// Filters ordered so that every filter comes before the filters upstream of
// it: renderers first, sources last, as state changes travel.
std::vector<int> CFilterGraph::DownstreamFirstOrder() const
{
    const size_t count = m_filters.size();
    // downstream[i] holds the list indices of the filters that filter i feeds.
    std::vector<std::vector<int>> downstream(count);
    for (size_t i = 0; i < count; ++i) {
        for (const CComPtr<IPin> &pin : PinsOf(m_filters[i].filter)) {
            PIN_DIRECTION dir;
            if (!DirectionOf(pin, &dir) || dir != PINDIR_OUTPUT)
                continue;
            if (CComPtr<IPin> peer = PeerOf(pin)) {
                const int j = IndexOfPinFilter(peer);
                // Peers outside the graph have no index, and a filter feeding itself needs no
                // order, so both are left out.
                if (j >= 0 && static_cast<size_t>(j) != i)
                    downstream[i].push_back(j);
            }
        }
    }
    std::vector<int> order;
    order.reserve(count);
    std::vector<char> visited(count, 0);
    // Post-order over the downstream links, iteratively; a cycle is cut at
    // the filter met twice.
    for (size_t root = 0; root < count; ++root) {
        if (visited[root])
            continue;
        // Each stack entry is a filter and the position of the next downstream link to follow from
        // it.
        std::vector<std::pair<int, size_t>> stack{{static_cast<int>(root), 0}};
        visited[root] = 1;
        while (!stack.empty()) {
            // These refer into the stack, and the push_back below may move its storage, so neither
            // is used after it; next is advanced before that.
            auto &[node, next] = stack.back();
            if (next < downstream[node].size()) {
                const int child = downstream[node][next++];
                if (!visited[child]) {
                    // Marked when pushed, not when finished, so a filter reached along two paths
                    // or round a cycle is stacked once.
                    visited[child] = 1;
                    stack.push_back({child, 0});
                }
            } else {
                // Everything this filter feeds is already in the order. For source 0, decoder 1
                // and renderer 2 in a chain, root 0 stacks 1 and then 2, and they finish as 2, 1,
                // 0; roots 1 and 2 are then skipped.
                order.push_back(node);
                stack.pop_back();
            }
        }
    }
    return order;
}

// A renderer: a filter with a connected input pin and no output pins.
bool CFilterGraph::IsRenderer(IBaseFilter *filter) const
{
    bool connectedInput = false;
    for (const CComPtr<IPin> &pin : PinsOf(filter)) {
        PIN_DIRECTION dir;
        if (!DirectionOf(pin, &dir))
            continue;
        // An output pin rules the filter out even when it is unconnected.
        if (dir == PINDIR_OUTPUT)
            return false;
        if (PeerOf(pin))
            connectedInput = true;
    }
    // A filter with no connected input receives no stream whose end it could report, so counting
    // it would leave the completion count waiting on it.
    return connectedInput;
}

int CFilterGraph::CountRenderers() const
{
    int renderers = 0;
    for (const FilterEntry &entry : m_filters)
        if (IsRenderer(entry.filter))
            ++renderers;
    return renderers;
}

HRESULT CFilterGraph::PauseLocked()
{
    HRESULT result = S_OK;
    for (int i : DownstreamFirstOrder()) {
        const HRESULT hr = m_filters[i].filter->Pause();
        if (FAILED(hr)) {
            // A failure part way leaves some filters paused, so all are stopped again. The pause's
            // own error is returned, not the result of stopping.
            StopLocked();
            return hr;
        }
        // A success code such as S_FALSE, for a filter still on its way to paused, is passed up; a
        // later S_OK does not hide it.
        if (hr != S_OK)
            result = hr;
    }
    m_State = State_Paused;
    {
        std::lock_guard<std::mutex> lock(m_eventLock);
        m_bRunning = false;
    }
    // Wakes waiting threads so that they see the graph is no longer running.
    m_eventCond.notify_all();
    return result;
}

HRESULT CFilterGraph::StopLocked()
{
    HRESULT result = S_OK;
    // Stopping downstream first lets a renderer release a sample delivery it is blocking before
    // the filter upstream has to end the thread making that delivery.
    for (int i : DownstreamFirstOrder()) {
        const HRESULT hr = m_filters[i].filter->Stop();
        // One filter's failure does not spare the others: all are asked to stop, and the first
        // error is the one returned.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    m_State = State_Stopped;
    ClearCompletion();
    return result;
}

STDMETHODIMP CFilterGraph::Run()
{
    try {
        CAutoLock lock(&m_csGraph);
        // Returning before the count restarts keeps the completions already collected when Run is
        // called on a running graph.
        if (m_State == State_Running)
            return S_OK;
        // A new count before any filter changes state: a renderer at the end
        // of the stream reports it again when it is run, and an abort sent
        // while the filters start stays reported.
        RestartCompletionCount(CountRenderers());
        HRESULT result = S_OK;
        // Filters go from stopped to running by way of paused, so that step comes first; a paused
        // graph goes straight on.
        if (m_State == State_Stopped) {
            result = PauseLocked();
            if (FAILED(result))
                return result;
        }
        {
            std::lock_guard<std::mutex> lock(m_eventLock);
            // Set after PauseLocked, which clears it, and before the filters run, since they may
            // send events from their own threads as soon as they start.
            m_bRunning = true;
        }
        m_eventCond.notify_all();
        // Without a reference clock stream time starts at 0.
        for (int i : DownstreamFirstOrder()) {
            const HRESULT hr = m_filters[i].filter->Run(0);
            if (FAILED(hr)) {
                StopLocked();
                return hr;
            }
            // result may already hold a code from the pause, such as S_FALSE; it stays unless a
            // filter's Run gives another success code.
            if (hr != S_OK)
                result = hr;
        }
        m_State = State_Running;
        return result;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterGraph::Pause()
{
    try {
        CAutoLock lock(&m_csGraph);
        return PauseLocked();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterGraph::Stop()
{
    try {
        CAutoLock lock(&m_csGraph);
        return StopLocked();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CFilterGraph::GetState(LONG milliseconds, OAFilterState *state)
{
    if (!state)
        return E_POINTER;
    CAutoLock lock(&m_csGraph);
    *state = m_State;
    HRESULT result = S_OK;
    for (const FilterEntry &entry : m_filters) {
        FILTER_STATE filterState;
        // The time limit applies to each filter in turn, so three slow filters given 1000 ms can
        // take 3000 ms, with the graph lock held throughout. A limit of -1 becomes INFINITE in the
        // cast.
        const HRESULT hr = entry.filter->GetState(static_cast<DWORD>(milliseconds), &filterState);
        if (FAILED(hr))
            return hr;
        // One filter still changing state makes the whole graph intermediate; the state already
        // stored is then the one it is heading for.
        if (hr == VFW_S_STATE_INTERMEDIATE)
            result = hr;
    }
    return result;
}

STDMETHODIMP CFilterGraph::RenderFile(BSTR) { return E_NOTIMPL; }

STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR, IDispatch **filter)
{
    if (filter)
        *filter = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_FilterCollection(IDispatch **collection)
{
    if (collection)
        *collection = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::get_RegFilterCollection(IDispatch **collection)
{
    if (collection)
        *collection = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::StopWhenReady()
{
    try {
        CAutoLock lock(&m_csGraph);
        // One lock covers both steps, so no other state change can come between the pause and the
        // stop. If the pause fails, PauseLocked has already stopped the filters.
        const HRESULT hr = PauseLocked();
        if (FAILED(hr))
            return hr;
        return StopLocked();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}
