// CFilterGraph, the runtime's graph manager, through its faces: IFilterGraph
// and IGraphBuilder (filters by name, enumeration, direct connections),
// IMediaControl (state changes downstream first), IMediaEventEx and
// IMediaEventSink (the event queue, the renderers' completion, aborts) and
// IMediaSeeking (forwarded to the renderers).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/base_filter.h"
#include "platform/base/base_pin.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "tessaline/platform/runtime_classes.h"
#include "tests/fixtures/ref_count.h"

namespace {

// {B8F0C1A2-3D4E-4F50-8A61-72839405A6B7}
const CLSID kFakeClsid = {0xb8f0c1a2, 0x3d4e, 0x4f50, {0x8a, 0x61, 0x72, 0x83, 0x94, 0x05, 0xa6, 0xb7}};
// Used as the timeout wherever a wait should end through an event or a state check, so a lost
// wake-up fails the test after 30 seconds instead of blocking it for good.
constexpr LONG kHangGuardMs = 30000;

// The calls fake filters saw, in the order they came, from any thread.
class CallLog {
public:
    // Filters may call this from threads other than the test's, so the append is made under the
    // lock.
    void Add(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }
    // Hands over the calls logged since the previous Take and leaves the log empty. Tests also
    // call it without using the result, to drop setup calls before the step they check.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> calls;
        // Swapping under the lock empties the log in the same step as it is read, so a call added
        // by another thread lands either in this result or in the next one.
        calls.swap(m_calls);
        return calls;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// A pin that can be connected but carries no data. It shares its filter's lock and leaves the
// connection protocol to CBasePin, supplying the type check and the one type it offers.
class FakePin final : public CBasePin {
public:
    FakePin(CBaseFilter *filter, CCritSec *lock, LPCWSTR name, PIN_DIRECTION dir)
        : CBasePin(L"FakePin", filter, lock, nullptr, name, dir)
    {
    }
    HRESULT CheckMediaType(const CMediaType *pmt) override
    {
        // The major type alone decides. A stream type with a PCM subtype is therefore accepted,
        // while MEDIATYPE_Audio is refused whatever its other fields hold.
        return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType *pmt) override
    {
        // Position 0 is the single type on offer. Past it the answer is VFW_S_NO_MORE_ITEMS, which
        // is a success code, so a caller walking the list has to compare with S_OK rather than use
        // SUCCEEDED.
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        pmt->InitMediaType();
        pmt->SetType(&MEDIATYPE_Stream);
        pmt->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    // No samples are ever held here, so flushing has nothing to discard.
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
};

// A filter with some input and output pins that logs its state changes as
// "name:Stop", "name:Pause" and "name:Run", and may answer IMediaSeeking.
class FakeFilter final : public CBaseFilter, public IMediaSeeking {
public:
    // The base class receives the address of m_csFilter before that member is constructed, because
    // bases are initialised first. The pins are made in the body, when the lock and the other
    // members already exist.
    FakeFilter(const std::string &name, int inputs, int outputs, CallLog *log, bool seeking = false)
        : CBaseFilter(L"FakeFilter", nullptr, &m_csFilter, kFakeClsid), m_name(name), m_pLog(log), m_bSeeking(seeking)
    {
        // Inputs go in before outputs, which fixes the numbering used by GetPin. A filter with 1
        // input and 2 outputs has its input at 0 and its outputs at 1 and 2.
        for (int i = 0; i < inputs; ++i)
            m_pins.emplace_back(new FakePin(this, &m_csFilter, L"In", PINDIR_INPUT));
        for (int i = 0; i < outputs; ++i)
            m_pins.emplace_back(new FakePin(this, &m_csFilter, L"Out", PINDIR_OUTPUT));
    }

