// DitherToInt16 and DitherState: worked examples, edge inputs, and bit-exact
// agreement with the step-by-step reference on long inputs.

#include "opus/dither.h"
#include "tests/fixtures/reference_dither.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// Below the smallest normal float, about 1.18e-38, yet not zero. The silence tests depend on that
// difference.
constexpr float kDenormal = 1e-40f;
constexpr float kMinDenormal = std::numeric_limits<float>::denorm_min();
constexpr float kFloatMax = std::numeric_limits<float>::max();

uint32_t StepTimes(uint32_t state, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i)
        state = ReferenceGeneratorStep(state);
    return state;
}

// The generator is not part of the returned state; callers seed it separately. The allocation is
// checked with EXPECT because this function returns a value.
DitherState MakeState(int channels, int32_t rate)
{
    DitherState state;
    EXPECT_TRUE(state.Allocate(channels));
    state.nRate = rate;
    return state;
}

// Copies the histories of all channels, one channel after another, with kDitherOrder values each.
// A stereo state gives 8 values, and the second channel starts at index 4.
std::vector<float> Errors(const DitherState &s)
{
    return std::vector<float>(s.ErrorHistory.get(), s.ErrorHistory.get() + size_t(s.nChannels) * kDitherOrder);
}
std::vector<float> Filters(const DitherState &s)
{
    return std::vector<float>(s.FilterHistory.get(), s.FilterHistory.get() + size_t(s.nChannels) * kDitherOrder);
}

// Puts the reference's per-channel vectors into the same channel-after-channel layout, so that
// they can be compared index by index.
std::vector<float> Flatten(const std::vector<std::vector<float>> &perChannel)
{
    std::vector<float> flat;
    for (const auto &h : perChannel)
        flat.insert(flat.end(), h.begin(), h.end());
    return flat;
}

// Bitwise equality, so NaN histories and signed zeros compare exactly.
::testing::AssertionResult BitEqual(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i]))
            return ::testing::AssertionFailure() << "index " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePcm(const std::vector<int16_t> &a, const std::vector<int16_t> &b)
{
    // Sizes are compared first, so the loop can index both vectors. Only the first difference is
    // reported, which keeps the message short for thousands of samples.
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return ::testing::AssertionFailure() << "first difference at " << i << ": " << a[i] << " vs " << b[i];
    }
    return ::testing::AssertionSuccess();
}

// Result of converting a whole input in a sequence of calls.
struct Outcome {
    std::vector<int16_t> pcm;
    // The generator state after the last call. It shows the total number of draws even where the
    // samples agree.
    uint32_t generator = 0;
    int32_t mute = 0;
    std::vector<float> errors;
    std::vector<float> filters;
};

// Carries one state through all the calls, as a stream would. The call sizes are in frames and
// must add up to the whole input, which is checked after the loop.
Outcome RunFast(int channels, int32_t rate, const std::vector<float> &input, const std::vector<int> &calls,
                uint32_t seed)
{
    DitherState state = MakeState(channels, rate);
    SetDitherGeneratorState(seed);
    Outcome out;
    // A recognisable fill value: a sample that only one of the two implementations leaves
    // unwritten shows up as a difference.
    out.pcm.assign(input.size(), int16_t(0x5555));
    size_t frame = 0;
    for (int n : calls) {
        EXPECT_TRUE(
            DitherToInt16(state, out.pcm.data() + frame * channels, input.data() + frame * channels, n, channels));
        frame += size_t(n);
    }
    EXPECT_EQ(frame * channels, input.size());
    out.generator = DitherGeneratorState();
    out.mute = state.nMuteCount;
    out.errors = Errors(state);
    out.filters = Filters(state);
    return out;
}

// Has the same form as RunFast and uses the same process-wide generator. The two runs must
// therefore follow each other, each seeding the generator for itself.
Outcome RunReference(int channels, int32_t rate, const std::vector<float> &input, const std::vector<int> &calls,
                     uint32_t seed)
{
    ReferenceDither state(channels, rate);
    SetDitherGeneratorState(seed);
    Outcome out;
    out.pcm.assign(input.size(), int16_t(0x5555));
    size_t frame = 0;
    for (int n : calls) {
        ReferenceDitherToInt16(state, out.pcm.data() + frame * channels, input.data() + frame * channels, n, channels);
        frame += size_t(n);
    }
    out.generator = DitherGeneratorState();
    out.mute = state.muteCount;
    out.errors = Flatten(state.errorHistory);
    out.filters = Flatten(state.filterHistory);
    return out;
}

