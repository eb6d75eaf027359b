// The hosts' pin lookup (tessaline/find_pin.h), as the tool and the Windows
// test programs use it: the pins of a direction in the filter's order, a
// reference handed over for the one found and none kept for the others.

#include "tessaline/find_pin.h"

#include <gtest/gtest.h>

#include "opus/tessaline.h"
#include "tests/fixtures/ref_count.h"
#include "tests/fixtures/test_splitter.h"

namespace {

// REFERENCE_TIME counts units of 100 nanoseconds, so 200000 is 20 ms.
constexpr REFERENCE_TIME kInterval = 200000;

// Each lookup is compared with the pin the splitter itself holds at that index, so both the order
// and the identity of the pins are checked. The two audio tracks and one video track give three
// outputs, at indexes 0 to 2.
TEST(FindPin, GivesThePinsOfADirectionInTheFiltersOrder)
{
    const std::vector<TestTrack> tracks = {{0, TestTrackKind::Audio},
                                           {1, TestTrackKind::Audio},
                                           {2, TestTrackKind::Video}};
    SplitterGraphOptions graphOptions;
    graphOptions.connectSinks = false;
    SplitterGraph graph;
    ASSERT_EQ(S_OK,
              BuildSplitterGraph(SequencedStream(tracks, 4, kInterval, 64).Serialize(), {}, graphOptions, &graph));
    IBaseFilter *filter = graph.Filter();
    // Fatal if it fails, because the loop below uses the track count to index the splitter's own
    // pins.
    ASSERT_EQ(graph.splitter->OutputPinCount(), tracks.size());

    for (ULONG index = 0; index < tracks.size(); ++index) {
        SCOPED_TRACE(index);
        IPin *pin = nullptr;
        ASSERT_EQ(S_OK, TessalineFindPin(filter, PINDIR_OUTPUT, index, &pin));
        // The cast converts the splitter's pin pointer to its IPin base, so the same interface is
        // compared on both sides.
        EXPECT_EQ(pin, static_cast<IPin *>(graph.splitter->OutputPin(index)));
        // A successful lookup hands over a reference, which the caller has to release.
        pin->Release();
    }
    IPin *input = nullptr;
    ASSERT_EQ(S_OK, TessalineFindPin(filter, PINDIR_INPUT, 0, &input));
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    EXPECT_EQ(S_OK, input->QueryDirection(&direction));
    EXPECT_EQ(direction, PINDIR_INPUT);
    // Starts null so that the release below is skipped if ConnectedTo fails; on success it returns
    // a reference of its own.
    IPin *connected = nullptr;
    EXPECT_EQ(S_OK, input->ConnectedTo(&connected));
    if (connected)
        connected->Release();
    input->Release();

    // Past the last pin of each direction.
    struct Missing {
        PIN_DIRECTION direction;
        ULONG index;
    };
    for (const Missing &missing : {Missing{PINDIR_OUTPUT, ULONG(tracks.size())}, Missing{PINDIR_INPUT, 1}}) {
        // A non-null value that is never dereferenced: only a lookup that clears the result on
        // failure can make the null check below pass.
        IPin *pin = reinterpret_cast<IPin *>(&graph);
        EXPECT_EQ(VFW_E_NOT_FOUND, TessalineFindPin(filter, missing.direction, missing.index, &pin));
        EXPECT_EQ(pin, nullptr);
    }
}

TEST(FindPin, AnUnconnectedTessalineHasItsInputAndNoOutput)
{
    HRESULT hr = S_OK;
    CUnknown *object = CTessaline::CreateInstance(nullptr, &hr);
    ASSERT_NE(object, nullptr);
    // CreateInstance returns the object with a count of zero, so a reference is taken before the
    // query. Once the query has added its own, the first is dropped and `filter` alone keeps the
    // object alive.
    object->NonDelegatingAddRef();
    IBaseFilter *filter = nullptr;
    ASSERT_EQ(S_OK, object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&filter)));
    object->NonDelegatingRelease();

    IPin *pin = nullptr;
    EXPECT_EQ(VFW_E_NOT_FOUND, TessalineFindPin(filter, PINDIR_OUTPUT, 0, &pin));
    EXPECT_EQ(pin, nullptr);
    ASSERT_EQ(S_OK, TessalineFindPin(filter, PINDIR_INPUT, 0, &pin));
    ASSERT_NE(pin, nullptr);
    PIN_INFO info = {};
    EXPECT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(info.pFilter, filter);
    // QueryPinInfo adds a reference to the filter it reports, so this is released apart from the
    // pin and the filter pointer.
    if (info.pFilter)
        info.pFilter->Release();
    pin->Release();
    filter->Release();
}

TEST(FindPin, KeepsNoReferenceBeyondThePinItHandsOver)
{
    const std::vector<TestTrack> tracks = {{0, TestTrackKind::Audio}, {1, TestTrackKind::Audio}};
    SplitterGraphOptions graphOptions;
    graphOptions.connectSinks = false;
    SplitterGraph graph;
    ASSERT_EQ(S_OK,
              BuildSplitterGraph(SequencedStream(tracks, 4, kInterval, 64).Serialize(), {}, graphOptions, &graph));
    IBaseFilter *filter = graph.Filter();
    // In the DirectShow base classes a pin's references are counted on its filter, so a pin left
    // unreleased by the lookup would raise this count.
    const ULONG before = RefCount(filter);
    // Found after passing over other pins; not found after passing them all.
    IPin *pin = nullptr;
    ASSERT_EQ(S_OK, TessalineFindPin(filter, PINDIR_OUTPUT, 1, &pin));
    pin->Release();
    EXPECT_EQ(RefCount(filter), before);
    // Outputs are 0 and 1, so index 2 makes the lookup go through all the pins without a match.
    EXPECT_EQ(VFW_E_NOT_FOUND, TessalineFindPin(filter, PINDIR_OUTPUT, 2, &pin));
    EXPECT_EQ(RefCount(filter), before);
}

TEST(FindPin, NullArgumentsAreRefused)
{
    // Set to a non-null address first, to show that the result is cleared even when the filter is
    // the null argument.
    IPin *pin = reinterpret_cast<IPin *>(&pin);
    EXPECT_EQ(E_POINTER, TessalineFindPin(nullptr, PINDIR_INPUT, 0, &pin));
    EXPECT_EQ(pin, nullptr);
    // A real filter is needed here, so that the missing result pointer is the sole reason for
    // E_POINTER.
    SplitterGraph graph;
    SplitterGraphOptions graphOptions;
    graphOptions.connectSinks = false;
    ASSERT_EQ(S_OK, BuildSplitterGraph(SequencedStream({{0, TestTrackKind::Audio}}, 1, kInterval, 64).Serialize(), {},
                                       graphOptions, &graph));
    EXPECT_EQ(E_POINTER, TessalineFindPin(graph.Filter(), PINDIR_INPUT, 0, nullptr));
}

}  // namespace
