// CTessaline under host call orders that leave the filter and its graph in
// different states: a filter the host runs alone while its graph is stopped,
// and taken out of that graph while it runs. Meant for ThreadSanitizer as
// well as for the normal build; no test here installs the log capture, whose
// lock would order the threads and hide what they race on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/opus/tessaline_harness.h"

namespace {

// The graph stays stopped; the host pauses the filter itself, so the graph's
// RemoveFilter does not stop it and leaves it running outside any graph,
// while its worker starts cycles (each asks whether the filter is in a
// graph). Only the input is connected: nothing downstream orders the
// worker's first cycle with the removal.
TEST(TessalineHostOrder, AFilterRunningAloneLeavesItsStoppedGraph)
{
    CComPtr<IGraphBuilder> graph = CreateGraph();
    ASSERT_TRUE(graph);
    ByteSource source = NewByteSource(BuildOpusStream(Head(), CorpusAudio(2, 2.0).packets));
    TessalineInstance tessaline = NewTessaline();
    ASSERT_TRUE(source.filter && tessaline.filter);
    IBaseFilter *filter = tessaline.filter;
    ASSERT_EQ(S_OK, graph->AddFilter(source.filter, L"Source"));
    ASSERT_EQ(S_OK, graph->AddFilter(filter, L"Tessaline"));
    ASSERT_EQ(S_OK, ConnectFilters(graph, source.filter, filter));
    CComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IMediaSeeking, seeking.ppv()));

    ASSERT_EQ(S_OK, filter->Pause());
    // The worker's first cycle runs unordered with this thread from here on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(S_OK, graph->RemoveFilter(filter));
    FILTER_INFO info = {};
    ASSERT_EQ(S_OK, filter->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);

    // Further cycles, outside the graph.
    for (LONGLONG position : {kUnitsPerSecond / 2, kUnitsPerSecond}) {
        EXPECT_EQ(S_OK,
                  seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
    }
    EXPECT_EQ(S_OK, filter->Stop());
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, filter->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    // The removal disconnected the source's side; stopped, ours goes too.
    CComPtr<IPin> input = FindPin(filter, PINDIR_INPUT);
    ASSERT_TRUE(input);
    EXPECT_EQ(S_OK, input->Disconnect());
}

}  // namespace