// Compares the final state as well as the samples. A wrong history or mute counter may not have
// reached the output yet, but would spoil the next call.
void ExpectSameOutcome(const Outcome &fast, const Outcome &reference)
{
    EXPECT_TRUE(SamePcm(fast.pcm, reference.pcm));
    EXPECT_EQ(fast.generator, reference.generator);
    EXPECT_EQ(fast.mute, reference.mute);
    EXPECT_TRUE(BitEqual(fast.errors, reference.errors));
    EXPECT_TRUE(BitEqual(fast.filters, reference.filters));
}

// Takes its values from the caller's engine, so the result depends on what was drawn before. A
// count of 0 gives an empty vector.
std::vector<float> RandomSignal(std::mt19937 &rng, size_t values, float peak)
{
    std::uniform_real_distribution<float> dist(-peak, peak);
    std::vector<float> v(values);
    for (float &x : v)
        x = dist(rng);
    return v;
}

// ---- Input families for the comparison with the reference -----------------

enum class Input { Random, Clipping, Edges, SilenceRuns, SilenceThenSignal, NearZero };

// The name becomes part of a test name, where gtest accepts only letters, digits and underscores.
// A new enumerator needs a case here.
const char *InputName(Input kind)
{
    switch (kind) {
    case Input::Random:
        return "Random";
    case Input::Clipping:
        return "Clipping";
    case Input::Edges:
        return "Edges";
    case Input::SilenceRuns:
        return "SilenceRuns";
    case Input::SilenceThenSignal:
        return "SilenceThenSignal";
    case Input::NearZero:
        return "NearZero";
    }
    return "?";
}

std::vector<float> MakeInput(Input kind, int channels, std::mt19937 &rng)
{
    // Counted in frames; the number of samples is this times the channel count.
    constexpr size_t kFrames = 4000;
    std::vector<float> v;
    switch (kind) {
    case Input::Random:
        return RandomSignal(rng, kFrames * channels, 1.0f);
    case Input::Clipping:
        // With a peak of 2.5 about 60 percent of the samples lie beyond full scale, since 1 - 1 /
        // 2.5 = 0.6.
        return RandomSignal(rng, kFrames * channels, 2.5f);
    case Input::Edges: {
        // Besides zeros, infinities, NaNs and denormals, the list holds values that the 48000 gain
        // of 32753 brings right to the 16-bit limits: 32767 / 32753 scales to about 32767 and
        // -32768 / 32753 to about -32768.
        const float edges[] = {0.0f,
                               -0.0f,
                               1.0f,
                               -1.0f,
                               2.0f,
                               -2.0f,
                               kNaN,
                               -kNaN,
                               kInf,
                               -kInf,
                               kDenormal,
                               -kDenormal,
                               kMinDenormal,
                               kFloatMax,
                               -kFloatMax,
                               0.5f,
                               -0.5f,
                               1.0f / 32768.0f,
                               32767.0f / 32753.0f,
                               -32768.0f / 32753.0f,
                               1.00002f,
                               0.99998f};
        std::uniform_int_distribution<size_t> pick(0, std::size(edges) - 1);
        std::uniform_int_distribution<int> mode(0, 3);
        std::uniform_real_distribution<float> sig(-1.0f, 1.0f);
        for (size_t i = 0; i < kFrames; ++i) {
            // One mode is chosen per frame. Mode 0 is plain signal and mode 3 takes an edge value
            // in every channel. Modes 1 and 2 put one in channel 0 only, which shows whether it
            // disturbs the other channels.
            const int m = mode(rng);
            for (int c = 0; c < channels; ++c) {
                if (m == 0)
                    v.push_back(sig(rng));
                else if (m == 3)
                    v.push_back(edges[pick(rng)]);
                else
                    v.push_back(c == 0 ? edges[pick(rng)] : sig(rng));
            }
        }
        return v;
    }
    case Input::SilenceRuns: {
        // The lengths lie closely around 16 and 64, the counts of silent frames beyond which
        // muting starts and the filter history is cleared, with longer runs besides.
        const size_t silentLengths[] = {1, 15, 16, 17, 18, 20, 63, 64, 65, 66, 100, 1000};
        std::uniform_int_distribution<size_t> pickSilence(0, std::size(silentLengths) - 1);
        std::uniform_int_distribution<size_t> signalLength(1, 200);
        // Stops at the first run that reaches the frame count, so the input may be longer than
        // 4000 frames. Signal and silence are both added in whole frames, and the caller derives
        // the frame count from the size.
        while (v.size() < kFrames * channels) {
            const std::vector<float> s = RandomSignal(rng, signalLength(rng) * channels, 0.8f);
            v.insert(v.end(), s.begin(), s.end());
            v.insert(v.end(), silentLengths[pickSilence(rng)] * channels, 0.0f);
        }
        return v;
    }
    case Input::SilenceThenSignal: {
        // 1500 silent frames and 2500 of signal make 4000. The fresh state is muted already, so
        // this covers leaving a long mute.
        v.assign(1500 * channels, 0.0f);
        const std::vector<float> s = RandomSignal(rng, 2500 * channels, 0.9f);
        v.insert(v.end(), s.begin(), s.end());
        return v;
    }
    case Input::NearZero: {
        // Tiny values, and frames where only some channels are zero.
        v = RandomSignal(rng, kFrames * channels, 1e-4f);
        // Each sample is zeroed on its own. A stereo frame is fully silent with a chance of 0.7 *
        // 0.7 = 0.49, an 8-channel frame with only about 0.06, so partly zero frames are common.
        std::bernoulli_distribution zero(0.7);
        for (float &x : v)
            if (zero(rng))
                x = 0.0f;
        return v;
    }
    }
    // Reached only for a value outside the enumeration; the cases above all return.
    return v;
}