    // CBaseFilter and IMediaSeeking both bring in IUnknown's methods. The macro supplies one
    // implementation for both, so the two faces share a single reference count and identity.
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override
    {
        // The class derives from IMediaSeeking in any case, but admits to it only when built with
        // seeking set. Otherwise the request goes on to the base class like any other, and the
        // graph sees a filter that cannot seek. A null ppv is also left to the base class.
        if (ppv && riid == IID_IMediaSeeking && m_bSeeking)
            return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    // The cast picks the IBaseFilter pointer, the one the graph hands back, so tests can compare
    // addresses directly.
    IBaseFilter *Face() { return static_cast<IBaseFilter *>(this); }
    // The index counts pins of one direction, unlike GetPin's. For a filter with 1 input and 2
    // outputs, Out(1) is the same pin as GetPin(2).
    IPin *In(int i = 0) { return Pin(PINDIR_INPUT, i); }
    IPin *Out(int i = 0) { return Pin(PINDIR_OUTPUT, i); }

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    // The pin stays owned by the filter and no reference is added for the caller.
    CBasePin *GetPin(int n) override
    {
        return n >= 0 && n < GetPinCount() ? m_pins[static_cast<size_t>(n)].get() : nullptr;
    }

    STDMETHODIMP Stop() override
    {
        // Logged before the base class acts, so the log shows the order in which the graph made
        // its calls.
        m_pLog->Add(m_name + ":Stop");
        return CBaseFilter::Stop();
    }
    STDMETHODIMP Pause() override
    {
        m_pLog->Add(m_name + ":Pause");
        // A failure set by the test is returned after logging but before the base class is called,
        // so the attempt is visible in the log while the filter's own state does not change.
        if (FAILED(pauseResult))
            return pauseResult;
        return CBaseFilter::Pause();
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override
    {
        m_pLog->Add(m_name + ":Run");
        return CBaseFilter::Run(start);
    }

    // IMediaSeeking: positions and rate recorded, the duration given.
    STDMETHODIMP GetCapabilities(DWORD *caps) override
    {
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    STDMETHODIMP CheckCapabilities(DWORD *) override { return E_NOTIMPL; }
    STDMETHODIMP IsFormatSupported(const GUID *format) override
    {
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP QueryPreferredFormat(GUID *format) override
    {
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP GetTimeFormat(GUID *format) override
    {
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    STDMETHODIMP IsUsingTimeFormat(const GUID *format) override
    {
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    STDMETHODIMP SetTimeFormat(const GUID *) override { return E_NOTIMPL; }
    // The parameter hides the member of the same name, hence the explicit this.
    STDMETHODIMP GetDuration(LONGLONG *duration) override
    {
        *duration = this->duration;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP ConvertTimeFormat(LONGLONG *, const GUID *, LONGLONG, const GUID *) override { return E_NOTIMPL; }
    STDMETHODIMP SetPositions(LONGLONG *current, DWORD, LONGLONG *, DWORD) override
    {
        // A null position is logged as -1. The entry is written before the result is returned, so
        // a filter set to fail still shows that it was asked; position 42 on "second" gives
        // "second:SetPositions 42".
        m_pLog->Add(m_name + ":SetPositions " + std::to_string(current ? *current : -1));
        return setPositionsResult;
    }
    // Either pointer may be null when the caller wants just the other value.
    STDMETHODIMP GetPositions(LONGLONG *current, LONGLONG *stop) override
    {
        if (current)
            *current = 0;
        if (stop)
            *stop = duration;
        return S_OK;
    }
    STDMETHODIMP GetAvailable(LONGLONG *, LONGLONG *) override { return E_NOTIMPL; }
    STDMETHODIMP SetRate(double rate) override
    {
        // std::to_string prints six decimals, so a rate of 1.0 is logged as "name:SetRate
        // 1.000000".
        m_pLog->Add(m_name + ":SetRate " + std::to_string(rate));
        return S_OK;
    }
    STDMETHODIMP GetRate(double *rate) override
    {
        *rate = 1.0;
        return S_OK;
    }
    STDMETHODIMP GetPreroll(LONGLONG *) override { return E_NOTIMPL; }

    // Set directly by tests to make one filter fail or to give it a recognisable duration. With
    // the defaults the filter succeeds.
    HRESULT pauseResult = S_OK;
    HRESULT setPositionsResult = S_OK;
    LONGLONG duration = 0;

private:
    IPin *Pin(PIN_DIRECTION dir, int index)
    {
        // The index drops only on a pin of the wanted direction, because && skips the decrement
        // otherwise. Asking for output 1 of a filter with 1 input and 2 outputs skips the input,
        // sees index 1 at the first output, then 0 at the second and returns that one. An index
        // that is negative or too large ends in null.
        for (auto &pin : m_pins)
            if (pin->Direction() == dir && index-- == 0)
                return pin.get();
        return nullptr;
    }

    // Declared ahead of m_pins, so it is constructed before the pins that keep its address and
    // destroyed after them.
    CCritSec m_csFilter;
    std::string m_name;
    // Not owned. The log has to outlive the filter, since even a late Stop from the graph writes
    // to it.
    CallLog *m_pLog;
    bool m_bSeeking;
    std::vector<std::unique_ptr<FakePin>> m_pins;
};

// A new fake filter held by the returned reference.
CComPtr<FakeFilter> MakeFilter(const std::string &name, int inputs, int outputs, CallLog *log, bool seeking = false)
{
    return CComPtr<FakeFilter>(new FakeFilter(name, inputs, outputs, log, seeking));
}

// Returns the name the graph gave the filter, which can differ from the one asked for. The "?"
// makes a failed query stand out in a comparison.
std::wstring NameInGraph(IBaseFilter *filter)
{
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info)))
        return L"?";
    // QueryFilterInfo hands out the graph pointer with a reference. Without this release the
    // helper would keep the graph alive and upset the tests that count references or destroy the
    // graph.
    if (info.pGraph)
        info.pGraph->Release();
    return info.achName;
}

// The reference is given back before returning, so the result serves for comparing addresses and
// must not be called through. Null means either that the filter is in no graph or that the query
// failed.
IFilterGraph *GraphOf(IBaseFilter *filter)
{
    FILTER_INFO info = {};
    if (FAILED(filter->QueryFilterInfo(&info)))
        return nullptr;
    if (info.pGraph)
        info.pGraph->Release();
    return info.pGraph;
}

// A call that was not logged yields calls.size(). An index below the size therefore proves the
// call was made, and a missing call compares as later than any logged one.
size_t IndexOf(const std::vector<std::string> &calls, const std::string &call)
{
    return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// Creates a new graph for each test and holds it through five interfaces, so the graph lives until
// the last of them is released. The filters write to the shared log, which is how tests observe
// what the graph asked of them.
class FilterGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so tests can use the five
        // pointers without checking them.
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.ppv()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, control.ppv()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventEx, events.ppv()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaEventSink, sink.ppv()));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaSeeking, seeking.ppv()));
    }
    void TearDown() override
    {
        // The pointer is null when SetUp failed early or the test released it itself. Otherwise
        // the graph is stopped while the log and the filters still exist.
        if (control)
            control->Stop();
    }

