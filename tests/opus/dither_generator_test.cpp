// The process-wide dither generator: its seed, its sequence, runs taken in one
// step, and indivisibility under concurrent use.

#include "opus/dither.h"
#include "tests/fixtures/reference_dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// Read during static initialisation, before any test can draw.
const uint32_t g_stateAtLoad = DitherGeneratorState();

// Advances one step at a time, as the plain check on a run taken in one call. The count is 64 bits
// wide to hold products of frames and channels.
uint32_t StepTimes(uint32_t state, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        state = ReferenceGeneratorStep(state);
    return state;
}

TEST(DitherGenerator, StartsAt22222)
{
    EXPECT_EQ(g_stateAtLoad, 22222u);
    EXPECT_EQ(kDitherGeneratorSeed, 22222u);
}

TEST(DitherGenerator, FirstValueFromTheSeed)
{
    // The generator belongs to the process and keeps its value between tests, so each test sets
    // its own start.
    SetDitherGeneratorState(22222u);
    // The call returns the state before the run. The first value drawn is one step after it.
    EXPECT_EQ(ReserveDitherDraws(1), 22222u);
    EXPECT_EQ(DitherGeneratorState(), 2307294737u);
    EXPECT_EQ(ReferenceGeneratorStep(22222u), 2307294737u);
}

TEST(DitherGenerator, SetAndRead)
{
    for (uint32_t v : {0u, 1u, 0xFFFFFFFFu, 123456789u}) {
        SetDitherGeneratorState(v);
        EXPECT_EQ(DitherGeneratorState(), v);
    }
}

TEST(DitherGenerator, ReserveEqualsSingleSteps)
{
    // Includes the empty run, which must leave the state alone, and a long one of 1048583 steps.
    const uint32_t counts[] = {0u, 1u, 2u, 3u, 7u, 64u, 1000u, 23040u, (1u << 20) + 7u};
    for (uint32_t start : {22222u, 0u, 0xFFFFFFFFu, 0x80000000u}) {
        for (uint32_t count : counts) {
            SetDitherGeneratorState(start);
            EXPECT_EQ(ReserveDitherDraws(count), start);
            EXPECT_EQ(DitherGeneratorState(), StepTimes(start, count)) << "count " << count << " from " << start;
        }
    }
}

TEST(DitherGenerator, ReserveWrapsWithThePeriod)
{
    // 2^32 - 1 steps followed by one more is the full period: back to the start.
    SetDitherGeneratorState(22222u);
    // The largest count the 32-bit argument can hold. The full period of 2^32 needs one more step,
    // taken separately.
    ReserveDitherDraws(0xFFFFFFFFu);
    EXPECT_NE(DitherGeneratorState(), 22222u);
    EXPECT_EQ(ReferenceGeneratorStep(DitherGeneratorState()), 22222u);
}

TEST(DitherGenerator, ConversionTakesTwoDrawsPerSample)
{
    for (int channels : {1, 2, 7}) {
        DitherState state;
        ASSERT_TRUE(state.Allocate(channels));
        state.nRate = 48000;
        const int frames = 333;
        std::vector<float> in(size_t(frames) * channels, 0.25f);
        // A zero sample must cost two draws like the others. In mono it makes frame 5 silent; with
        // 2 or 7 channels it is a lone zero in frame 2 or frame 0.
        in[5] = 0.0f;
        std::vector<int16_t> out(in.size());
        SetDitherGeneratorState(5u);
        ASSERT_TRUE(DitherToInt16(state, out.data(), in.data(), frames, channels));
        EXPECT_EQ(DitherGeneratorState(), StepTimes(5u, 2ull * frames * channels));
    }
}

// Several threads take runs of different lengths at once. Every value of the
// sequence's first N must be drawn exactly once.
TEST(DitherGenerator, ConcurrentReservationsLoseAndRepeatNothing)
{
    constexpr int kThreads = 4;
    constexpr int kRunsPerThread = 3000;
    const uint32_t start = 0x1234567u;
    SetDitherGeneratorState(start);

    // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
    // is needed.
    std::vector<std::vector<uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &drawn] {
            std::mt19937 rng(uint32_t(t) + 1);
            std::uniform_int_distribution<uint32_t> length(1, 6);
            for (int i = 0; i < kRunsPerThread; ++i) {
                const uint32_t count = length(rng);
                // The returned start is enough for a thread to rebuild its run locally, without
                // touching the shared state again.
                uint32_t g = ReserveDitherDraws(count);
                for (uint32_t k = 0; k < count; ++k) {
                    g = ReferenceGeneratorStep(g);
                    drawn[t].push_back(g);
                }
            }
        });
    }
    for (std::thread &th : threads)
        th.join();

    std::vector<uint32_t> all;
    for (const auto &v : drawn)
        all.insert(all.end(), v.begin(), v.end());
    std::vector<uint32_t> expected;
    uint32_t g = start;
    // Builds as many values as were drawn. A lost or repeated run would leave a gap or a
    // duplicate, and g ends as the state the generator must have reached.
    for (size_t i = 0; i < all.size(); ++i)
        expected.push_back(g = ReferenceGeneratorStep(g));

    // The interleaving of threads is unknown, so both lists are compared in sorted order.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
    EXPECT_EQ(DitherGeneratorState(), g);
}

// Filters converting on several threads at once share the one generator.
TEST(DitherGenerator, ConcurrentConversionsAdvanceByTheirTotal)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    constexpr int kFrames = 97;
    const int channelsOf[kThreads] = {1, 2, 6, 2};
    SetDitherGeneratorState(999u);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &channelsOf] {
            const int channels = channelsOf[t];
            // Histories are private to the thread; only the generator is shared.
            DitherState state;
            ASSERT_TRUE(state.Allocate(channels));
            state.nRate = 48000;
            std::vector<float> in(size_t(kFrames) * channels, 0.125f * float(t + 1));
            std::vector<int16_t> out(in.size());
            for (int i = 0; i < kCalls; ++i)
                ASSERT_TRUE(DitherToInt16(state, out.data(), in.data(), kFrames, channels));
        });
    }
    for (std::thread &th : threads)
        th.join();

    uint64_t total = 0;
    // The channel counts add up to 11, giving 2 * 200 * 97 * 11 = 426800 draws.
    for (int t = 0; t < kThreads; ++t)
        total += 2ull * kCalls * kFrames * channelsOf[t];
    EXPECT_EQ(DitherGeneratorState(), StepTimes(999u, total));
}

}  // namespace
