// IBufferInfo on the splitter filter: the number of output queues, each
// queue's packet count and byte size, and the delivery priority.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/fixtures/graph_fixture.h"
#include "tests/splitter/probe_splitter.h"

namespace {

// Each test starts with a new splitter that has no output pins, held once as the concrete class
// and once through its IBufferInfo interface. Tests add pins and queue packets through the
// concrete side, then read the results back through the interface, so both must refer to the same
// object. No test runs a graph, so the queued entries stay where they were put and the counts can
// be compared exactly. The fatal asserts in SetUp keep a test body from running with a null
// pointer.
class BufferInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        filter = NewProbeSplitter();
        ASSERT_TRUE(filter);
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IBufferInfo, info.ppv()));
    }

    CComPtr<CProbeSplitter> filter;
    CComPtr<IBufferInfo> info;
};

TEST_F(BufferInfoTest, OneQueuePerOutputPin)
{
    EXPECT_EQ(0, info->CountQueues());
    ASSERT_NE(nullptr, AddProbePin(filter, 0, MEDIATYPE_Audio));
    EXPECT_EQ(1, info->CountQueues());
    ASSERT_NE(nullptr, AddProbePin(filter, 1, MEDIATYPE_Video));
    // A second pin on a used track number still has its own queue.
    ASSERT_NE(nullptr, AddProbePin(filter, 1, MEDIATYPE_Video));
    // Three pins share two track numbers, so a count by distinct track would give 2 here.
    EXPECT_EQ(3, info->CountQueues());
}

TEST_F(BufferInfoTest, QueueStatusOfAnUnconnectedPinIsSFalse)
{
    CProbePin *audio = AddProbePin(filter, 0, MEDIATYPE_Audio);
    CProbePin *video = AddProbePin(filter, 1, MEDIATYPE_Video);
    ASSERT_NE(nullptr, audio);
    ASSERT_NE(nullptr, video);
    audio->Queue(TimedPacket(0, true, 100));
    audio->Queue(TimedPacket(1, true, 200));
    audio->Queue(TimedPacket(2, true, 300));
    // The end-of-stream marker counts as an entry but has no bytes.
    audio->Queue(nullptr);
    video->Queue(TimedPacket(0, true, 7));

    // Starting from -1, a value that no real count has, shows whether the call wrote its outputs.
    // S_FALSE is a success code: both outputs are filled in although the pin has no peer.
    int packets = -1, bytes = -1;
    EXPECT_EQ(S_FALSE, info->GetQueueStatus(0, &packets, &bytes));
    EXPECT_EQ(4, packets);
    // The bytes are 100 + 200 + 300, while the packet count of 4 includes the marker.
    EXPECT_EQ(600, bytes);
    EXPECT_EQ(S_FALSE, info->GetQueueStatus(1, &packets, &bytes));
    EXPECT_EQ(1, packets);
    EXPECT_EQ(7, bytes);
}

TEST_F(BufferInfoTest, IndicesOutsideThePinsAreInvalid)
{
    ASSERT_NE(nullptr, AddProbePin(filter, 0, MEDIATYPE_Audio));
    ASSERT_NE(nullptr, AddProbePin(filter, 1, MEDIATYPE_Audio));
    // With two pins the valid indices are 0 and 1, so 2 is the first one past the end. The
    // negative values must be caught as well, not only those that are too large.
    for (int index : {2, 3, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE("index " + std::to_string(index));
        int packets = -1, bytes = -1;
        EXPECT_EQ(E_INVALIDARG, info->GetQueueStatus(index, &packets, &bytes));
        // A refused call leaves the caller's variables as they were.
        EXPECT_EQ(-1, packets);
        EXPECT_EQ(-1, bytes);
    }
    int packets = -1, bytes = -1;
    // Without pins even index 0 is out of range.
    CComPtr<CProbeSplitter> empty = NewProbeSplitter();
    EXPECT_EQ(E_INVALIDARG, empty->GetQueueStatus(0, &packets, &bytes));
}

TEST_F(BufferInfoTest, NullOutPointersAreRefused)
{
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    pin->Queue(TimedPacket(0, true, 5));
    int value = -1;
    EXPECT_EQ(E_POINTER, info->GetQueueStatus(0, nullptr, &value));
    // The valid pointer must stay unwritten too: when one of the two is null, the call does no
    // half of the work.
    EXPECT_EQ(-1, value);
    EXPECT_EQ(E_POINTER, info->GetQueueStatus(0, &value, nullptr));
    EXPECT_EQ(-1, value);
    // A bad index is reported before a bad pointer.
    EXPECT_EQ(E_INVALIDARG, info->GetQueueStatus(1, nullptr, nullptr));
}

TEST_F(BufferInfoTest, QueueStatusOfAConnectedPinIsSOk)
{
    CProbePin *pin = AddProbePin(filter, 0, MEDIATYPE_Audio);
    ASSERT_NE(nullptr, pin);
    CComPtr<IGraphBuilder> graph = CreateGraph();
    ASSERT_TRUE(graph);
    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    ASSERT_TRUE(sink);
    CComPtr<IBaseFilter> splitter;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IBaseFilter, splitter.ppv()));
    // Both filters have to be in the graph before their pins can be connected through it.
    ASSERT_EQ(S_OK, graph->AddFilter(splitter, L"Probe"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, L"Sink"));
    CComPtr<IPin> input = FindPin(sink, PINDIR_INPUT);
    ASSERT_TRUE(input);
    // The null media type leaves the choice of format to the two pins.
    ASSERT_EQ(S_OK, graph->ConnectDirect(pin, input, nullptr));
    ASSERT_TRUE(pin->IsConnected());

    pin->Queue(TimedPacket(0, true, 40));
    pin->Queue(TimedPacket(1, true, 2));
    int packets = -1, bytes = -1;
    EXPECT_EQ(S_OK, info->GetQueueStatus(0, &packets, &bytes));
    EXPECT_EQ(2, packets);
    EXPECT_EQ(42, bytes);

    // Disconnect releases only the pin it is given, so each end of the connection needs its own
    // call.
    ASSERT_EQ(S_OK, graph->Disconnect(pin));
    ASSERT_EQ(S_OK, graph->Disconnect(input));
    // Only the return code follows the connection: the two packets queued earlier are still
    // counted after it is gone.
    EXPECT_EQ(S_FALSE, info->GetQueueStatus(0, &packets, &bytes));
    EXPECT_EQ(2, packets);
    ASSERT_EQ(S_OK, graph->RemoveFilter(splitter));
    ASSERT_EQ(S_OK, graph->RemoveFilter(sink));
}

TEST_F(BufferInfoTest, DeliveryPriorityIsTheLastOneApplied)
{
    EXPECT_EQ(0, info->GetDeliveryPriority());
    // The value is stored straight into the filter's field, so the getter must read that field at
    // each call. Going to -1 and back to 0 shows that an earlier value does not stick.
    filter->m_nDeliveryPriority.store(-1);
    EXPECT_EQ(-1, info->GetDeliveryPriority());
    filter->m_nDeliveryPriority.store(0);
    EXPECT_EQ(0, info->GetDeliveryPriority());
}

}  // namespace