    // Three filters in a chain, source -> middle -> renderer, added in an
    // order that is neither upstream nor downstream first.
    void BuildChain()
    {
        // In this chain the renderer alone answers IMediaSeeking, so forwarded seeks can reach no
        // other filter.
        source = MakeFilter("source", 0, 1, &log);
        middle = MakeFilter("middle", 1, 1, &log);
        renderer = MakeFilter("renderer", 1, 0, &log, true);
        // An ASSERT inside a helper returns from the helper but not from the test. Callers wrap
        // BuildChain in ASSERT_NO_FATAL_FAILURE so that they do not go on with half a chain.
        ASSERT_EQ(S_OK, graph->AddFilter(middle->Face(), L"middle"));
        ASSERT_EQ(S_OK, graph->AddFilter(source->Face(), L"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(renderer->Face(), L"renderer"));
        ASSERT_EQ(S_OK, graph->ConnectDirect(source->Out(), middle->In(), nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(middle->Out(), renderer->In(), nullptr));
        // Drops whatever adding and connecting logged, so a test's first Take holds its own calls.
        log.Take();
    }

    // Sends straight to the graph's sink, with the parameters as given. Tests about a particular
    // sender use the filter's NotifyEvent instead.
    void Notify(LONG code, LONG_PTR p1, LONG_PTR p2) { ASSERT_EQ(S_OK, sink->Notify(code, p1, p2)); }
    // The form in which a filter appears as an event parameter: its IBaseFilter pointer, not the
    // address of the FakeFilter object.
    LONG_PTR Sender(FakeFilter *f) { return reinterpret_cast<LONG_PTR>(f->Face()); }

    // Declared first and so destroyed last. The filters and the graph below may still log a Stop
    // while they are being released.
    CallLog log;
    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    CComPtr<IMediaEventEx> events;
    CComPtr<IMediaEventSink> sink;
    CComPtr<IMediaSeeking> seeking;
    CComPtr<FakeFilter> source, middle, renderer;
};

// ---- COM identity -----------------------------------------------------------

TEST_F(FilterGraphTest, AnswersItsFacesWithOneIdentity)
{
    // COM identity rule: asking any interface of an object for IUnknown has to give the same
    // pointer. The loop goes from the graph to each face and from there back to IUnknown, and
    // compares the end with this one.
    CComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IUnknown, identity.ppv()));
    const IID faces[] = {IID_IFilterGraph,  IID_IGraphBuilder,   IID_IMediaControl, IID_IDispatch, IID_IMediaEvent,
                         IID_IMediaEventEx, IID_IMediaEventSink, IID_IMediaSeeking, IID_IUnknown};
    for (const IID &iid : faces) {
        CComPtr<IUnknown> face;
        ASSERT_EQ(S_OK, graph->QueryInterface(iid, face.ppv()));
        CComPtr<IUnknown> back;
        ASSERT_EQ(S_OK, face->QueryInterface(IID_IUnknown, back.ppv()));
        EXPECT_EQ(identity.Get(), back.Get());
    }
    // Starts as a non-null value, so the check for null proves that a refused request clears the
    // output.
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, graph->QueryInterface(IID_IBaseFilter, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(E_POINTER, graph->QueryInterface(IID_IFilterGraph, nullptr));
}

TEST(FilterGraphCreation, StartsWithOneReferenceAndGoesAwayAtTheLast)
{
    IGraphBuilder *graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void **>(&graph)));
    // AddRef returns the new count, so 2 here shows that creation left exactly one reference. The
    // two releases then give 1 and 0, and after the second the pointer is dead.
    EXPECT_EQ(2u, graph->AddRef());
    EXPECT_EQ(1u, graph->Release());
    EXPECT_EQ(0u, graph->Release());
}

// ---- IFilterGraph: filters --------------------------------------------------

TEST_F(FilterGraphTest, AddFilterJoinsTheFilterUnderItsNameAndHoldsIt)
{
    auto f = MakeFilter("f", 0, 0, &log);
    // Counts are compared with this baseline, so the test depends on the change the graph makes
    // and not on how many references existed before.
    const ULONG before = RefCount(f->Face());
    ASSERT_EQ(S_OK, graph->AddFilter(f->Face(), L"Named"));
    EXPECT_EQ(before + 1, RefCount(f->Face()));
    EXPECT_EQ(L"Named", NameInGraph(f->Face()));
    // The filter reports its graph as an IFilterGraph pointer, so that interface is queried for
    // the comparison rather than relying on the IGraphBuilder pointer having the same address.
    CComPtr<IFilterGraph> face;
    ASSERT_EQ(S_OK, graph->QueryInterface(IID_IFilterGraph, face.ppv()));
    EXPECT_EQ(face.Get(), GraphOf(f->Face()));

    ASSERT_EQ(S_OK, graph->RemoveFilter(f->Face()));
    EXPECT_EQ(before, RefCount(f->Face()));
    EXPECT_EQ(nullptr, GraphOf(f->Face()));
}

TEST_F(FilterGraphTest, AddFilterRefusesNullAndTheSameFilterTwice)
{
    EXPECT_EQ(E_POINTER, graph->AddFilter(nullptr, L"x"));
    auto f = MakeFilter("f", 0, 0, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(f->Face(), L"x"));
    // The refused second add must also leave the first name in place.
    EXPECT_EQ(E_INVALIDARG, graph->AddFilter(f->Face(), L"y"));
    EXPECT_EQ(L"x", NameInGraph(f->Face()));
}

TEST_F(FilterGraphTest, TakenNamesGetANumberedSuffix)
{
    auto a = MakeFilter("a", 0, 0, &log), b = MakeFilter("b", 0, 0, &log), c = MakeFilter("c", 0, 0, &log);
    EXPECT_EQ(S_OK, graph->AddFilter(a->Face(), L"Same"));
    // VFW_S_DUPLICATE_NAME is a success code: the filter is in the graph, but under a changed
    // name. Callers that test for S_OK would mistake it for a failure.
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(b->Face(), L"Same"));
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(c->Face(), L"Same"));
    EXPECT_EQ(L"Same", NameInGraph(a->Face()));
    // The number counts up until the name is free: the first clash on "Same" gives 0001, and the
    // next finds that taken and gets 0002.
    EXPECT_EQ(L"Same 0001", NameInGraph(b->Face()));
    EXPECT_EQ(L"Same 0002", NameInGraph(c->Face()));
    CComPtr<IBaseFilter> found;
    // Lookup goes by the name actually given, so the suffixed form finds the second filter.
    ASSERT_EQ(S_OK, graph->FindFilterByName(L"Same 0001", &found));
    EXPECT_EQ(b->Face(), found.Get());
}

TEST_F(FilterGraphTest, MissingAndOverlongNamesAreMadeValid)
{
    auto a = MakeFilter("a", 0, 0, &log), b = MakeFilter("b", 0, 0, &log), c = MakeFilter("c", 0, 0, &log);
    EXPECT_EQ(S_OK, graph->AddFilter(a->Face(), nullptr));
    // The clash shows that a filter without a usable name gets a default one, and that the default
    // goes through the same numbering as any other name.
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(b->Face(), L""));
    EXPECT_FALSE(NameInGraph(a->Face()).empty());
    EXPECT_NE(NameInGraph(a->Face()), NameInGraph(b->Face()));
    const std::wstring longName(300, L'n');
    EXPECT_EQ(S_OK, graph->AddFilter(c->Face(), longName.c_str()));
    // MAX_FILTER_NAME includes the terminating null, so one character less survives. Cutting the
    // name does not count as a duplicate, hence S_OK above.
    EXPECT_EQ(longName.substr(0, MAX_FILTER_NAME - 1), NameInGraph(c->Face()));
}