// Random call sizes (some of them empty) summing to the frame count.
std::vector<int> RandomCalls(size_t frames, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> size(0, 700);
    std::vector<int> calls;
    size_t done = 0;
    while (done < frames) {
        // Cut to what is left, so the sizes add up to exactly the frame count. A size of 0 is kept
        // as an empty call and the loop goes on.
        const int n = int(std::min<size_t>(size_t(size(rng)), frames - done));
        calls.push_back(n);
        done += size_t(n);
    }
    return calls;
}

using CompareParam = std::tuple<int, int32_t, Input, bool>;

// The parameters are the channel count, the rate, the input family and whether the input is split
// into several calls.
class AgainstReference : public ::testing::TestWithParam<CompareParam> {};

TEST_P(AgainstReference, BitExact)
{
    const auto [channels, rate, kind, split] = GetParam();
    // Derived from the parameters alone, so a failing case repeats with the same input. For 2
    // channels, 48000, Edges and split it is 15838 + 48000 + 262 + 1 = 64101.
    std::mt19937 rng(uint32_t(channels * 7919 + rate + int(kind) * 131 + (split ? 1 : 0)));
    const std::vector<float> input = MakeInput(kind, channels, rng);
    const size_t frames = input.size() / channels;
    // The split sizes are drawn after the input, from the same engine. Changing the order of these
    // lines changes the data of every split case.
    const std::vector<int> calls = split ? RandomCalls(frames, rng) : std::vector<int>{int(frames)};
    const uint32_t seed = split ? uint32_t(rng()) : kDitherGeneratorSeed;

    const Outcome fast = RunFast(channels, rate, input, calls, seed);
    const Outcome reference = RunReference(channels, rate, input, calls, seed);
    ExpectSameOutcome(fast, reference);
    // Checked apart from the reference: each sample takes two draws, so 4000 stereo frames take
    // 16000.
    EXPECT_EQ(fast.generator, StepTimes(seed, 2ull * input.size()));
}

// 5 channel counts, 4 rates, 6 input families and 2 ways of calling give 240 cases. Rates 0 and
// 96000 stand for those without a table of their own.
INSTANTIATE_TEST_SUITE_P(DitherToInt16, AgainstReference,
                         ::testing::Combine(::testing::Values(1, 2, 3, 6, 8), ::testing::Values(48000, 44100, 0, 96000),
                                            ::testing::Values(Input::Random, Input::Clipping, Input::Edges,
                                                              Input::SilenceRuns, Input::SilenceThenSignal,
                                                              Input::NearZero),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<CompareParam> &info) {
                             // Produces names such as C2_R48000_Edges_Split. They must be unique
                             // within the suite, so every parameter is part of the name.
                             std::ostringstream name;
                             name << "C" << std::get<0>(info.param) << "_R" << std::get<1>(info.param) << "_"
                                  << InputName(std::get<2>(info.param))
                                  << (std::get<3>(info.param) ? "_Split" : "_OneCall");
                             return name.str();
                         });

TEST(DitherToInt16, MaximumChannelCountMatchesReference)
{
    std::mt19937 rng(255);
    const std::vector<float> input = RandomSignal(rng, 200 * 255, 1.2f);
    // The empty call in the middle must change nothing in the samples or the state.
    const std::vector<int> calls = {50, 0, 150};
    // C++ does not fix the order in which the two arguments are evaluated. That does no harm,
    // because each run seeds the generator itself.
    ExpectSameOutcome(RunFast(255, 48000, input, calls, 99), RunReference(255, 48000, input, calls, 99));
}

// ---- Splitting calls ------------------------------------------------------

