// The lifetime of output pins that leave the filter's pin set. Invariant: no
// pin is freed while anything can still reach it through a counted
// reference (a host's, a peer's), and none outlives the last such
// reference once it is unconnected. Each case takes a pin out of the set the
// way a host or a graph does (the input disconnected and connected to a new
// source), with the old pin still held in one of the ways hosts hold it,
// then uses the pin: under AddressSanitizer a pin freed too early is a
// heap-use-after-free; the live-pin count shows one freed too late.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/splitter/splitter_core_helpers.h"
#include "tests/splitter/splitter_graph_test.h"

using namespace core_test;

namespace {

TestStream OneTrack(REFERENCE_TIME duration)
{
    TestStream stream;
    stream.duration = duration;
    stream.AddTrack(0, TestTrackKind::Audio, 1024);
    for (uint32_t i = 0; i < 4; ++i)
        stream.AddSequencedPacket(0, SECOND * i, SECOND * (i + 1), TEST_PACKET_SYNC, i, 32);
    return stream;
}

// The filter's output pin as IBaseFilter::FindPin finds it, by its id.
CComPtr<IPin> FindOutputById(IBaseFilter *filter)
{
    CComPtr<IPin> pin;
    LPWSTR id = nullptr;
    if (CComPtr<IPin> first = FindPin(filter, PINDIR_OUTPUT); first && SUCCEEDED(first->QueryId(&id))) {
        EXPECT_EQ(S_OK, filter->FindPin(id, &pin));
        CoTaskMemFree(id);
    }
    return pin;
}

// A pin reached through a reference behaves as a pin: its filter, its direction.
void ExpectAnswersAsOutputPin(IPin *pin, IBaseFilter *filter, const std::string &when)
{
    SCOPED_TRACE(when);
    PIN_INFO info = {};
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    EXPECT_EQ(filter, info.pFilter);
    info.pFilter->Release();
    CComPtr<IEnumMediaTypes> types;
    EXPECT_EQ(S_OK, pin->EnumMediaTypes(&types));
}

class OutputPinLifetimeTest : public SplitterGraphTest {
protected:
    // Disconnects the splitter's input from its source and connects it to a
    // new source of the stream: the old outputs leave, new ones are built.
    void ReconnectInput(const TestStream &stream)
    {
        // The input first: a source the graph still runs refuses its side,
        // and leaves the graph (stopped and disconnected) afterwards.
        CComPtr<IPin> input = FindPin(graph.Filter(), PINDIR_INPUT);
        ASSERT_EQ(S_OK, graph.graph->Disconnect(input));
        ASSERT_EQ(S_OK, graph.graph->RemoveFilter(graph.source));
        graph.source = CreateMemorySource(stream.Serialize());
        ASSERT_TRUE(graph.source);
        ASSERT_EQ(S_OK, graph.graph->AddFilter(graph.source, L"Source"));
        ASSERT_EQ(S_OK, ConnectFilters(graph.graph, graph.source, graph.Filter()));
    }

    // Runs the graph, then stops the splitter alone (its IMediaFilter): the
    // sinks keep running and refuse to disconnect.
    void RunThenStopSplitterAlone()
    {
        ASSERT_EQ(S_OK, graph.control->Run());
        ASSERT_EQ(S_OK, graph.Filter()->Stop());
    }

    IBaseFilter *Sink() { return graph.sinks.at(0); }
};

// ---- a host's own reference ----------------------------------------------------

struct HeldBy {
    const char *name;
    std::function<CComPtr<IPin>(IBaseFilter *)> take;
};

class HeldPinTest : public OutputPinLifetimeTest, public ::testing::WithParamInterface<HeldBy> {};

TEST_P(HeldPinTest, OutlivesReconnectionsUntilReleased)
{
    const int live = CTestOutputPin::Live();
    Build(OneTrack(4 * SECOND), {}, {.connectSinks = false});
    CComPtr<IPin> held = GetParam().take(graph.Filter());
    ASSERT_TRUE(held);

    ReconnectInput(OneTrack(2 * SECOND));
    EXPECT_EQ(1u, splitter->RetiredPinCount());
    ExpectAnswersAsOutputPin(held, graph.Filter(), "after one reconnection");
    // A second connection used to free the pins the first one retired.
    ReconnectInput(OneTrack(3 * SECOND));
    ExpectAnswersAsOutputPin(held, graph.Filter(), "after two reconnections");
    EXPECT_EQ(1u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 2, CTestOutputPin::Live());
    CComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, held->ConnectedTo(&peer));

