// CBaseFilter through IBaseFilter/IMediaFilter: state changes carried to
// the connected pins, events to the graph, pins by enumeration and by
// name, the graph's view of the filter, the clock and reference counts.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/runtime/graph/filter_mapper_view.h"
#include "tests/platform/base_test_filters.h"

namespace {

using tl_test::AudioPcm;
using tl_test::FakeClock;
using tl_test::FakeGraph;
using tl_test::RefCount;
using tl_test::TestFilter;
using tl_test::TestInputPin;
using tl_test::TestOutputPin;

// {6A1D0F3E-5B7C-4D2E-9F80-1A2B3C4D5E6F}
const CLSID kTestClsid = {0x6a1d0f3e, 0x5b7c, 0x4d2e, {0x9f, 0x80, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f}};

// A filter whose own Pause is seen, as a derived filter's would be.
class PauseCountingFilter : public TestFilter {
public:
    // Records the call and then hands over to TestFilter::Pause. Run from stopped is expected to
    // reach this override, which is how RunFromStoppedPausesFirst can see the implicit pause.
    STDMETHODIMP Pause() override
    {
        ++pauses;
        // Read before the base call, since that call is what changes the state; taken afterwards
        // it would show the paused state.
        stateAtPause = State();
        return TestFilter::Pause();
    }
    int pauses = 0;
    // Starts as a value the tests do not expect, so a Pause that was never called cannot pass for
    // one made from stopped.
    FILTER_STATE stateAtPause = State_Running;
};

// A source filter with two output pins, and a sink with one input pin
// connected to the first of them; the second output stays unconnected.
class FilterStates : public ::testing::Test {
protected:
    // Both filters start with a reference count of zero, so sourceRef and sinkRef take the first
    // references and own them. The raw pointers beside them own nothing and stay valid while those
    // references are held.
    void SetUp() override
    {
        source = new PauseCountingFilter();
        sourceRef = source->Face();
        sink = new TestFilter();
        sinkRef = sink->Face();
        connected = source->AddPin<TestOutputPin>(L"A");
        unconnected = source->AddPin<TestOutputPin>(L"B");
        in = sink->AddPin<TestInputPin>(L"In");
        // Connect is called below without a media type, so the output pin needs one of its own to
        // offer.
        connected->script.offered = {AudioPcm()};
        ASSERT_EQ(connected->Connect(in->Face(), nullptr), S_OK);
    }
    void TearDown() override
    {
        // Stop comes before Disconnect because pins of an active filter may refuse to disconnect.
        // Both ends are then disconnected, as Disconnect acts on one pin and leaves its peer
        // alone.
        source->Stop();
        sink->Stop();
        connected->Disconnect();
        in->Disconnect();
    }