TEST(DitherToInt16, TwoHalfCallsEqualOneCall)
{
    for (int channels : {1, 2, 6}) {
        std::mt19937 rng{uint32_t(channels)};
        const std::vector<float> input = RandomSignal(rng, 960 * channels, 0.9f);
        // Both runs start from the same seed and a fresh state. A difference can then only come
        // from what the state fails to carry across the boundary at frame 480.
        const Outcome halves = RunFast(channels, 48000, input, {480, 480}, 1234);
        const Outcome whole = RunFast(channels, 48000, input, {960}, 1234);
        EXPECT_TRUE(SamePcm(halves.pcm, whole.pcm)) << channels << " channels";
        EXPECT_EQ(halves.generator, whole.generator);
        EXPECT_EQ(halves.mute, whole.mute);
        EXPECT_TRUE(BitEqual(halves.errors, whole.errors));
        EXPECT_TRUE(BitEqual(halves.filters, whole.filters));
    }
}

TEST(DitherToInt16, ArbitrarySplitsOfASignalEqualOneCall)
{
    // Without a silent run across a call boundary, call boundaries are invisible.
    std::mt19937 rng(77);
    for (int channels : {1, 2, 3, 8}) {
        const std::vector<float> input = RandomSignal(rng, 3000 * channels, 1.5f);
        const Outcome whole = RunFast(channels, 44100, input, {3000}, 5);
        // The engine moves on with each pass, so every channel count meets a different signal and
        // a different split.
        const Outcome split = RunFast(channels, 44100, input, RandomCalls(3000, rng), 5);
        EXPECT_TRUE(SamePcm(split.pcm, whole.pcm)) << channels << " channels";
        EXPECT_EQ(split.generator, whole.generator);
        EXPECT_TRUE(BitEqual(split.errors, whole.errors));
        EXPECT_TRUE(BitEqual(split.filters, whole.filters));
    }
}

// ---- Worked examples -------------------------------------------------------

TEST(DitherToInt16, FreshStateSilenceGivesZerosAndStaysMuted)
{
    for (int channels : {1, 2, 6}) {
        DitherState state = MakeState(channels, 48000);
        SetDitherGeneratorState(kDitherGeneratorSeed);
        const std::vector<float> zeros(100 * channels, 0.0f);
        // Filled with 7, so a zero in the result proves that the sample was written.
        std::vector<int16_t> out(zeros.size(), 7);
        ASSERT_TRUE(DitherToInt16(state, out.data(), zeros.data(), 100, channels));
        for (int16_t q : out)
            ASSERT_EQ(q, 0);
        // The counter starts at its ceiling of 960, and 100 more silent frames do not move it.
        EXPECT_EQ(state.nMuteCount, 960);
        // Muted samples still take their two generator values each.
        EXPECT_EQ(DitherGeneratorState(), StepTimes(kDitherGeneratorSeed, 200ull * channels));
    }
}

TEST(DitherToInt16, StereoHalfFramesFirstUnditheredThenDithered)
{
    for (uint32_t seed : {kDitherGeneratorSeed, 1u, 0xDEADBEEFu}) {
        DitherState state = MakeState(2, 48000);
        SetDitherGeneratorState(seed);
        // At 48000 the gain is 32753, so the samples scale to +-16376.5. Rounding as floor(s +
        // 0.5) gives 16377 on the left and -16376 on the right.
        const float in[4] = {0.5f, -0.5f, 0.5f, -0.5f};
        int16_t out[4] = {};
        ASSERT_TRUE(DitherToInt16(state, out, in, 2, 2));

        // Frame 0: no dither (the fresh state is muted), no filter output.
        EXPECT_EQ(out[0], 16377);
        EXPECT_EQ(out[1], -16376);
        EXPECT_EQ(state.nMuteCount, 0);

        // Frame 1: histories are still zero (frame 0 fed back nothing), so
        // s = +-16376.5 and only the dither from draws 5..8 is added.
        uint32_t u[9];
        // u[0] is the state before any draw. Frame 0 takes u[1] to u[4] although it is not
        // dithered; in frame 1 the left channel takes u[5] and u[6], the right one u[7] and u[8].
        u[0] = seed;
        for (int k = 1; k <= 8; ++k)
            u[k] = ReferenceGeneratorStep(u[k - 1]);
        // The difference of two draws, divided by 2^32, lies strictly between -1 and 1. It is
        // taken in 64 bits because an unsigned 32-bit subtraction would wrap for negative results.
        const float rLeft = float(double(int64_t(u[5]) - int64_t(u[6])) / 4294967296.0);
        const float rRight = float(double(int64_t(u[7]) - int64_t(u[8])) / 4294967296.0);
        const int16_t left = int16_t(std::floor(16376.5 + double(rLeft) + 0.5));
        const int16_t right = int16_t(std::floor(-16376.5 + double(rRight) + 0.5));
        EXPECT_EQ(out[2], left);
        EXPECT_EQ(out[3], right);
        // The stored error is the output minus the value before dither was added. The newest entry
        // is at index 0 of its channel, so the right channel's is at index 4, where subtracting
        // -16376.5 becomes an addition.
        EXPECT_EQ(state.ErrorHistory[0], float(left) - 16376.5f);
        EXPECT_EQ(state.ErrorHistory[4], float(right) + 16376.5f);
        for (int k = 1; k < 4; ++k) {
            EXPECT_EQ(state.ErrorHistory[k], 0.0f);
            EXPECT_EQ(state.ErrorHistory[4 + k], 0.0f);
        }
        // The filter output of frame 1 is computed from the all-zero histories, so what enters
        // this history is zero too.
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(state.FilterHistory[k], 0.0f);
        EXPECT_EQ(DitherGeneratorState(), u[8]);
    }
}

