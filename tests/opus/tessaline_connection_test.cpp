// CTessaline run without a connection to read from, as a host leaves it when
// a stream is refused (it then tries the next filter) or when it rebuilds a
// graph: the input was refused or disconnected, then the filter is paused.
// The worker must run its cycle without reading a byte through the reader
// the input pin has let go of, deliver nothing and stop cleanly, whether
// the upstream filter is still alive (a read would decode the whole stream
// into nowhere) or already destroyed (a read would touch freed memory).
//
// The end of the worker's cycle is seen in its end-of-stream log line, so
// no test depends on timing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/fixtures/log_capture.h"
#include "tests/opus/tessaline_harness.h"

namespace {

enum class LostInput { Refused, Disconnected };
enum class Upstream { KeptAlive, Destroyed };

struct NoInputCase {
    const char *name;
    LostInput input;
    Upstream upstream;
};

const NoInputCase kNoInputCases[] = {
    {"RefusedUpstreamAlive", LostInput::Refused, Upstream::KeptAlive},
    {"RefusedUpstreamDestroyed", LostInput::Refused, Upstream::Destroyed},
    {"DisconnectedUpstreamAlive", LostInput::Disconnected, Upstream::KeptAlive},
    {"DisconnectedUpstreamDestroyed", LostInput::Disconnected, Upstream::Destroyed},
};

// Waits for the worker's end-of-stream decision, logged once its demux loop
// has ended ("Will EndOfStream: ..." or "Ignore EndOfStream: ...").
bool WaitForEndOfCycle(const LogCapture &log)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (log.CountPrefix(L"Will EndOfStream") + log.CountPrefix(L"Ignore EndOfStream") > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class TessalineWithoutInput : public testing::TestWithParam<NoInputCase> {};

TEST_P(TessalineWithoutInput, APauseRunsACycleThatReadsNothingAndDeliversNothing)
{
    const NoInputCase &c = GetParam();
    LogCapture &log = LogCapture::Instance();
    ASSERT_TRUE(log.IsInstalled());

    // A header rate of 44100 (every file encoded from CD audio) is refused.
    const uint32_t rate = c.input == LostInput::Refused ? 44100 : 48000;
    const OggBytes bytes = BuildOpusStream(Head(2, rate), Stereo());

    GraphChain chain;
    TessalineInstance tessaline = NewTessaline();
    ByteSource source = NewByteSource(bytes);
    ASSERT_TRUE(tessaline.filter && source.filter);
    chain.graph = CreateGraph();
    ASSERT_TRUE(chain.graph);
    ASSERT_EQ(S_OK, chain.graph->QueryInterface(IID_IMediaControl, chain.control.ppv()));
    ASSERT_EQ(S_OK, chain.graph->AddFilter(source.filter, L"Source"));
    ASSERT_EQ(S_OK, chain.graph->AddFilter(tessaline.filter, L"Filter"));

    const HRESULT connected = ConnectFilters(chain.graph, source.filter, tessaline.filter);
    if (c.input == LostInput::Refused) {
        ASSERT_TRUE(FAILED(connected));
    } else {
        ASSERT_EQ(S_OK, connected);
        ASSERT_EQ(2, tessaline.object->GetPinCount());
        CComPtr<IPin> input = FindPin(tessaline.filter, PINDIR_INPUT);
        CComPtr<IPin> output = FindPin(source.filter, PINDIR_OUTPUT);
        ASSERT_EQ(S_OK, chain.graph->Disconnect(output));
        ASSERT_EQ(S_OK, chain.graph->Disconnect(input));
    }
    ASSERT_EQ(1, tessaline.object->GetPinCount());
    source.faults->ClearReadLog();

    if (c.upstream == Upstream::Destroyed) {
        ASSERT_EQ(S_OK, chain.graph->RemoveFilter(source.filter));
        source = ByteSource();
    }

    log.Clear();
    ASSERT_EQ(S_OK, tessaline.filter->Pause());
    ASSERT_TRUE(WaitForEndOfCycle(log));
    EXPECT_EQ(S_OK, tessaline.filter->Stop());

    if (c.upstream == Upstream::KeptAlive) {
        EXPECT_EQ(0u, source.faults->GetReadCount());
    }
    EXPECT_EQ(1, tessaline.object->GetPinCount());
}

INSTANTIATE_TEST_SUITE_P(Orders, TessalineWithoutInput, testing::ValuesIn(kNoInputCases),
                         [](const testing::TestParamInfo<NoInputCase> &info) { return std::string(info.param.name); });

// After the refusal, the host connects the same filter to a stream it
// accepts: that run reads and delivers as usual.
TEST(TessalineWithoutInputThenConnected, AStreamConnectedAfterARefusalPlaysWhole)
{
    TessalineGraph graph;
    TessalineInstance tessaline = NewTessaline();
    ByteSource refused = NewByteSource(BuildOpusStream(Head(2, 44100), Stereo()));
    CComPtr<IGraphBuilder> scratch = CreateGraph();
    ASSERT_TRUE(scratch && tessaline.filter && refused.filter);
    ASSERT_EQ(S_OK, scratch->AddFilter(refused.filter, L"Refused"));
    ASSERT_EQ(S_OK, scratch->AddFilter(tessaline.filter, L"Filter"));
    ASSERT_TRUE(FAILED(ConnectFilters(scratch, refused.filter, tessaline.filter)));
    ASSERT_EQ(S_OK, scratch->RemoveFilter(tessaline.filter));

    ByteSource good = NewByteSource(BuildOpusStream(Head(), Stereo()));
    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    ASSERT_TRUE(good.filter && sink);
    graph.tessaline = tessaline;
    graph.source = good;
    ASSERT_EQ(S_OK, BuildChain(good.filter, tessaline.filter, sink, &graph.chain));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    EXPECT_EQ(Stereo().size(), graph.Samples().size());
}

}  // namespace