TEST_F(FilterGraphTest, FindFilterByNameHandsOutAReferenceOrNotFound)
{
    auto f = MakeFilter("f", 0, 0, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(f->Face(), L"Corvane Source"));
    const ULONG before = RefCount(f->Face());
    IBaseFilter *found = nullptr;
    ASSERT_EQ(S_OK, graph->FindFilterByName(L"Corvane Source", &found));
    EXPECT_EQ(f->Face(), found);
    EXPECT_EQ(before + 1, RefCount(f->Face()));
    // The lookup added a reference for the caller, as the count shows, and it has to be given
    // back.
    found->Release();

    found = reinterpret_cast<IBaseFilter *>(1);
    // The name differs from the stored one in case alone, so this shows that matching is
    // case-sensitive. The output was preset to a non-null value to prove that a miss clears it.
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(L"corvane source", &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(E_POINTER, graph->FindFilterByName(L"x", nullptr));
    EXPECT_EQ(E_POINTER, graph->FindFilterByName(nullptr, &found));
}

TEST_F(FilterGraphTest, RemoveFilterDisconnectsItAndForgetsIt)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, graph->RemoveFilter(middle->Face()));
    CComPtr<IPin> peer;
    // Both connections of the middle filter must be broken at both ends: its own two pins and the
    // peer pins on its neighbours. A peer left connected would keep pointing at a filter outside
    // the graph.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->Out()->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, middle->In()->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, middle->Out()->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, renderer->In()->ConnectedTo(&peer));
    CComPtr<IBaseFilter> found;
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(L"middle", &found));
    // A second removal finds nothing, which shows the filter was really dropped from the list.
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->RemoveFilter(middle->Face()));
    EXPECT_EQ(E_POINTER, graph->RemoveFilter(nullptr));
}

TEST_F(FilterGraphTest, RemovingARunningFilterStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    log.Take();
    ASSERT_EQ(S_OK, graph->RemoveFilter(renderer->Face()));
    // The removed filter gets a Stop and its neighbours get none. Run's own calls were dropped
    // just before, so this is the whole effect of the removal.
    EXPECT_EQ(std::vector<std::string>{"renderer:Stop"}, log.Take());
    FILTER_STATE state;
    ASSERT_EQ(S_OK, renderer->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

TEST_F(FilterGraphTest, ReleasingTheGraphDisconnectsAndReleasesEveryFilter)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    // Taken while the graph is connected and running, so it includes the references that the
    // release below must give back.
    const ULONG held = RefCount(source->Face());
    // The fixture holds the graph five times. One pointer left out here would keep it alive and
    // the checks below would fail.
    control.Release();
    events.Release();
    sink.Release();
    seeking.Release();
    graph.Release();
    // Stopped, then the connections and the graph's references are gone.
    const std::vector<std::string> calls = log.Take();
    EXPECT_NE(calls.end(), std::find(calls.begin(), calls.end(), "source:Stop"));
    CComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, source->Out()->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, renderer->In()->ConnectedTo(&peer));
    EXPECT_EQ(nullptr, GraphOf(source->Face()));
    // The graph's reference and the peer pin's one are both gone.
    EXPECT_EQ(held - 2, RefCount(source->Face()));
    // What remains is the fixture's own reference from MakeFilter.
    EXPECT_EQ(1u, RefCount(middle->Face()));
    EXPECT_EQ(1u, RefCount(renderer->Face()));
}

TEST_F(FilterGraphTest, EnumFiltersListsTheFiltersInTheOrderAdded)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    CComPtr<IEnumFilters> e;
    ASSERT_EQ(S_OK, graph->EnumFilters(&e));
    IBaseFilter *got[4] = {};
    ULONG fetched = 0;
    // Four were asked for and three exist, so the result is S_FALSE with the three delivered. S_OK
    // would mean the full number was returned.
    ASSERT_EQ(S_FALSE, e->Next(4, got, &fetched));
    ASSERT_EQ(3u, fetched);
    EXPECT_EQ(middle->Face(), got[0]);
    EXPECT_EQ(source->Face(), got[1]);
    EXPECT_EQ(renderer->Face(), got[2]);
    // Next hands out each filter with a reference that the caller owns.
    for (ULONG i = 0; i < fetched; ++i)
        got[i]->Release();

    ASSERT_EQ(S_OK, e->Reset());
    ASSERT_EQ(S_OK, e->Skip(2));
    CComPtr<IEnumFilters> clone;
    // The clone takes over the current position, two filters in, so its first result is the third
    // filter added.
    ASSERT_EQ(S_OK, e->Clone(&clone));
    CComPtr<IBaseFilter> one;
    ASSERT_EQ(S_OK, clone->Next(1, &one, nullptr));
    EXPECT_EQ(renderer->Face(), one.Get());
    // One filter is left after the earlier Skip(2), so skipping two more falls short.
    EXPECT_EQ(S_FALSE, e->Skip(2));
    // The count may be null when a single item is asked for, as with the clone above. For more
    // than one, the caller could not tell how many pointers are valid.
    EXPECT_EQ(E_POINTER, e->Next(2, got, nullptr));
}