TEST(DitherToInt16, RateSelectsTheGain)
{
    // The first frame of a fresh state is not dithered and has no filter
    // output, so it shows the gain alone: floor(x * gain + 0.5). The .5 cases
    // tell round-half-up from half-even and half-away-from-zero.
    struct Case {
        int32_t rate;
        float x;
        int16_t expected;
    };
    // 0.5 at rate 0 scales to 16382.5 and must give 16383, where half-even would give 16382. -0.5
    // must give -16382, where rounding away from zero would give -16383.
    const Case cases[] = {
        {48000, 1.0f, 32753},   {44100, 1.0f, 32753},   {0, 1.0f, 32765},       {96000, 1.0f, 32765},
        {8000, 1.0f, 32765},    {48000, 0.5f, 16377},   {0, 0.5f, 16383},       {0, -0.5f, -16382},
        {48000, -0.5f, -16376}, {44100, -1.0f, -32753}, {96000, -1.0f, -32765}, {48000, 1.0f / 32753.0f, 1},
    };
    for (const Case &c : cases) {
        // A new state for each case, since only the first frame of a fresh one shows the bare
        // gain.
        DitherState state = MakeState(1, c.rate);
        int16_t out = 0;
        ASSERT_TRUE(DitherToInt16(state, &out, &c.x, 1, 1));
        EXPECT_EQ(out, c.expected) << "rate " << c.rate << " x " << c.x;
    }
}

TEST(DitherToInt16, The44100TableDiffersFromThe48000One)
{
    std::mt19937 rng(3);
    const std::vector<float> input = RandomSignal(rng, 2000, 0.7f);
    // The three runs share input and seed, so they draw the same dither. At 48000 and 44100 the
    // gain is the same as well, which leaves the filter table as the cause of the difference.
    const Outcome at48 = RunFast(1, 48000, input, {2000}, 42);
    const Outcome at44 = RunFast(1, 44100, input, {2000}, 42);
    const Outcome flat = RunFast(1, 0, input, {2000}, 42);
    EXPECT_NE(at48.pcm, at44.pcm);
    EXPECT_NE(at48.pcm, flat.pcm);
    EXPECT_NE(at44.pcm, flat.pcm);
    ExpectSameOutcome(at44, RunReference(1, 44100, input, {2000}, 42));
}

TEST(DitherToInt16, FullScaleInputs)
{
    // |err| <= 1.5 times the filter's impulse-response L1 norm (about 11.8),
    // |dither| < 1 and rounding 0.5: within 20 of the gain.
    for (int32_t rate : {48000, 0}) {
        // The bound works out as 1.5 * 11.8 + 1 + 0.5 = 19.2, which is where the limit of 20 below
        // comes from.
        const int gain = rate == 48000 ? 32753 : 32765;
        std::vector<float> input(3000, 1.0f);
        const Outcome out = RunFast(1, rate, input, {3000}, 8);
        // A constant input without dither could settle on one value. At least one sample has to
        // differ from the first.
        bool varied = false;
        for (int16_t q : out.pcm) {
            ASSERT_LE(std::abs(q - gain), 20) << "rate " << rate;
            varied |= q != out.pcm[0];
        }
        EXPECT_TRUE(varied) << "dither must move the output";
    }
    for (int32_t rate : {48000, 44100, 0, 96000}) {
        // Even the smallest of these, 1.5, scales to 49129.5 at the lower gain. That is far beyond
        // 32767, so dither and fed-back error cannot bring a sample back into range.
        for (float x : {2.0f, -2.0f, 1.5f, -1.5f}) {
            std::vector<float> input(2 * 2000, x);
            const Outcome out = RunFast(2, rate, input, {2000}, 9);
            for (int16_t q : out.pcm)
                ASSERT_EQ(q, x > 0 ? 32767 : -32768) << "rate " << rate << " x " << x;
        }
    }
}