    PauseCountingFilter *source = nullptr;
    TestFilter *sink = nullptr;
    CComPtr<IBaseFilter> sourceRef;
    CComPtr<IBaseFilter> sinkRef;
    TestOutputPin *connected = nullptr;
    TestOutputPin *unconnected = nullptr;
    TestInputPin *in = nullptr;
};

TEST_F(FilterStates, PauseFromStoppedMakesConnectedPinsActive)
{
    // Seeded with a state the filter is not in, so the check below proves that GetState wrote the
    // value.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(sourceRef->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_TRUE(source->IsStopped());
    EXPECT_FALSE(source->IsActive());

    EXPECT_EQ(sourceRef->Pause(), S_OK);
    EXPECT_EQ(connected->script.actives, 1);
    EXPECT_EQ(unconnected->script.actives, 0);
    EXPECT_EQ(sourceRef->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_TRUE(source->IsActive());

    // Pausing again, or from running, activates nothing more.
    EXPECT_EQ(sourceRef->Pause(), S_OK);
    // Paused to running to paused: neither step passes through stopped, so the activation count
    // stays at 1.
    EXPECT_EQ(sourceRef->Run(0), S_OK);
    EXPECT_EQ(sourceRef->Pause(), S_OK);
    EXPECT_EQ(connected->script.actives, 1);
    EXPECT_EQ(sourceRef->GetState(0, nullptr), E_POINTER);
}

TEST_F(FilterStates, APauseFailureLeavesTheFilterStopped)
{
    // The scripted failure comes from the pin's activation. Pause must hand back that same code
    // and not move to the paused state.
    connected->script.activeResult = E_OUTOFMEMORY;
    EXPECT_EQ(sourceRef->Pause(), E_OUTOFMEMORY);
    EXPECT_EQ(source->State(), State_Stopped);
    // Run from stopped goes through Pause, so it meets the same failure and gives up before a pin
    // is told to run.
    EXPECT_EQ(sourceRef->Run(5), E_OUTOFMEMORY);
    EXPECT_EQ(source->State(), State_Stopped);
    EXPECT_EQ(connected->script.runs, 0);
}

TEST_F(FilterStates, RunFromStoppedPausesFirst)
{
    EXPECT_EQ(sourceRef->Run(1234), S_OK);
    EXPECT_EQ(source->pauses, 1);
    // Shows the order inside Run: the pause is made while the filter is still stopped, not after
    // the state has been set to running.
    EXPECT_EQ(source->stateAtPause, State_Stopped);
    EXPECT_EQ(connected->script.actives, 1);
    EXPECT_EQ(connected->script.runs, 1);
    EXPECT_EQ(connected->script.lastRunStart, 1234);
    EXPECT_EQ(unconnected->script.runs, 0);
    EXPECT_EQ(source->State(), State_Running);
    EXPECT_EQ(source->StartTime(), 1234);

    // Running again runs no pin again; from paused there is no pause first.
    EXPECT_EQ(sourceRef->Run(99), S_OK);
    EXPECT_EQ(connected->script.runs, 1);
    EXPECT_EQ(sourceRef->Pause(), S_OK);
    // Taken after the explicit pause above, so the comparison below sees just the pauses that
    // Run(77) itself would add.
    const int pauses = source->pauses;
    EXPECT_EQ(sourceRef->Run(77), S_OK);
    EXPECT_EQ(source->pauses, pauses);
    // The start from stopped and this one from paused make two. Run(99) in between found the
    // filter already running and reached no pin, so 99 was not recorded as a start either.
    EXPECT_EQ(connected->script.runs, 2);
    EXPECT_EQ(connected->script.lastRunStart, 77);
}

TEST_F(FilterStates, StopMakesConnectedPinsInactive)
{
    // Stopping a stopped filter touches no pin.
    EXPECT_EQ(sourceRef->Stop(), S_OK);
    EXPECT_EQ(connected->script.inactives, 0);

    // Run takes the filter through paused, so the connected pin has been made active and the stop
    // has something to undo.
    ASSERT_EQ(sourceRef->Run(0), S_OK);
    EXPECT_EQ(sourceRef->Stop(), S_OK);
    EXPECT_EQ(connected->script.inactives, 1);
    EXPECT_EQ(unconnected->script.inactives, 0);
    EXPECT_EQ(source->State(), State_Stopped);
}

TEST_F(FilterStates, StopKeepsTheFirstFailureAndStillStopsEveryPin)
{
    // A second connected pair: both output pins fail to stop.
    TestInputPin *in2 = sink->AddPin<TestInputPin>(L"In2");
    // The fixture's spare output is connected here, so this test has two active pairs. TearDown
    // knows nothing of the second pair, which is why the test disconnects it itself at the end.
    unconnected->script.offered = {AudioPcm()};
    ASSERT_EQ(unconnected->Connect(in2->Face(), nullptr), S_OK);
    ASSERT_EQ(sourceRef->Pause(), S_OK);
    connected->script.inactiveResult = E_FAIL;
    unconnected->script.inactiveResult = E_ABORT;
    // Pins are stopped in the order they were added: "A" fails first with E_FAIL, "B" then fails
    // with E_ABORT, and the first code is kept. The stop goes on past both failures and the state
    // still becomes stopped.
    EXPECT_EQ(sourceRef->Stop(), E_FAIL);
    EXPECT_EQ(connected->script.inactives, 1);
    EXPECT_EQ(unconnected->script.inactives, 1);
    EXPECT_EQ(source->State(), State_Stopped);
    unconnected->Disconnect();
    in2->Disconnect();
}

TEST(CBaseFilter, NotifyEventGoesToTheGraphsEventSink)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    // Outside a graph there is nobody to notify, which is reported as E_NOTIMPL.
    EXPECT_EQ(filter->NotifyEvent(EC_USER, 1, 2), E_NOTIMPL);

    FakeGraph graph;
    ASSERT_EQ(ref->JoinFilterGraph(&graph, L"Filter One"), S_OK);
    // The filter keeps no reference on its graph.
    EXPECT_EQ(graph.refs, 0u);
    EXPECT_EQ(filter->Graph(), static_cast<IFilterGraph *>(&graph));

    EXPECT_EQ(filter->NotifyEvent(36888, 10, 20), S_OK);
    // The sink's own result is returned to the caller. The event still reaches the graph, so two
    // events are recorded below.
    graph.notifyResult = E_ABORT;
    EXPECT_EQ(filter->NotifyEvent(EC_COMPLETE, 0, 0), E_ABORT);
    ASSERT_EQ(graph.events.size(), 2u);
    EXPECT_EQ(graph.events[0].code, 36888);
    EXPECT_EQ(graph.events[0].param1, 10);
    EXPECT_EQ(graph.events[0].param2, 20);
    // End of stream names the filter.
    EXPECT_EQ(graph.events[1].code, EC_COMPLETE);
    // The caller passed 0 as the second parameter; the filter put its own IBaseFilter pointer
    // there. The first event's parameters went through unchanged.
    EXPECT_EQ(graph.events[1].param2, reinterpret_cast<LONG_PTR>(filter->Face()));

    // Out of the graph again.
    ASSERT_EQ(ref->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(filter->NotifyEvent(EC_USER, 1, 2), E_NOTIMPL);
    EXPECT_EQ(filter->Graph(), nullptr);
    // The notification made after leaving the graph was not delivered to it.
    EXPECT_EQ(graph.events.size(), 2u);
    EXPECT_EQ(graph.refs, 0u);
}

TEST(CBaseFilter, NotifyEventInAGraphWithoutEventSink)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    // Built with false, the fake graph offers no event sink, and NotifyEvent answers just as it
    // does without a graph.
    FakeGraph graph(false);
    ASSERT_EQ(ref->JoinFilterGraph(&graph, L"x"), S_OK);
    EXPECT_EQ(filter->NotifyEvent(EC_USER, 0, 0), E_NOTIMPL);
    EXPECT_EQ(graph.refs, 0u);
    // The graph is declared after ref and so is destroyed first. As the filter holds no reference
    // on it, it has to leave the graph before that, or it would keep a dangling pointer.
    ref->JoinFilterGraph(nullptr, nullptr);
}

TEST(CBaseFilter, QueryFilterInfoGivesTheNameAndAReferencedGraph)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    // Left uninitialised: the empty name and the null graph checked below must have been written
    // by the call.
    FILTER_INFO info;
    EXPECT_EQ(ref->QueryFilterInfo(nullptr), E_POINTER);
    ASSERT_EQ(ref->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.pGraph, nullptr);