TEST_F(FilterGraphTest, EnumFiltersGoesOutOfSyncWhenTheFilterSetChanges)
{
    auto a = MakeFilter("a", 0, 0, &log), b = MakeFilter("b", 0, 0, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(a->Face(), L"a"));
    CComPtr<IEnumFilters> e;
    ASSERT_EQ(S_OK, graph->EnumFilters(&e));
    // Changes the set behind the enumerator's back, which makes it stale for both Next and Skip.
    ASSERT_EQ(S_OK, graph->AddFilter(b->Face(), L"b"));
    IBaseFilter *got = nullptr;
    // Preset to a non-zero value, so the check below proves that a stale enumerator reports zero
    // items instead of leaving the count alone.
    ULONG fetched = 7;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, &got, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    // Reset brings the enumerator in line with the current set as well as back to the start.
    // Skip(1) then passes "a" and the newly added "b" is next.
    ASSERT_EQ(S_OK, e->Reset());
    ASSERT_EQ(S_OK, e->Skip(1));
    CComPtr<IBaseFilter> second;
    ASSERT_EQ(S_OK, e->Next(1, &second, nullptr));
    EXPECT_EQ(b->Face(), second.Get());
}

// ---- IFilterGraph: connections ----------------------------------------------

TEST_F(FilterGraphTest, ConnectDirectConnectsBothPinsWithTheGivenType)
{
    auto up = MakeFilter("up", 0, 1, &log), down = MakeFilter("down", 1, 0, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(up->Face(), L"up"));
    ASSERT_EQ(S_OK, graph->AddFilter(down->Face(), L"down"));
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    // The fake pins do not offer a subtype themselves, so finding this one on the connection
    // proves that the caller's type was used.
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_None);
    ASSERT_EQ(S_OK, graph->ConnectDirect(up->Out(), down->In(), &mt));
    CComPtr<IPin> peer;
    ASSERT_EQ(S_OK, up->Out()->ConnectedTo(&peer));
    EXPECT_EQ(down->In(), peer.Get());
    AM_MEDIA_TYPE got = {};
    ASSERT_EQ(S_OK, down->In()->ConnectionMediaType(&got));
    EXPECT_EQ(MEDIASUBTYPE_PCM, got.subtype);
    // ConnectionMediaType fills in a copy owned by the caller, whose format block must be freed.
    FreeMediaType(got);
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->ConnectDirect(up->Out(), down->In(), nullptr));

    // Disconnect works on the one pin it is given.
    EXPECT_EQ(S_OK, graph->Disconnect(up->Out()));
    CComPtr<IPin> none;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, up->Out()->ConnectedTo(&none));
    CComPtr<IPin> still;
    // The other end still believes it is connected. Breaking a connection completely takes one
    // Disconnect for each pin.
    EXPECT_EQ(S_OK, down->In()->ConnectedTo(&still));
    EXPECT_EQ(S_OK, graph->Disconnect(down->In()));
    // Disconnecting a pin that is already free is no error, but S_FALSE tells that nothing was
    // done.
    EXPECT_EQ(S_FALSE, graph->Disconnect(down->In()));
    EXPECT_EQ(E_POINTER, graph->Disconnect(nullptr));
}

TEST_F(FilterGraphTest, ConnectDirectChecksPinsAndDirections)
{
    auto up = MakeFilter("up", 0, 1, &log), down = MakeFilter("down", 1, 0, &log),
         outside = MakeFilter("outside", 1, 0, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(up->Face(), L"up"));
    ASSERT_EQ(S_OK, graph->AddFilter(down->Face(), L"down"));
    EXPECT_EQ(E_POINTER, graph->ConnectDirect(nullptr, down->In(), nullptr));
    EXPECT_EQ(E_POINTER, graph->ConnectDirect(up->Out(), nullptr, nullptr));
    // The pin is a usable input, but its filter was never added, so membership in the graph is
    // what gets it refused.
    EXPECT_EQ(VFW_E_NOT_IN_GRAPH, graph->ConnectDirect(up->Out(), outside->In(), nullptr));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, graph->ConnectDirect(down->In(), up->Out(), nullptr));
    CMediaType refused;
    refused.SetType(&MEDIATYPE_Audio);
    refused.SetFormatType(&FORMAT_None);
    // Any failure code will do. What matters is that the refused type leaves the output pin
    // unconnected, which the next check confirms.
    EXPECT_TRUE(FAILED(graph->ConnectDirect(up->Out(), down->In(), &refused)));
    CComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, up->Out()->ConnectedTo(&peer));
    // IGraphBuilder::Connect connects directly too; the rest is not offered.
    EXPECT_EQ(S_OK, graph->Connect(up->Out(), down->In()));
    EXPECT_EQ(E_NOTIMPL, graph->Reconnect(up->Out()));
    EXPECT_EQ(E_NOTIMPL, graph->Render(up->Out()));
    EXPECT_EQ(E_NOTIMPL, graph->RenderFile(L"x.opus", nullptr));
    CComPtr<IBaseFilter> added;
    EXPECT_EQ(E_NOTIMPL, graph->AddSourceFilter(L"x.opus", L"x", &added));
    EXPECT_EQ(nullptr, added.Get());
    EXPECT_EQ(S_OK, graph->SetDefaultSyncSource());
}

// ---- IMediaControl ----------------------------------------------------------