TEST(DitherToInt16, FirstFrameAfterMutedRunIsUndithered)
{
    // Flat table: the filter output is the previous sample's error. After 18
    // zero frames the last one was muted (fed back 0), and the frame after is
    // muted too (counter 18 > 16): it is exact, whatever the generator.
    std::mt19937 rng(11);
    std::vector<float> input = RandomSignal(rng, 50, 0.6f);
    input.insert(input.end(), 18, 0.0f);
    input.push_back(0.3f);
    input.push_back(0.3f);
    // The input has 50 + 18 + 2 = 70 samples, so this is index 68, the first one after the
    // silence.
    const size_t undithered = input.size() - 2;
    const float s = 0.3f * 32765.0f;
    // The expected sample does not depend on the seed. Dither added by mistake would change the
    // rounding for some of these seeds.
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        const Outcome out = RunFast(1, 0, input, {int(input.size())}, seed);
        EXPECT_EQ(out.pcm[undithered], int16_t(std::floor(double(s) + 0.5)));

        // The next frame is dithered again. The muted frame fed back no error
        // and the flat table has no other taps, so its filter output is 0.
        const uint32_t before = StepTimes(seed, 2 * (undithered + 1));
        // The mono samples 0 to 68 have used 2 * 69 = 138 draws, muted ones included. The last
        // sample takes numbers 139 and 140.
        const uint32_t u1 = ReferenceGeneratorStep(before);
        const uint32_t u2 = ReferenceGeneratorStep(u1);
        const float r = float(double(int64_t(u1) - int64_t(u2)) / 4294967296.0);
        EXPECT_EQ(out.pcm[undithered + 1], int16_t(std::floor(double(s) + double(r) + 0.5))) << "seed " << seed;
    }
}

TEST(DitherToInt16, FilterHistoryClearedAfterMoreThan64SilentFrames)
{
    // 64 is the last count that keeps the filter history and 65 the first that clears it.
    for (int silent : {64, 65}) {
        DitherState state = MakeState(2, 48000);
        std::mt19937 rng(21);
        std::vector<float> input = RandomSignal(rng, 2 * 300, 0.9f);
        input.insert(input.end(), 2 * size_t(silent), 0.0f);
        std::vector<int16_t> out(input.size());
        ASSERT_TRUE(DitherToInt16(state, out.data(), input.data(), int(input.size() / 2), 2));
        EXPECT_EQ(state.nMuteCount, silent);
        bool anyNonZero = false;
        for (float a : Filters(state))
            anyNonZero |= a != 0.0f;
        // The count has already passed the limit within this call for 65 frames, yet the history
        // is not cleared then. Without this check the later comparison with zero could pass on a
        // history that had decayed by itself.
        ASSERT_TRUE(anyNonZero) << "the decaying filter output must still be there";

        const std::vector<float> filtersBefore = Filters(state);
        const std::vector<float> errorsBefore = Errors(state);
        // With no frames to convert, null buffers are accepted. The call still clears the filter
        // history when the counter it finds is above 64.
        ASSERT_TRUE(DitherToInt16(state, nullptr, nullptr, 0, 2));
        if (silent > 64) {
            // Compared by bits, so that only positive zero passes.
            for (float a : Filters(state))
                EXPECT_EQ(std::bit_cast<uint32_t>(a), 0u);
        } else {
            EXPECT_TRUE(BitEqual(Filters(state), filtersBefore));
        }
        // The clearing concerns the filter history alone; the error history survives it.
        EXPECT_TRUE(BitEqual(Errors(state), errorsBefore));
    }
}

TEST(DitherToInt16, MuteCounterCountsAndSaturates)
{
    struct Case {
        size_t signalFrames;
        size_t zeroFrames;
        int32_t expected;
    };
    // A fresh state starts at 960 and keeps it through silence or an empty call. One signal frame
    // resets the counter to 0, after which it counts zero frames: 959 stays 959, and 961 stops at
    // 960.
    const Case cases[] = {{0, 0, 960},    {0, 2000, 960}, {10, 0, 0},     {10, 10, 10},
                          {10, 959, 959}, {10, 961, 960}, {10, 5000, 960}};
    for (const Case &c : cases) {
        std::mt19937 rng(5);
        std::vector<float> input = RandomSignal(rng, c.signalFrames, 0.5f);
        input.insert(input.end(), c.zeroFrames, 0.0f);
        const Outcome out = RunFast(1, 48000, input, {int(input.size())}, 3);
        EXPECT_EQ(out.mute, c.expected) << c.signalFrames << " + " << c.zeroFrames;
    }
}