    FakeGraph graph;
    std::wstring name = L"Corvane Source";
    ASSERT_EQ(ref->JoinFilterGraph(&graph, name.c_str()), S_OK);
    // The name is copied.
    name[0] = L'X';
    ASSERT_EQ(ref->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wcscmp(info.achName, L"Corvane Source"), 0);
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph *>(&graph));
    EXPECT_EQ(graph.refs, 1u);
    // QueryFilterInfo added a reference to the graph for the caller, who must release it. Without
    // this the final count of zero would not be reached.
    info.pGraph->Release();

    // A long name is cut to the structure, terminated.
    std::wstring longName(300, L'n');
    ASSERT_EQ(ref->JoinFilterGraph(&graph, longName.c_str()), S_OK);
    ASSERT_EQ(ref->QueryFilterInfo(&info), S_OK);
    // 300 characters go in and MAX_FILTER_NAME - 1 come back, leaving the last element of the
    // array for the terminator.
    EXPECT_EQ(std::wcslen(info.achName), static_cast<size_t>(MAX_FILTER_NAME - 1));
    info.pGraph->Release();

    ASSERT_EQ(ref->JoinFilterGraph(nullptr, nullptr), S_OK);
    ASSERT_EQ(ref->QueryFilterInfo(&info), S_OK);
    // Joining a null graph clears the name too, so nothing is left of the long one.
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(graph.refs, 0u);
}

