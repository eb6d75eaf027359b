// Conversion of decoded float samples to 16-bit PCM with triangular dither and
// an error-feedback noise-shaping filter per channel.
#pragma once

#include <cstdint>
#include <memory>

// Noise-shaping filter taps per history.
constexpr int kDitherOrder = 4;
// Saturation value of the mute counter, and its value on a fresh state.
constexpr int32_t kDitherMuteLimit = 960;
// Channel counts accepted by the state (the Opus maximum).
constexpr int32_t kDitherMaxChannels = 255;

// Per-stream shaping state. Histories hold kDitherOrder floats per channel,
// channel c at [c * kDitherOrder], newest first.
struct DitherState {
    std::unique_ptr<float[]> ErrorHistory;   // clamped quantisation errors
    std::unique_ptr<float[]> FilterHistory;  // shaping filter outputs
    int32_t nChannels = 0;                   // channels the histories hold; 0 = absent
    int32_t nRate = 0;                       // Hz; selects the shaping filter
    int32_t nMuteCount = kDitherMuteLimit;   // consecutive all-zero frames, saturated

    // Replaces the histories by zero-filled ones for `channels` channels.
    // Returns false (histories absent) for a channel count outside
    // 1..kDitherMaxChannels or when memory runs out. Rate and mute counter
    // are left as they are.
    bool Allocate(int32_t channels);
    // Frees the histories and returns to the fresh state: rate 0, mute 960.
    void Reset();
};

// Converts n frames of `channels` interleaved floats from src into dst.
// Returns false without touching anything (not even the generator) when the
// state's histories are absent or for another channel count, when n < 0, or
// when n > 0 and a buffer is null.
// NaN samples give 0 and feed back no error; +Inf gives 32767, -Inf -32768.
bool DitherToInt16(DitherState &state, int16_t *dst, const float *src, int n, int channels);

// The process-wide dither generator: state = state * 96314165 + 907633515
// (mod 2^32), starting at 22222; each new state is the value drawn.
constexpr uint32_t kDitherGeneratorSeed = 22222u;
constexpr uint32_t kDitherGeneratorMul = 96314165u;
constexpr uint32_t kDitherGeneratorAdd = 907633515u;

// Takes `count` consecutive values of the sequence in one indivisible step and
// returns the state before them; the values are the next `count` steps from
// it. Concurrent callers get disjoint runs of the one sequence.
uint32_t ReserveDitherDraws(uint32_t count);

// Reading and setting the generator, for tests and tools. Setting it while
// other threads convert makes their sequences depend on the timing.
uint32_t DitherGeneratorState();
void SetDitherGeneratorState(uint32_t state);
