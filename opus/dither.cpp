#include "opus/dither.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>

namespace {

// Above this many silent frames no dither is added and no error fed back.
constexpr int32_t kMuteNoDither = 16;
// Above this many silent frames a call starts with a cleared filter history.
constexpr int32_t kMuteClearFilter = 64;
constexpr float kErrorLimit = 1.5f;
constexpr float kTwoPowMinus32f = 1.0f / 4294967296.0f;
constexpr double kInt16Min = -32768.0;
constexpr double kInt16Max = 32767.0;

// Gain into the 16-bit range and the shaping taps: f[0..3] weigh the error
// history, f[4..7] the filter-output history.
struct Shaper {
    float gain;
    float f[2 * kDitherOrder];
};

constexpr Shaper kShaper48000 = {32753.0f,
                                 {2.2374f, -0.7339f, -0.1251f, -0.6033f, 0.9030f, 0.0116f, -0.5853f, -0.2571f}};
constexpr Shaper kShaper44100 = {32753.0f,
                                 {2.2061f, -0.4706f, -0.2534f, -0.6214f, 1.0587f, 0.0676f, -0.6054f, -0.2738f}};
constexpr Shaper kShaperFlat = {32765.0f, {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};

const Shaper &ShaperForRate(int32_t rate)
{
    if (rate == 44100)
        return kShaper44100;
    if (rate == 48000)
        return kShaper48000;
    return kShaperFlat;
}

// The generator. Constant-initialised, so it holds the seed before any code runs.
std::atomic<uint32_t> g_generator{kDitherGeneratorSeed};

// x -> mul * x + add (mod 2^32).
struct AffineStep {
    uint32_t mul;
    uint32_t add;
};

// `count` generator steps as one affine map, by binary powering. The
// generator has period 2^32, so a count taken mod 2^32 is exact.
AffineStep JumpAhead(uint32_t count)
{
    AffineStep total = {1u, 0u};
    AffineStep power = {kDitherGeneratorMul, kDitherGeneratorAdd};
    while (count != 0) {
        if (count & 1u)
            total = {power.mul * total.mul, power.mul * total.add + power.add};
        power = {power.mul * power.mul, power.mul * power.add + power.add};
        count >>= 1;
    }
    return total;
}

inline uint32_t NextDraw(uint32_t &g)
{
    g = g * kDitherGeneratorMul + kDitherGeneratorAdd;
    return g;
}

// The two histories of one channel, newest first.
struct ChannelHistory {
    float e[kDitherOrder];
    float a[kDitherOrder];
};

inline float ClampError(float e)
{
    if (e < -kErrorLimit)
        return -kErrorLimit;
    if (e > kErrorLimit)
        return kErrorLimit;
    return e;
}

// One sample of one channel. The float operations run exactly in this order
// and precision: the output must be bit-exact.
inline int16_t QuantiseSample(float x, const Shaper &sh, bool muted, ChannelHistory &h, uint32_t &g)
{
    float s = x * sh.gain;
    const float err = (h.e[0] * sh.f[0] - h.a[0] * sh.f[4]) + (h.e[1] * sh.f[1] - h.a[1] * sh.f[5]) +
                      (h.e[2] * sh.f[2] - h.a[2] * sh.f[6]) + (h.e[3] * sh.f[3] - h.a[3] * sh.f[7]);
    h.a[3] = h.a[2];
    h.a[2] = h.a[1];
    h.a[1] = h.a[0];
    h.a[0] = err;
    h.e[3] = h.e[2];
    h.e[2] = h.e[1];
    h.e[1] = h.e[0];
    s -= err;

    // Both draws are consumed even when muted, to keep the sequence aligned.
    const uint32_t u1 = NextDraw(g);
    const uint32_t u2 = NextDraw(g);
    // (u1 - u2) / 2^32 rounded to float: rounding the integer difference and
    // then scaling by a power of two gives the same value, with fewer steps.
    const float r = muted ? 0.0f : float(int64_t(u1) - int64_t(u2)) * kTwoPowMinus32f;

    const double v = double(s) + double(r);
    int32_t q;
    bool feedBack = !muted;
    if (v >= kInt16Min && v < kInt16Max) [[likely]] {
        // floor(v + 0.5); the truncation is in range here.
        const double w = v + 0.5;
        q = int32_t(w);
        if (w < double(q))
            --q;
    } else if (v < kInt16Min) {
        q = -32768;
    } else if (v >= kInt16Max) {
        q = 32767;
    } else {
        // NaN: silence, and keep it out of the histories.
        q = 0;
        feedBack = false;
    }
    h.e[0] = feedBack ? ClampError(float(q) - s) : 0.0f;
    return int16_t(q);
}

// Frame loop. kFixedChannels > 0 lets the compiler keep the histories in
// registers; 0 handles any count from a stack copy.
template <int kFixedChannels>
void ConvertFrames(DitherState &state, const Shaper &sh, int16_t *dst, const float *src, size_t frames, int channels,
                   uint32_t g)
{
    constexpr int kCapacity = kFixedChannels > 0 ? kFixedChannels : kDitherMaxChannels;
    const int count = kFixedChannels > 0 ? kFixedChannels : channels;

    ChannelHistory hist[kCapacity];
    for (int c = 0; c < count; ++c) {
        std::copy_n(&state.ErrorHistory[size_t(c) * kDitherOrder], kDitherOrder, hist[c].e);
        std::copy_n(&state.FilterHistory[size_t(c) * kDitherOrder], kDitherOrder, hist[c].a);
    }

    int32_t m = state.nMuteCount;
    for (size_t i = 0; i < frames; ++i) {
        // Every channel of a frame sees the counter from before the frame.
        const bool muted = m > kMuteNoDither;
        bool silent = true;
        for (int c = 0; c < count; ++c) {
            const float x = src[c];
            silent &= (x == 0.0f);
            dst[c] = QuantiseSample(x, sh, muted, hist[c], g);
        }
        src += count;
        dst += count;
        // Saturating here is equivalent (only > 64 matters) and cannot overflow.
        m = silent ? std::min(m + 1, kDitherMuteLimit) : 0;
    }
    state.nMuteCount = m;

    for (int c = 0; c < count; ++c) {
        std::copy_n(hist[c].e, kDitherOrder, &state.ErrorHistory[size_t(c) * kDitherOrder]);
        std::copy_n(hist[c].a, kDitherOrder, &state.FilterHistory[size_t(c) * kDitherOrder]);
    }
}

}  // namespace

bool DitherState::Allocate(int32_t channels)
{
    ErrorHistory.reset();
    FilterHistory.reset();
    nChannels = 0;
    if (channels < 1 || channels > kDitherMaxChannels)
        return false;
    const size_t size = size_t(channels) * kDitherOrder;
    ErrorHistory.reset(new (std::nothrow) float[size]());
    FilterHistory.reset(new (std::nothrow) float[size]());
    if (!ErrorHistory || !FilterHistory) {
        ErrorHistory.reset();
        FilterHistory.reset();
        return false;
    }
    nChannels = channels;
    return true;
}

void DitherState::Reset()
{
    ErrorHistory.reset();
    FilterHistory.reset();
    nChannels = 0;
    nRate = 0;
    nMuteCount = kDitherMuteLimit;
}

uint32_t ReserveDitherDraws(uint32_t count)
{
    const AffineStep jump = JumpAhead(count);
    uint32_t before = g_generator.load(std::memory_order_relaxed);
    // Only the indivisibility of the update matters; no other data is published.
    while (!g_generator.compare_exchange_weak(before, jump.mul * before + jump.add, std::memory_order_relaxed)) {
    }
    return before;
}

uint32_t DitherGeneratorState() { return g_generator.load(std::memory_order_relaxed); }

void SetDitherGeneratorState(uint32_t state) { g_generator.store(state, std::memory_order_relaxed); }

bool DitherToInt16(DitherState &state, int16_t *dst, const float *src, int n, int channels)
{
    if (!state.ErrorHistory || !state.FilterHistory || channels < 1 || channels != state.nChannels || n < 0)
        return false;
    if (n > 0 && (dst == nullptr || src == nullptr))
        return false;

    if (state.nMuteCount > kMuteClearFilter)
        std::fill_n(state.FilterHistory.get(), size_t(channels) * kDitherOrder, 0.0f);

    const Shaper &sh = ShaperForRate(state.nRate);
    const size_t frames = size_t(n);
    // Two draws per sample, taken as one run; the count wraps with the period.
    const uint32_t g = ReserveDitherDraws(uint32_t(uint64_t(frames) * uint64_t(channels) * 2u));

    switch (channels) {
    case 1:
        ConvertFrames<1>(state, sh, dst, src, frames, channels, g);
        break;
    case 2:
        ConvertFrames<2>(state, sh, dst, src, frames, channels, g);
        break;
    default:
        ConvertFrames<0>(state, sh, dst, src, frames, channels, g);
        break;
    }
    return true;
}