TEST_F(FilterGraphTest, StateChangesGoDownstreamFirst)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    // From the stopped state Run makes two passes: the whole graph is paused, then the whole graph
    // is run. Each pass goes from the renderer up, so a filter is ready to receive before the one
    // feeding it starts.
    EXPECT_EQ((std::vector<std::string>{"renderer:Pause", "middle:Pause", "source:Pause", "renderer:Run", "middle:Run",
                                        "source:Run"}),
              log.Take());
    // The value -1 is no filter state, so a GetState that wrote nothing would be caught.
    OAFilterState state = -1;
    ASSERT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Running, state);

    ASSERT_EQ(S_OK, control->Run());
    EXPECT_TRUE(log.Take().empty()) << "running already";

    ASSERT_EQ(S_OK, control->Pause());
    EXPECT_EQ((std::vector<std::string>{"renderer:Pause", "middle:Pause", "source:Pause"}), log.Take());
    ASSERT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Paused, state);

    // The graph is already paused, so the pause pass is left out and a single pass runs the
    // filters.
    ASSERT_EQ(S_OK, control->Run());
    EXPECT_EQ((std::vector<std::string>{"renderer:Run", "middle:Run", "source:Run"}), log.Take());

    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ((std::vector<std::string>{"renderer:Stop", "middle:Stop", "source:Stop"}), log.Take());
    ASSERT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    EXPECT_EQ(E_POINTER, control->GetState(0, nullptr));
}

TEST_F(FilterGraphTest, BranchesAreOrderedRenderersBeforeTheirUpstream)
{
    // source -> splitter -> { renderer A, decoder -> renderer B }, and a lone filter.
    auto src = MakeFilter("src", 0, 1, &log), split = MakeFilter("split", 1, 2, &log), a = MakeFilter("a", 1, 0, &log),
         dec = MakeFilter("dec", 1, 1, &log), b = MakeFilter("b", 1, 0, &log), lone = MakeFilter("lone", 0, 0, &log);
    // The adding order is deliberately unlike the expected one, so the order must come from the
    // connections. The filters have no names, so later ones return VFW_S_DUPLICATE_NAME, and
    // SUCCEEDED is needed in place of a comparison with S_OK.
    for (FakeFilter *f : {a.Get(), src.Get(), lone.Get(), dec.Get(), split.Get(), b.Get()})
        ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f->Face(), nullptr)));
    ASSERT_EQ(S_OK, graph->ConnectDirect(src->Out(), split->In(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(split->Out(0), a->In(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(split->Out(1), dec->In(), nullptr));
    ASSERT_EQ(S_OK, graph->ConnectDirect(dec->Out(), b->In(), nullptr));
    log.Take();
    ASSERT_EQ(S_OK, control->Pause());
    const std::vector<std::string> calls = log.Take();
    // Six filters and six calls: with two branches meeting at the splitter, none may be paused
    // once per branch.
    ASSERT_EQ(6u, calls.size());
    // Just the connected pairs are constrained. Renderers "a" and "b" may come in either order, so
    // comparing with one fixed list would demand too much.
    const std::pair<const char *, const char *> downstreamFirst[] = {{"a", "split"},
                                                                     {"b", "dec"},
                                                                     {"dec", "split"},
                                                                     {"split", "src"}};
    for (const auto &[down, up] : downstreamFirst)
        EXPECT_LT(IndexOf(calls, std::string(down) + ":Pause"), IndexOf(calls, std::string(up) + ":Pause"))
            << down << " before " << up;
    // A filter without connections has no place in the order but must still be paused; IndexOf
    // returns the size when a call is absent.
    EXPECT_LT(IndexOf(calls, "lone:Pause"), calls.size());
}

TEST_F(FilterGraphTest, AFailingFilterStopsTheGraphAndItsFailureIsReturned)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    middle->pauseResult = E_OUTOFMEMORY;
    // The caller gets the failing filter's own code, not the result of the clean-up stop that
    // follows it.
    EXPECT_EQ(E_OUTOFMEMORY, control->Run());
    const std::vector<std::string> calls = log.Take();
    // The pause pass ends at the middle filter, so the source is never paused and no filter is
    // run. The stop pass still covers the whole chain, including the source and the filter that
    // failed.
    EXPECT_EQ((std::vector<std::string>{"renderer:Pause", "middle:Pause", "renderer:Stop", "middle:Stop",
                                        "source:Stop"}),
              calls);
    OAFilterState state = -1;
    ASSERT_EQ(S_OK, control->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

TEST_F(FilterGraphTest, StopWhenReadyPausesThenStops)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->StopWhenReady());
    // Both passes are expected in the log by the time the call returns.
    EXPECT_EQ((std::vector<std::string>{"renderer:Pause", "middle:Pause", "source:Pause", "renderer:Stop",
                                        "middle:Stop", "source:Stop"}),
              log.Take());
}

TEST_F(FilterGraphTest, AutomationExtrasAreNotOffered)
{
    // The preset value shows that zero is actually written.
    UINT count = 9;
    EXPECT_EQ(S_OK, control->GetTypeInfoCount(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(E_NOTIMPL, control->RenderFile(nullptr));
    IDispatch *dispatch = reinterpret_cast<IDispatch *>(1);
    EXPECT_EQ(E_NOTIMPL, control->get_FilterCollection(&dispatch));
    EXPECT_EQ(nullptr, dispatch);
}

// ---- IMediaEvent / IMediaEventSink ------------------------------------------

TEST_F(FilterGraphTest, EventsComeOutInTheOrderTheyWereSent)
{
    Notify(EC_USER + 1, 10, 11);
    Notify(EC_PAUSED, S_OK, 0);
    Notify(36888, 2, 3);  // a filter's own event code passes through unchanged
    const LONG expected[][3] = {{EC_USER + 1, 10, 11}, {EC_PAUSED, S_OK, 0}, {36888, 2, 3}};
    for (const auto &e : expected) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
        EXPECT_EQ(e[0], code);
        EXPECT_EQ(e[1], p1);
        EXPECT_EQ(e[2], p2);
        EXPECT_EQ(S_OK, events->FreeEventParams(code, p1, p2));
    }
    // Preset so that the checks below prove an unsuccessful GetEvent clears its three outputs.
    // With a timeout of 0 the call polls, and an empty queue gives E_ABORT.
    LONG code = 5;
    LONG_PTR p1 = 5, p2 = 5;
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(0, code);
    EXPECT_EQ(0, p1);
    EXPECT_EQ(0, p2);
    EXPECT_EQ(E_POINTER, events->GetEvent(nullptr, &p1, &p2, 0));
}

TEST_F(FilterGraphTest, GetEventWaitsForAnEventFromAnotherThread)
{
    std::thread sender([&] {
        // The delay makes it likely that GetEvent is already waiting when the event arrives. If it
        // is not, the event is found in the queue and the result is the same.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sink->Notify(EC_USER, 1, 2);
    });
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // EXPECT rather than ASSERT, so that a failure still reaches the join below; destroying a
    // thread that has not been joined ends the process.
    EXPECT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, kHangGuardMs));
    EXPECT_EQ(EC_USER, code);
    sender.join();
}

TEST_F(FilterGraphTest, TheEventHandleIsSignalledWhileEventsAreQueued)
{
    OAEVENT handle = 0;
    // The handle belongs to the graph and is not closed here.
    ASSERT_EQ(S_OK, events->GetEventHandle(&handle));
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(h, 0));
    Notify(EC_USER, 0, 0);
    // Two events are queued so that the test can tell "still signalled after one is taken" from
    // "reset by the last one". Waiting on the handle must not use up the signal either.
    Notify(EC_USER, 0, 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(h, 0));
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(h, 0));
    EXPECT_EQ(E_POINTER, events->GetEventHandle(nullptr));
}

