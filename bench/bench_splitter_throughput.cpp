// Packets per second through the splitter framework: the test format's worker
// produces packets as fast as it can, DeliverPacket routes them to the output
// pins' queues, each pin's delivery thread turns them into samples, and a
// recording sink per pin counts them. One iteration plays the whole script
// from the start to the end of stream on every pin, for 1 and 4 output pins.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/fixtures/test_splitter.h"

namespace {

constexpr REFERENCE_TIME kInterval = 200000;  // 20 ms per packet and track
constexpr DWORD kWaitMs = 60000;

TestTrackKind KindOf(int index)
{
    // One video pin among the audio pins, as a player's files have them.
    return index == 1 ? TestTrackKind::Video : TestTrackKind::Audio;
}

void BM_SplitterThroughput(benchmark::State &state)
{
    const int pins = static_cast<int>(state.range(0));
    const int packetsPerPin = static_cast<int>(state.range(1));
    const size_t packetSize = static_cast<size_t>(state.range(2));

    std::vector<TestTrack> tracks;
    for (int i = 0; i < pins; ++i) {
        TestTrack track;
        track.number = static_cast<DWORD>(i);
        track.kind = KindOf(i);
        track.sampleSize = static_cast<DWORD>(packetSize);
        tracks.push_back(track);
    }
    const TestStream stream = SequencedStream(tracks, packetsPerPin, kInterval, packetSize);

    TestSplitterOptions options;
    options.recordPackets = false;
    SplitterGraph graph;
    if (FAILED(BuildSplitterGraph(stream.Serialize(), options, {}, &graph))) {
        state.SkipWithError("the graph could not be built");
        return;
    }
    for (const CComPtr<ITlRecordingSink> &recorder : graph.recorders)
        recorder->SetStoreBytes(FALSE);

    for (auto _ : state) {
        if (FAILED(graph.control->Run())) {
            state.SkipWithError("Run failed");
            break;
        }
        for (const CComPtr<ITlRecordingSink> &recorder : graph.recorders) {
            if (recorder->WaitForEndOfStream(kWaitMs) != S_OK) {
                state.SkipWithError("no end of stream");
                break;
            }
        }
        graph.control->Stop();
        for (const CComPtr<ITlRecordingSink> &recorder : graph.recorders)
            recorder->ClearLog();
    }

    const int64_t packets = static_cast<int64_t>(pins) * packetsPerPin;
    state.SetItemsProcessed(state.iterations() * packets);
    state.SetBytesProcessed(state.iterations() * packets * static_cast<int64_t>(packetSize));
    state.counters["packets/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * packets), benchmark::Counter::kIsRate);
}

// Pins, packets per pin, bytes per packet.
BENCHMARK(BM_SplitterThroughput)
    ->Args({1, 20000, 256})
    ->Args({4, 5000, 256})
    ->Args({1, 5000, 4096})
    ->Args({4, 1250, 4096})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