TEST(DitherToInt16, FrameIsSilentOnlyWhenEveryChannelIsZero)
{
    DitherState state = MakeState(3, 48000);
    // Negative zero counts as silence, while a denormal in a single channel does not, even though
    // its output still rounds to 0.
    const float frames[] = {0.0f, -0.0f, 0.0f, /* silent */ 0.0f, 0.0f, kDenormal /* not silent */};
    int16_t out[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(DitherToInt16(state, out, frames, 1, 3));
    // Still at the ceiling after the silent frame. The next frame has one sample that is not zero,
    // which is enough to reset it.
    EXPECT_EQ(state.nMuteCount, 960);
    ASSERT_TRUE(DitherToInt16(state, out + 3, frames + 3, 1, 3));
    EXPECT_EQ(state.nMuteCount, 0);
    for (int16_t q : out)
        EXPECT_EQ(q, 0);
}

// ---- NaN and infinities ------------------------------------------------------

TEST(DitherToInt16, NonFiniteInputs)
{
    struct Case {
        float x;
        int16_t expected;
    };
    // NaN becomes 0, and infinities and the largest floats clamp to the 16-bit limits on their own
    // side.
    const Case cases[] = {{kNaN, 0},       {-kNaN, 0},         {kInf, 32767},
                          {-kInf, -32768}, {kFloatMax, 32767}, {-kFloatMax, -32768}};
    for (const Case &c : cases) {
        for (int32_t rate : {48000, 44100, 0}) {
            DitherState state = MakeState(2, rate);
            // Unmute first, so the sample of interest is dithered and fed back.
            const float in[6] = {0.25f, -0.25f, c.x, 0.1f, 0.2f, 0.2f};
            int16_t out[6];
            ASSERT_TRUE(DitherToInt16(state, out, in, 2, 2));
            // Index 2 is the left sample of the second frame. The first frame has ended the mute
            // by then.
            EXPECT_EQ(out[2], c.expected) << c.x << " rate " << rate;
            EXPECT_EQ(state.nMuteCount, 0) << "a non-finite sample is not silence";
            // A further ordinary frame runs with the special value already in the histories. A NaN
            // or infinity let in there would now spread through the filter.
            ASSERT_TRUE(DitherToInt16(state, out + 4, in + 4, 1, 2));
            for (float v : Errors(state))
                EXPECT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.5f) << v;
            for (float v : Filters(state))
                EXPECT_TRUE(std::isfinite(v)) << v;
        }
    }
}

TEST(DitherToInt16, NaNFeedsBackNoError)
{
    DitherState state = MakeState(1, 48000);
    const float in[2] = {0.25f, kNaN};
    int16_t out[2];
    ASSERT_TRUE(DitherToInt16(state, out, in, 2, 1));
    EXPECT_EQ(out[1], 0);
    // The error stored for a NaN sample must be positive zero, so the following samples are shaped
    // as if it had been exact.
    EXPECT_EQ(std::bit_cast<uint32_t>(state.ErrorHistory[0]), 0u);
    EXPECT_TRUE(std::isfinite(state.FilterHistory[0]));
}

TEST(DitherToInt16, LongStreamWithNonFiniteValuesKeepsHistoriesFinite)
{
    std::mt19937 rng(31);
    for (int channels : {1, 2, 5}) {
        std::vector<float> input = RandomSignal(rng, 5000 * channels, 1.1f);
        std::uniform_int_distribution<size_t> at(0, input.size() - 1);
        // Four kinds are used in turn, 75 writes each. A position may be hit twice, so the input
        // can hold slightly fewer than 300 of them.
        const float specials[] = {kNaN, kInf, -kInf, kFloatMax};
        for (int i = 0; i < 300; ++i)
            input[at(rng)] = specials[i % 4];
        // Random call sizes put some special values next to a call boundary, where the histories
        // are handed over through the state.
        const Outcome out = RunFast(channels, 48000, input, RandomCalls(5000, rng), 17);
        for (float v : out.errors)
            EXPECT_TRUE(std::isfinite(v));
        for (float v : out.filters)
            EXPECT_TRUE(std::isfinite(v));
    }
}

// ---- Arguments and state -----------------------------------------------------

