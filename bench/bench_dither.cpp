// Throughput of the 16-bit dither: the optimised DitherToInt16 beside the
// step-by-step reference, per 20 ms packet (960 frames), as the decoder calls it.

#include "opus/dither.h"
#include "tests/fixtures/reference_dither.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kFramesPerPacket = 960;

// A tone with some noise, never silent, so every sample is dithered.
std::vector<float> Signal(int channels)
{
    // The fixed seed gives both benchmarks the same input. With the tone at 0.5 and the noise at
    // 0.05 the peak stays within about 0.55, below full scale, so the signal itself does not clip.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> v(size_t(kFramesPerPacket) * channels);
    for (int i = 0; i < kFramesPerPacket; ++i)
        for (int c = 0; c < channels; ++c)
            v[size_t(i) * channels + c] = 0.5f * std::sin(0.0576f * float(i) * float(c + 1)) + noise(rng);
    return v;
}

void BM_DitherFast(benchmark::State &bench)
{
    const int channels = int(bench.range(0));
    const std::vector<float> in = Signal(channels);
    std::vector<int16_t> out(in.size());
    // The state is made once and carried across iterations, as for consecutive packets of one
    // stream. Its rate matches the 48000 given to the reference, so both run the same case.
    DitherState state;
    state.Allocate(channels);
    state.nRate = 48000;
    for (auto _ : bench) {
        DitherToInt16(state, out.data(), in.data(), kFramesPerPacket, channels);
        // The two barriers make the compiler treat the output as read, so the conversion is not
        // optimised away.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Items are single samples, so 2 channels count 1920 per iteration and rates compare across
    // channel counts.
    bench.SetItemsProcessed(int64_t(bench.iterations()) * kFramesPerPacket * channels);
}

void BM_DitherReference(benchmark::State &bench)
{
    const int channels = int(bench.range(0));
    const std::vector<float> in = Signal(channels);
    std::vector<int16_t> out(in.size());
    ReferenceDither state(channels, 48000);
    for (auto _ : bench) {
        ReferenceDitherToInt16(state, out.data(), in.data(), kFramesPerPacket, channels);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(int64_t(bench.iterations()) * kFramesPerPacket * channels);
}

BENCHMARK(BM_DitherFast)->ArgName("channels")->Arg(1)->Arg(2)->Arg(6);
BENCHMARK(BM_DitherReference)->ArgName("channels")->Arg(1)->Arg(2)->Arg(6);

}  // namespace

BENCHMARK_MAIN();