TEST(CBaseFilter, InterfacesAndClassId)
{
    auto *filter = new TestFilter(kTestClsid);
    CComPtr<IBaseFilter> ref(filter->Face());
    // Pairs an interface id with the exact address QueryInterface must give. IBaseFilter derives
    // from IMediaFilter and IPersist, so these share one address, while IAMovieSetup is a separate
    // base with its own.
    struct Case {
        const IID *iid;
        void *expected;
    };
    const Case cases[] = {
        {&IID_IBaseFilter, static_cast<IBaseFilter *>(filter)},
        {&IID_IMediaFilter, static_cast<IBaseFilter *>(filter)},
        {&IID_IPersist, static_cast<IBaseFilter *>(filter)},
        {&IID_IAMovieSetup, static_cast<IAMovieSetup *>(filter)},
    };
    for (const Case &c : cases) {
        void *face = nullptr;
        ASSERT_EQ(ref->QueryInterface(*c.iid, &face), S_OK);
        EXPECT_EQ(face, c.expected);
        // One reference is held by ref and one by the pointer just handed out.
        EXPECT_EQ(RefCount(ref), 2u);
        static_cast<IUnknown *>(face)->Release();
    }
    CComPtr<IUnknown> unknown;
    CComPtr<IUnknown> unknownAgain;
    ASSERT_EQ(ref->QueryInterface(IID_IUnknown, unknown.ppv()), S_OK);
    CComPtr<IAMovieSetup> setup;
    ASSERT_EQ(ref->QueryInterface(IID_IAMovieSetup, setup.ppv()), S_OK);
    ASSERT_EQ(setup->QueryInterface(IID_IUnknown, unknownAgain.ppv()), S_OK);
    // COM's identity rule: asking for IUnknown through different interfaces of one object must
    // give the same pointer.
    EXPECT_EQ(unknown.Get(), unknownAgain.Get());
    // Nothing to register without setup data.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);

    // Points at itself to be non-null, so the check below shows that a refused query clears the
    // output.
    void *face = &face;
    EXPECT_EQ(ref->QueryInterface(IID_IPin, &face), E_NOINTERFACE);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(ref->QueryInterface(IID_IPin, nullptr), E_POINTER);

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(ref->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kTestClsid);
    EXPECT_EQ(ref->GetClassID(nullptr), E_POINTER);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(ref->QueryVendorInfo(&vendor), E_NOTIMPL);
}