TEST(DitherToInt16, RefusesBadArgumentsWithoutSideEffects)
{
    const float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    SetDitherGeneratorState(77);

    // Has had no Allocate call, so it holds no histories and must be refused whatever the other
    // arguments are.
    DitherState absent;
    int16_t out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(DitherToInt16(absent, out, in, 2, 2));

    DitherState stereo = MakeState(2, 48000);
    EXPECT_FALSE(DitherToInt16(stereo, out, in, 1, 3)) << "channel count differs from the state";
    // Four mono frames would fit both buffers. The refusal rests on the channel count differing
    // from the state's.
    EXPECT_FALSE(DitherToInt16(stereo, out, in, 4, 1));
    EXPECT_FALSE(DitherToInt16(stereo, out, in, 1, 0));
    EXPECT_FALSE(DitherToInt16(stereo, out, in, -1, 2));
    EXPECT_FALSE(DitherToInt16(stereo, nullptr, in, 1, 2));
    EXPECT_FALSE(DitherToInt16(stereo, out, nullptr, 1, 2));

    // The refused calls must leave the output, the mute counter and the generator as they were. A
    // draw taken before the argument check would move the shared generator for all its users.
    for (int16_t q : out)
        EXPECT_EQ(q, 9);
    EXPECT_EQ(stereo.nMuteCount, 960);
    EXPECT_EQ(DitherGeneratorState(), 77u);

    // The same null pointers that are refused for one frame are accepted for none.
    EXPECT_TRUE(DitherToInt16(stereo, nullptr, nullptr, 0, 2));
    EXPECT_EQ(DitherGeneratorState(), 77u) << "no frames, no draws";
    EXPECT_EQ(stereo.nMuteCount, 960);
}

TEST(DitherState, FreshStateHasNoHistories)
{
    DitherState state;
    EXPECT_FALSE(state.ErrorHistory);
    EXPECT_FALSE(state.FilterHistory);
    EXPECT_EQ(state.nChannels, 0);
    EXPECT_EQ(state.nRate, 0);
    // The counter starts at its ceiling, so a fresh state counts as muted and its first frame gets
    // no dither.
    EXPECT_EQ(state.nMuteCount, 960);
}

TEST(DitherState, AllocateGivesZeroFilledHistories)
{
    DitherState state;
    // Set before Allocate to show that it replaces only the histories and the channel count.
    state.nRate = 48000;
    state.nMuteCount = 5;
    ASSERT_TRUE(state.Allocate(6));
    EXPECT_EQ(state.nChannels, 6);
    EXPECT_EQ(state.nRate, 48000);
    EXPECT_EQ(state.nMuteCount, 5);
    // 6 channels with 4 values each.
    EXPECT_EQ(Errors(state), std::vector<float>(24, 0.0f));
    EXPECT_EQ(Filters(state), std::vector<float>(24, 0.0f));

    // Reallocating replaces used histories with zeroed ones.
    std::fill_n(state.ErrorHistory.get(), 24, 1.0f);
    std::fill_n(state.FilterHistory.get(), 24, 1.0f);
    // Going down to 2 channels must leave 8 zeros and none of the ones written above.
    ASSERT_TRUE(state.Allocate(2));
    EXPECT_EQ(Errors(state), std::vector<float>(8, 0.0f));
    EXPECT_EQ(Filters(state), std::vector<float>(8, 0.0f));

    // The largest channel count accepted; 256 is refused in the test below.
    ASSERT_TRUE(state.Allocate(255));
    EXPECT_EQ(state.nChannels, 255);
}

TEST(DitherState, AllocateRefusesBadChannelCounts)
{
    for (int32_t channels : {0, -1, 256, INT32_MAX, INT32_MIN}) {
        DitherState state;
        // Allocated first, to show that a refused call drops the existing histories instead of
        // keeping them. The state then has no channels and cannot convert until a valid Allocate.
        ASSERT_TRUE(state.Allocate(2));
        EXPECT_FALSE(state.Allocate(channels)) << channels;
        EXPECT_FALSE(state.ErrorHistory);
        EXPECT_FALSE(state.FilterHistory);
        EXPECT_EQ(state.nChannels, 0);
        int16_t out[2];
        const float in[2] = {0.1f, 0.1f};
        EXPECT_FALSE(DitherToInt16(state, out, in, 1, 2));
    }
}

TEST(DitherState, ResetReturnsToTheFreshState)
{
    DitherState state = MakeState(2, 44100);
    const float in[2] = {0.3f, 0.3f};
    int16_t out[2];
    ASSERT_TRUE(DitherToInt16(state, out, in, 1, 2));
    // Confirms that the conversion moved the counter away from 960, so that finding 960 after
    // Reset proves something.
    ASSERT_EQ(state.nMuteCount, 0);
    state.Reset();
    EXPECT_FALSE(state.ErrorHistory);
    EXPECT_FALSE(state.FilterHistory);
    EXPECT_EQ(state.nChannels, 0);
    EXPECT_EQ(state.nRate, 0);
    EXPECT_EQ(state.nMuteCount, 960);
}

}  // namespace