TEST_F(FilterGraphTest, CompletionNeedsEveryRendererOnce)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    // Adds a separate second chain, which gives the graph two renderers. This one does not answer
    // IMediaSeeking and is still counted, while the sources and the middle filter are not waited
    // for.
    auto second = MakeFilter("second", 1, 0, &log);
    auto feeder = MakeFilter("feeder", 0, 1, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(second->Face(), L"second"));
    ASSERT_EQ(S_OK, graph->AddFilter(feeder->Face(), L"feeder"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(feeder->Out(), second->In(), nullptr));
    ASSERT_EQ(S_OK, control->Run());

    LONG code = -1;
    LONG_PTR p1, p2;
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));  // once per renderer
    // One of two renderers has finished, and its repeated report must not stand in for the other.
    // The timeout of 0 turns the wait into a poll.
    EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code));
    EXPECT_EQ(0, code);
    // A single renderer's completion is absorbed by the graph and does not show up in the queue.
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));

    ASSERT_EQ(S_OK, second->NotifyEvent(EC_COMPLETE, S_OK, 0));
    EXPECT_EQ(S_OK, events->WaitForCompletion(0, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, p1);
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0)) << "one EC_COMPLETE for the graph";
    // Completion is not consumed by waiting.
    EXPECT_EQ(S_OK, events->WaitForCompletion(0, &code));
}

TEST_F(FilterGraphTest, WithoutDefaultHandlingEveryCompletePassesThrough)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    // Switched off before the graph runs, so the renderer's completion is queued as it is instead
    // of being counted.
    ASSERT_EQ(S_OK, events->CancelDefaultHandling(EC_COMPLETE));
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(EC_COMPLETE, code);
    // The event was sent with 0 as its second parameter and comes out carrying the sending filter,
    // so an application can tell which renderer finished.
    EXPECT_EQ(Sender(renderer), p2);
    EXPECT_EQ(S_OK, events->RestoreDefaultHandling(EC_COMPLETE));
    EXPECT_EQ(E_INVALIDARG, events->CancelDefaultHandling(EC_REPAINT));
    EXPECT_EQ(E_INVALIDARG, events->RestoreDefaultHandling(EC_REPAINT));
}

// Adds a parameter to the fixture, so one test body covers both abort codes with the same chain.
class FilterGraphAbort : public FilterGraphTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(FilterGraphAbort, AnAbortCompletesTheWaitWithItsCode)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    // Sent by the middle filter: an abort ends the wait whoever reports it, with no renderer
    // having completed.
    ASSERT_EQ(S_OK, middle->NotifyEvent(GetParam(), E_FAIL, 0));
    LONG code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(GetParam(), code);
    // A renderer finishing afterwards does not change the answer.
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    // The first outcome stays. The wait still reports the abort although the only renderer has
    // completed since.
    EXPECT_EQ(S_OK, events->WaitForCompletion(0, &code));
    EXPECT_EQ(GetParam(), code);
    LONG_PTR p1, p2;
    ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(GetParam(), code);
    // Event parameters are pointer-sized, so the value is narrowed back to an HRESULT before it is
    // compared.
    EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));
}

INSTANTIATE_TEST_SUITE_P(Codes, FilterGraphAbort, ::testing::Values(EC_ERRORABORT, EC_USERABORT));

TEST_F(FilterGraphTest, WaitForCompletionNeedsARunningGraph)
{
    LONG code = 7;
    // Despite the long timeout this should return at once, since a stopped graph cannot complete.
    EXPECT_EQ(VFW_E_WRONG_STATE, events->WaitForCompletion(kHangGuardMs, &code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(E_POINTER, events->WaitForCompletion(0, nullptr));
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    // In a running graph the same call may wait, so running out of time gives E_ABORT, distinct
    // from the VFW_E_WRONG_STATE of a stopped one.
    EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code));

    // A wait in progress ends when the graph stops.
    HRESULT waited = S_OK;
    std::thread waiter([&] {
        LONG c = 0;
        waited = events->WaitForCompletion(kHangGuardMs, &c);
    });
    // Gives the waiter time to enter its wait. Should Stop come first, the waiter finds a stopped
    // graph and gets the same code, so the timing cannot fail the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(S_OK, control->Stop());
    waiter.join();
    EXPECT_EQ(VFW_E_WRONG_STATE, waited);
}

TEST_F(FilterGraphTest, RunningAgainStartsANewCompletionCount)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    LONG code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(0, &code));
    ASSERT_EQ(S_OK, control->Pause());
    ASSERT_EQ(S_OK, control->Run());
    // The completion seen above belonged to the earlier run. Going from paused to running clears
    // it, with no Stop in between, and the renderer has to report again.
    EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code));
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    EXPECT_EQ(S_OK, events->WaitForCompletion(0, &code));
}