TEST(CBaseFilter, PinsShareTheFiltersReferenceCount)
{
    // The count covers objects of the whole process, so the test compares against a baseline
    // instead of a fixed number.
    const LONG before = CBaseObject::ObjectsActive();
    auto *filter = new TestFilter();
    TestOutputPin *pin = filter->AddPin<TestOutputPin>(L"Out");
    IBaseFilter *face = filter->Face();
    // Plain pointers are used here so that the returned counts can be followed: 1 through the
    // filter, 2 through the pin, 3 through the filter, then back down to 1.
    EXPECT_EQ(face->AddRef(), 1u);
    EXPECT_EQ(pin->Face()->AddRef(), 2u);
    EXPECT_EQ(face->AddRef(), 3u);
    EXPECT_EQ(face->Release(), 2u);
    EXPECT_EQ(face->Release(), 1u);
    // Two objects more than before: the filter and its pin.
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 2);
    // The last reference, held through the pin, destroys the filter and its pin.
    EXPECT_EQ(pin->Face()->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(CBaseFilter, EnumPinsFollowsThePinVersion)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    TestOutputPin *a = filter->AddPin<TestOutputPin>(L"A");
    TestInputPin *b = filter->AddPin<TestInputPin>(L"B");

    EXPECT_EQ(ref->EnumPins(nullptr), E_POINTER);
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(ref->EnumPins(&pins), S_OK);
    // Taken while the enumerator is alive, so a reference it may hold on the filter is already
    // part of the baseline.
    const ULONG refs = RefCount(ref);

    IPin *got[3] = {};
    ULONG fetched = 9;
    // More than one pin needs the count back.
    EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(pins->Next(3, got, nullptr), E_INVALIDARG);
    EXPECT_EQ(pins->Next(1, nullptr, &fetched), E_POINTER);
    EXPECT_EQ(pins->Next(0, got, nullptr), S_OK);
    // The refused calls and the request for zero pins wrote nothing. They did not move the
    // position either, as the next call still starts at the first pin.
    EXPECT_EQ(got[0], nullptr);
    // Three are asked for and two exist: the two are delivered, and S_FALSE says the request was
    // not filled.
    ASSERT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], a->Face());
    EXPECT_EQ(got[1], b->Face());
    // Each pin handed out holds a reference (on the filter).
    EXPECT_EQ(RefCount(ref), refs + 2);
    got[0]->Release();
    got[1]->Release();

    EXPECT_EQ(pins->Reset(), S_OK);
    ASSERT_EQ(pins->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(got[0], a->Face());
    got[0]->Release();
    CComPtr<IEnumPins> clone;
    ASSERT_EQ(pins->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    // The clone took over the position after "A". It then moves on its own: the first skip below
    // still finds "B" ahead in the enumerator it was cloned from.
    EXPECT_EQ(got[0], b->Face());
    got[0]->Release();
    EXPECT_EQ(pins->Skip(1), S_OK);
    EXPECT_EQ(pins->Skip(1), S_FALSE);
    EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // A new pin puts the enumerators out of step until Reset.
    TestOutputPin *c = filter->AddPin<TestOutputPin>(L"C");
    EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    CComPtr<IEnumPins> badClone;
    EXPECT_EQ(pins->Clone(&badClone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(badClone.Get(), nullptr);
    // Reset adopts the new pin list and goes back to the start, so skipping two passes "A" and "B"
    // and leaves "C".
    EXPECT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(2), S_OK);
    ASSERT_EQ(pins->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(got[0], c->Face());
    got[0]->Release();
    EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
}

// One case of Skip, with the position checked by what Next gives afterwards. In {1, 3, S_FALSE, 1}
// one pin is taken and two remain, so skipping three is refused and Next still gives pin 1. In {1,
// 2, S_OK, -1} the skip lands exactly on the end, which counts as success.
struct SkipRow {
    int start;       // pins taken before the skip
    ULONG count;     // pins skipped
    HRESULT result;  // of the skip
    int next;        // index of the pin Next gives after it, -1 for none
};

// Three pins. A skip past the end leaves the position where it was.
const SkipRow kSkips[] = {
    {0, 0, S_OK, 0},    {0, 1, S_OK, 1},      {0, 3, S_OK, -1}, {0, 4, S_FALSE, 0},  {1, 2, S_OK, -1},
    {1, 3, S_FALSE, 1}, {2, 100, S_FALSE, 2}, {3, 0, S_OK, -1}, {3, 1, S_FALSE, -1},
};

TEST(CBaseFilter, EnumPinsSkipStopsShortOfTheEnd)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    // A braced list is evaluated from left to right, so the pins are added as A, B, C and an index
    // here matches the enumeration order.
    const IPin *faces[] = {filter->AddPin<TestOutputPin>(L"A")->Face(), filter->AddPin<TestInputPin>(L"B")->Face(),
                           filter->AddPin<TestOutputPin>(L"C")->Face()};
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(ref->EnumPins(&pins), S_OK);

    for (const SkipRow &row : kSkips) {
        SCOPED_TRACE("from " + std::to_string(row.start) + " skip " + std::to_string(row.count));
        ASSERT_EQ(pins->Reset(), S_OK);
        // Moves to the starting position by taking pins one at a time, not with Skip, which is the
        // call being tested. The smart pointer inside the loop releases each pin again.
        for (int i = 0; i < row.start; ++i) {
            CComPtr<IPin> taken;
            ASSERT_EQ(pins->Next(1, &taken, nullptr), S_OK);
        }
        EXPECT_EQ(pins->Skip(row.count), row.result);
        IPin *next = nullptr;
        ULONG fetched = 9;
        EXPECT_EQ(pins->Next(1, &next, &fetched), row.next < 0 ? S_FALSE : S_OK);
        EXPECT_EQ(next, row.next < 0 ? nullptr : faces[row.next]);
        if (next)
            next->Release();
    }
}

TEST(CBaseFilter, FindPinByName)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    TestOutputPin *out = filter->AddPin<TestOutputPin>(L"Output");
    TestInputPin *in = filter->AddPin<TestInputPin>(L"Input");

    CComPtr<IPin> pin;
    ASSERT_EQ(ref->FindPin(L"Input", &pin), S_OK);
    EXPECT_EQ(pin.Get(), in->Face());
    // Emptied before it is passed again, because an output parameter is overwritten without
    // releasing what it held.
    pin.Release();
    ASSERT_EQ(ref->FindPin(L"Output", &pin), S_OK);
    EXPECT_EQ(pin.Get(), out->Face());
    pin.Release();

    IPin *none = reinterpret_cast<IPin *>(&none);
    // The comparison is case-sensitive, and the "Out" lookup below shows that the beginning of a
    // name is not enough.
    EXPECT_EQ(ref->FindPin(L"output", &none), VFW_E_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ref->FindPin(L"Out", &none), VFW_E_NOT_FOUND);
    EXPECT_EQ(ref->FindPin(nullptr, &none), E_POINTER);
    EXPECT_EQ(ref->FindPin(L"Input", nullptr), E_POINTER);
}

TEST(CBaseFilter, SyncSourceAndStreamTime)
{
    auto *filter = new TestFilter();
    CComPtr<IBaseFilter> ref(filter->Face());
    REFERENCE_TIME now = 0;
    EXPECT_EQ(filter->StreamTime(now), VFW_E_NO_CLOCK);

    FakeClock clock;
    FakeClock other;
    EXPECT_EQ(ref->SetSyncSource(&clock), S_OK);
    // Unlike the graph, the clock is referenced by the filter.
    EXPECT_EQ(clock.refs, 1u);
    IReferenceClock *got = nullptr;
    EXPECT_EQ(ref->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, &clock);
    EXPECT_EQ(clock.refs, 2u);
    got->Release();
    EXPECT_EQ(ref->GetSyncSource(nullptr), E_POINTER);

    clock.now = 50'000'000;
    ASSERT_EQ(ref->Run(20'000'000), S_OK);
    EXPECT_EQ(filter->StreamTime(now), S_OK);
    // Stream time is the clock's time less the start time given to Run: 50,000,000 - 20,000,000 =
    // 30,000,000 units of 100 ns, or three seconds.
    EXPECT_EQ(now, 30'000'000);
    clock.timeResult = E_FAIL;
    // A failure of the clock is passed on to the caller.
    EXPECT_EQ(filter->StreamTime(now), E_FAIL);
    ASSERT_EQ(ref->Stop(), S_OK);

    EXPECT_EQ(ref->SetSyncSource(&other), S_OK);
    EXPECT_EQ(clock.refs, 0u);
    EXPECT_EQ(other.refs, 1u);
    // Both clocks live on the stack and are destroyed before ref, so the filter must let go of the
    // last one here.
    EXPECT_EQ(ref->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(other.refs, 0u);
    EXPECT_EQ(ref->GetSyncSource(&got), S_OK);
    // Having no clock is a success with a null pointer. The variable still held the first clock's
    // address, so the null was written by the call.
    EXPECT_EQ(got, nullptr);
}

// A filter with a registration record.
class SetupFilter : public TestFilter {
public:
    SetupFilter() : TestFilter(kTestClsid) {}
    // Supplying this record is what makes Register and Unregister do real work; a filter without
    // one gets S_FALSE from both.
    const AMOVIESETUP_FILTER *GetSetupData() override { return &m_setup; }

private:
    // The three records refer to one another by address inside this object, so the data returned
    // by GetSetupData is valid only while the filter lives.
    const AMOVIESETUP_MEDIATYPE m_type = {&MEDIATYPE_Stream, &GUID_NULL};
    const AMOVIESETUP_PIN m_pin = {
        const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &m_type};
    const AMOVIESETUP_FILTER m_setup = {&kTestClsid, L"Setup Test Filter", MERIT_NORMAL, 1, &m_pin};
};

TEST(CBaseFilter, RegisterEntersTheSetupDataInTheFilterMapper)
{
    // The filter mapper is reached through COM, so this thread must be initialised first. The
    // inner block releases the filter's interface before CoUninitialize runs.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    {
        auto *filter = new SetupFilter();
        CComPtr<IAMovieSetup> setup;
        ASSERT_EQ(filter->Face()->QueryInterface(IID_IAMovieSetup, setup.ppv()), S_OK);

        ASSERT_EQ(setup->Register(), S_OK);
        TlRegisteredFilter found;
        ASSERT_TRUE(TlMapperFindIn(CLSID_LegacyAmFilterCategory, kTestClsid, &found));
        EXPECT_EQ(found.name, L"Setup Test Filter");
        EXPECT_EQ(found.merit, static_cast<DWORD>(MERIT_NORMAL));
        EXPECT_EQ(found.version, 1u);
        ASSERT_EQ(found.pins.size(), 1u);
        EXPECT_EQ(found.pins[0].name, L"Input");
        ASSERT_EQ(found.pins[0].types.size(), 1u);
        EXPECT_EQ(found.pins[0].types[0].major, MEDIATYPE_Stream);

        // Also removes the entry from the shared registration, so later tests do not find it.
        EXPECT_EQ(setup->Unregister(), S_OK);
        EXPECT_FALSE(TlMapperFindIn(CLSID_LegacyAmFilterCategory, kTestClsid, &found));
        // Unregistering what is not registered succeeds.
        EXPECT_EQ(setup->Unregister(), S_OK);
    }
    CoUninitialize();
}

TEST(CBaseFilter, TheLastReleaseDropsTheClock)
{
    // Declared outside the block to outlive the filter. The clock is not unset by hand here, so it
    // is the filter's destruction that must release it.
    FakeClock clock;
    {
        auto *filter = new TestFilter();
        CComPtr<IBaseFilter> ref(filter->Face());
        ref->SetSyncSource(&clock);
        EXPECT_EQ(clock.refs, 1u);
    }
    EXPECT_EQ(clock.refs, 0u);
}

}  // namespace