    held.Release();
    EXPECT_EQ(0u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 1, CTestOutputPin::Live());
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldPinTest,
                         ::testing::Values(HeldBy{"FindPin",
                                                  [](IBaseFilter *filter) { return FindOutputById(filter); }},
                                           HeldBy{"EnumPins",
                                                  [](IBaseFilter *filter) {
                                                      CComPtr<IEnumPins> pins;
                                                      EXPECT_EQ(S_OK, filter->EnumPins(&pins));
                                                      CComPtr<IPin> pin;
                                                      ULONG fetched = 0;
                                                      EXPECT_EQ(S_OK, pins->Next(1, &pin, &fetched));
                                                      return pin;
                                                  }}),
                         [](const ::testing::TestParamInfo<HeldBy> &info) { return std::string(info.param.name); });

// ---- a peer that refuses to let go ---------------------------------------------

// The graph runs, the splitter alone is stopped and its input reconnected:
// the running sink refuses to disconnect and keeps pointing at the old pin
// through the reconnection and until the graph's own teardown.
TEST_F(OutputPinLifetimeTest, RunningRendererKeepsItsPeerThroughReconnections)
{
    const int live = CTestOutputPin::Live();
    Build(OneTrack(4 * SECOND));
    RunThenStopSplitterAlone();
    CComPtr<IPin> sinkInput = FindPin(Sink(), PINDIR_INPUT);

    ReconnectInput(OneTrack(2 * SECOND));
    ReconnectInput(OneTrack(3 * SECOND));
    CComPtr<IPin> peer;
    ASSERT_EQ(S_OK, sinkInput->ConnectedTo(&peer));
    ExpectAnswersAsOutputPin(peer, graph.Filter(), "the running sink's peer");
    EXPECT_EQ(1u, splitter->RetiredPinCount());
    peer.Release();
    sinkInput.Release();

    // The graph's teardown disconnects the sink, which lets the pin go.
    ASSERT_EQ(S_OK, graph.control->Stop());
    graph = SplitterGraph();
    splitter = nullptr;
    EXPECT_EQ(live, CTestOutputPin::Live());
}

// The pin's own side is disconnected while the running sink refuses its side.
TEST_F(OutputPinLifetimeTest, PinDisconnectedOnItsSideOnlyStaysForTheRefusingPeer)
{
    const int live = CTestOutputPin::Live();
    Build(OneTrack(4 * SECOND));
    RunThenStopSplitterAlone();
    CComPtr<IPin> output = FindPin(graph.Filter(), PINDIR_OUTPUT);
    CComPtr<IPin> sinkInput = FindPin(Sink(), PINDIR_INPUT);
    ASSERT_EQ(S_OK, output->Disconnect());
    EXPECT_EQ(VFW_E_NOT_STOPPED, sinkInput->Disconnect());
    output.Release();

    ReconnectInput(OneTrack(2 * SECOND));
    ReconnectInput(OneTrack(3 * SECOND));
    CComPtr<IPin> peer;
    ASSERT_EQ(S_OK, sinkInput->ConnectedTo(&peer));
    ExpectAnswersAsOutputPin(peer, graph.Filter(), "the refusing sink's peer");
    peer.Release();

    ASSERT_EQ(S_OK, graph.control->Stop());
    ASSERT_EQ(S_OK, sinkInput->Disconnect());
    EXPECT_EQ(0u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 1, CTestOutputPin::Live());
}

// ---- no new life for a retired pin ---------------------------------------------

TEST_F(OutputPinLifetimeTest, RetiredPinRefusesNewConnections)
{
    const int live = CTestOutputPin::Live();
    Build(OneTrack(4 * SECOND), {}, {.connectSinks = false});
    CComPtr<IPin> held = FindOutputById(graph.Filter());
    ASSERT_TRUE(held);
    ReconnectInput(OneTrack(2 * SECOND));

    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    ASSERT_EQ(S_OK, graph.graph->AddFilter(sink, L"Late sink"));
    CComPtr<IPin> sinkInput = FindPin(sink, PINDIR_INPUT);
    EXPECT_EQ(E_UNEXPECTED, graph.graph->ConnectDirect(held, sinkInput, nullptr));
    CComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, sinkInput->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, held->ConnectedTo(&peer));

    // The filter's current output still connects.
    CComPtr<IPin> current = FindOutputById(graph.Filter());
    ASSERT_TRUE(current);
    EXPECT_NE(held.Get(), current.Get());
    EXPECT_EQ(S_OK, graph.graph->ConnectDirect(current, sinkInput, nullptr));

    held.Release();
    EXPECT_EQ(live + 1, CTestOutputPin::Live());
}

// ---- nothing kept that nothing holds -------------------------------------------

TEST_F(OutputPinLifetimeTest, AThousandReconnectionsKeepNoRetiredPin)
{
    const int live = CTestOutputPin::Live();
    Build(OneTrack(4 * SECOND), {}, {.connectSinks = false});
    for (int i = 0; i < 1000; ++i) {
        ReconnectInput(OneTrack(SECOND * (1 + i % 4)));
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(0u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 1, CTestOutputPin::Live());
    EXPECT_EQ(2, splitter->GetPinCount());
}

}  // namespace