TEST_F(FilterGraphTest, NoNotifyFlagKeepsEventsOutOfTheQueue)
{
    LONG flags = 5;
    ASSERT_EQ(S_OK, events->GetNotifyFlags(&flags));
    EXPECT_EQ(0, flags);
    // Queued before the flag is set and never read. The E_ABORT below therefore shows that setting
    // the flag empties the queue as well as shutting out later events.
    Notify(EC_USER, 0, 0);
    ASSERT_EQ(S_OK, events->SetNotifyFlags(1));  // AM_MEDIAEVENT_NONOTIFY
    ASSERT_EQ(S_OK, events->GetNotifyFlags(&flags));
    EXPECT_EQ(1, flags);
    Notify(EC_USER, 0, 0);
    LONG code;
    LONG_PTR p1, p2;
    EXPECT_EQ(E_ABORT, events->GetEvent(&code, &p1, &p2, 0));
    EXPECT_EQ(E_INVALIDARG, events->SetNotifyFlags(2));
    // A null window is accepted, since it asks for no messages; a real one is not supported.
    EXPECT_EQ(S_OK, events->SetNotifyWindow(0, 0, 0));
    EXPECT_EQ(E_NOTIMPL, events->SetNotifyWindow(1, 0, 0));
}

TEST_F(FilterGraphTest, EventsFromManyThreadsKeepEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            // Each thread has its own event code and sends its own counter, so the reader can tell
            // from an event alone who sent it and where it belongs in that thread's sequence.
            for (int i = 0; i < kEach; ++i)
                sink->Notify(EC_USER + t, i, 0);
        });
    // Holds the counter expected next from each thread. Events of different threads may interleave
    // freely, but a lost, repeated or reordered one makes its thread's counter disagree.
    std::vector<int> next(kThreads, 0);
    // Reads exactly 4 * 200 = 800 events while the senders are still at work, so queueing and
    // reading overlap.
    for (int n = 0; n < kThreads * kEach; ++n) {
        LONG code;
        LONG_PTR p1, p2;
        ASSERT_EQ(S_OK, events->GetEvent(&code, &p1, &p2, kHangGuardMs));
        const int t = code - EC_USER;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(next[t]++, p1);
    }
    for (std::thread &s : senders)
        s.join();
}

// ---- IMediaSeeking ----------------------------------------------------------

TEST_F(FilterGraphTest, SeekingGoesToTheSeekingRenderers)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    auto second = MakeFilter("second", 1, 0, &log, true);
    auto feeder = MakeFilter("feeder", 0, 1, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(second->Face(), L"second"));
    ASSERT_EQ(S_OK, graph->AddFilter(feeder->Face(), L"feeder"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(feeder->Out(), second->In(), nullptr));
    renderer->duration = 123456789;
    second->duration = 5;
    log.Take();

    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    // The two renderers give different durations and the test leaves open which of them is asked.
    EXPECT_TRUE(duration == 123456789 || duration == 5);
    DWORD caps = 0;
    ASSERT_EQ(S_OK, seeking->GetCapabilities(&caps));
    EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration), caps);
    GUID format = GUID_NULL;
    ASSERT_EQ(S_OK, seeking->GetTimeFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);

    LONGLONG position = 42;
    ASSERT_EQ(S_OK,
              seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    std::vector<std::string> calls = log.Take();
    // The order in which the renderers are asked is not part of the contract, so the calls are
    // sorted before comparing.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ((std::vector<std::string>{"renderer:SetPositions 42", "second:SetPositions 42"}), calls);

    // One renderer now fails while the other succeeds, and the failure has to reach the caller.
    second->setPositionsResult = E_UNEXPECTED;
    EXPECT_EQ(E_UNEXPECTED,
              seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    EXPECT_EQ(2u, log.Take().size()) << "every renderer is asked even when one fails";
    // Absolute positioning needs a position to go to, so a null one is refused.
    EXPECT_EQ(E_POINTER, seeking->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(E_POINTER, seeking->GetDuration(nullptr));
    EXPECT_EQ(S_OK, seeking->SetRate(1.0));
}

TEST_F(FilterGraphTest, SeekingFallsBackToAnySeekingFilterAndElseIsNotImplemented)
{
    auto plain = MakeFilter("plain", 0, 0, &log);
    ASSERT_EQ(S_OK, graph->AddFilter(plain->Face(), L"plain"));
    LONGLONG duration = 0;
    EXPECT_EQ(E_NOTIMPL, seeking->GetDuration(&duration));
    EXPECT_EQ(E_NOTIMPL, seeking->SetPositions(&duration, AM_SEEKING_AbsolutePositioning, nullptr, 0));

    // It has an output pin and no input, so it is not a renderer. With no seeking renderer in the
    // graph, it is still the one that answers.
    auto upstream = MakeFilter("upstream", 0, 1, &log, true);
    upstream->duration = 77;
    ASSERT_EQ(S_OK, graph->AddFilter(upstream->Face(), L"upstream"));
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(77, duration);
}

TEST_F(FilterGraphTest, ASeekStartsANewCompletionCount)
{
    ASSERT_NO_FATAL_FAILURE(BuildChain());
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    LONG code = 0;
    ASSERT_EQ(S_OK, events->WaitForCompletion(0, &code));
    LONGLONG position = 0;
    // Seeks while the graph keeps running. The completion already recorded belongs to the old
    // position, so the wait must go back to pending until the renderer finishes again.
    ASSERT_EQ(S_OK, seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, 0));
    EXPECT_EQ(E_ABORT, events->WaitForCompletion(0, &code));
    ASSERT_EQ(S_OK, renderer->NotifyEvent(EC_COMPLETE, S_OK, 0));
    EXPECT_EQ(S_OK, events->WaitForCompletion(0, &code));
    EXPECT_EQ(EC_COMPLETE, code);
}

}  // namespace
