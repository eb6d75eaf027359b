// Decoding a 10-minute stereo 128 kbit/s Ogg Opus file two ways in one run:
// through the whole graph (file source -> CTessaline -> sink, the tool's
// DecodeSession) and with bare libogg + libopus + a straightforward dither,
// both trimming the end at the last granule position.
// Prints both times, their ratio (target: at most 1.0) and the peak resident
// memory of tessaline-decode decoding the same file in a child process
// (target: under 32 MiB). The file is made on first use with sox and opusenc
// in the build tree.
//
// The graph uses the module, as the tool does (build/lib/tessaline.so, with
// its own static build of libopus); the bare loop runs once on the system's
// libopus and once on the module's (through its libopus exports), so that the
// cost of the graph can be told from a difference between the two builds.
// All decodes start the dither generator at 22222 and must give the same PCM;
// the benchmark checks that too.

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/tool_child.h"
#include "opus/dither.h"
#include "platform/base/com_ptr.h"
#include "tools/tessaline_decode/decode_session.h"
#include "tools/tessaline_decode/filter_factory.h"

namespace fs = std::filesystem;

namespace {

// The length is also written into the cached file names in BenchFile, and x_realtime is computed
// from it, so all of these have to change together.
constexpr int kSeconds = 600;
constexpr int kBitrateKbps = 128;
// The longest Opus packet is 120 ms, which is 5760 samples per channel at 48 kHz. BareDecode sizes
// its buffers by this number.
constexpr int kMaxFrame = 5760;
constexpr size_t kReadChunk = 65536;
constexpr double kTargetRatio = 1.0;
constexpr long kTargetRssKiB = 32 * 1024;

// Returns the path of the cached input and makes it when absent. Later calls in the same run, such
// as the one in main, only find the existing file.
std::string BenchFile()
{
    const fs::path dir = fs::path(TL_BENCH_DATA_DIR);
    fs::create_directories(dir);
    const fs::path opus = dir / "stereo-600s-128k.opus";
    // The name is the only key of the cache. A change to the length, the bitrate or the sound
    // needs a new name, or the old file is used again.
    if (fs::exists(opus))
        return opus.string();
    const fs::path wav = dir / "stereo-600s.wav";
    // The encoder writes under a temporary name and the rename comes last, so a failed or
    // interrupted encode leaves nothing under the name that the test above accepts.
    const fs::path part = dir / "stereo-600s-128k.opus.part";
    // Pink noise under two tones: content the encoder has to work for.
    const std::string sox = "sox -R -D -n -r 48000 -c 2 -b 16 '" + wav.string() + "' synth " +
                            std::to_string(kSeconds) + " pinknoise pinknoise synth sine mix 330 sine mix 495 vol 0.4";
    // A fixed stream serial, together with sox's -R for repeatable noise, keeps the encoder's
    // input and stream identity the same each time the file is made.
    const std::string enc = "opusenc --quiet --serial 1234 --bitrate " + std::to_string(kBitrateKbps) + " '" +
                            wav.string() + "' '" + part.string() + "'";
    std::fprintf(stderr, "making %s (once)\n", opus.string().c_str());
    if (std::system((sox + " && " + enc).c_str()) != 0)
        throw std::runtime_error("cannot make the benchmark file with sox and opusenc");
    fs::remove(wav);
    fs::rename(part, opus);
    return opus.string();
}

// FNV-1a over the PCM, to compare the two decodes without keeping them.
struct Checksum {
    uint64_t hash = 14695981039346656037ull;
    uint64_t bytes = 0;
    // The hash carries on from call to call, so only the order of the bytes counts and not how
    // they are split. The graph and the bare loop may hand over pieces of different sizes and
    // still agree.
    void Add(const uint8_t *data, size_t length)
    {
        for (size_t i = 0; i < length; ++i) {
            hash ^= data[i];
            hash *= 1099511628211ull;
        }
        bytes += length;
    }
};

// ---- the bare decode ----------------------------------------------------------

// The dither written plainly: one loop over frames and channels, a local
// generator, flat histories.
class PlainDither {
public:
    PlainDither(int channels, uint32_t rate, uint32_t seed)
        : m_channels(channels), m_error(size_t(channels) * 4, 0.0f), m_filter(size_t(channels) * 4, 0.0f), m_seed(seed)
    {
        // One row per noise shaping filter. The first four values weigh the last four quantisation
        // errors and the other four weigh the filter's own last four outputs. The last row merely
        // subtracts the previous error.
        static const float kCoef[3][8] = {
            {2.2374f, -0.7339f, -0.1251f, -0.6033f, 0.9030f, 0.0116f, -0.5853f, -0.2571f},
            {2.2061f, -0.4706f, -0.2534f, -0.6214f, 1.0587f, 0.0676f, -0.6054f, -0.2738f},
            {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        };
        const int index = rate == 44100 ? 1 : rate == 48000 ? 0 : 2;
        // Scales 1.0 to a little below 32767, which leaves headroom for the shaped noise: 14 steps
        // with the first two rows and 2 with the last.
        m_gain = index == 2 ? 32765.0f : 32753.0f;
        std::copy(kCoef[index], kCoef[index] + 8, m_coef);
    }

    // A linear congruential generator that relies on unsigned arithmetic wrapping at 2^32.
    uint32_t Draw()
    {
        m_seed = m_seed * 96314165u + 907633515u;
        return m_seed;
    }

    // Turns n interleaved frames into 16-bit samples with noise shaping and dither. The histories,
    // the generator and the count of silent frames carry over to the next call, so packets must
    // come in stream order.
    void Convert(int16_t *dst, const float *src, int n)
    {
        // This test runs once per call and not per frame, so the split of the samples into calls
        // can change the output after a silence. BareDecode makes one call per packet.
        if (m_mute > 64)
            std::fill(m_filter.begin(), m_filter.end(), 0.0f);
        int m = m_mute;
        for (int i = 0; i < n; ++i) {
            bool silent = true;
            for (int c = 0; c < m_channels; ++c) {
                const float x = src[i * m_channels + c];
                // Each channel owns four consecutive entries with the newest first; channel 1 of a
                // stereo stream uses 4 to 7.
                float *e = &m_error[size_t(c) * 4];
                float *a = &m_filter[size_t(c) * 4];
                silent = silent && x == 0.0f;
                float s = x * m_gain;
                // The pairs are grouped on purpose to be kept: float addition is not associative,
                // so another order of the sum can change the last bits and with them the PCM being
                // compared.
                const float err = (e[0] * m_coef[0] - a[0] * m_coef[4]) + (e[1] * m_coef[1] - a[1] * m_coef[5]) +
                                  (e[2] * m_coef[2] - a[2] * m_coef[6]) + (e[3] * m_coef[3] - a[3] * m_coef[7]);
                // Shifted from the oldest entry down, after err has been computed from the old
                // values. The other direction would copy one value through the whole history.
                a[3] = a[2];
                a[2] = a[1];
                a[1] = a[0];
                a[0] = err;
                e[3] = e[2];
                e[2] = e[1];
                e[1] = e[0];
                s = s - err;
                // Two separate statements fix which draw is subtracted from which. Both are made
                // even where the dither is muted below, so the generator's position depends only
                // on the number of samples converted.
                const uint32_t u1 = Draw();
                const uint32_t u2 = Draw();
                // The difference of two uniform draws gives triangular noise between -1 and 1
                // output steps.
                float r = float((double(u1) - double(u2)) / 4294967296.0);
                // After more than 16 fully silent frames the dither stops, so digital silence does
                // not turn into noise. The count is updated after the frame, so the first frame
                // with sound after a long silence still goes undithered.
                if (m > 16)
                    r = 0.0f;
                double v = double(s) + double(r);
                if (v < -32768.0)
                    v = -32768.0;
                if (v >= 32767.0)
                    v = 32767.0;
                // Rounds to nearest with halves going up: 1.5 becomes 2 and -1.5 becomes -1. The
                // limits above keep the result within int16_t.
                const int q = int(std::floor(v + 0.5));
                dst[i * m_channels + c] = int16_t(q);
                // The error is taken against s before the dither was added. The clamp keeps
                // clipping out of the feedback: with s at 40000 and q at 32767 the difference is
                // -7233, but -1.5 is stored.
                e[0] = m > 16 ? 0.0f : std::clamp(float(q) - s, -1.5f, 1.5f);
            }
            // A frame counts as silent only if every channel is exactly zero; a single other
            // sample sets the count back to 0.
            m = silent ? std::min(m + 1, 961) : 0;
        }
        m_mute = std::min(m, 960);
    }

private:
    int m_channels;
    std::vector<float> m_error;
    std::vector<float> m_filter;
    float m_gain = 0.0f;
    float m_coef[8] = {};
    // Starts as if a long silence had come before, so leading zeros stay free of dither.
    int m_mute = 960;
    uint32_t m_seed;
};

// The libopus functions the bare decode calls: the system's shared libopus,
// or the module's own build of it through the module's exports.
struct LibopusApi {
    decltype(&opus_multistream_decoder_create) create = nullptr;
    decltype(&opus_multistream_decoder_ctl) ctl = nullptr;
    decltype(&opus_multistream_decode_float) decodeFloat = nullptr;
    decltype(&opus_multistream_decoder_destroy) destroy = nullptr;
};

LibopusApi SystemLibopus()
{
    return {&opus_multistream_decoder_create, &opus_multistream_decoder_ctl, &opus_multistream_decode_float,
            &opus_multistream_decoder_destroy};
}

template <class Function>
Function ModuleExport(HMODULE module, const char *name)
{
    // The cast goes through void (*)(), the generic function pointer type, because the two
    // signatures differ. A missing export stays null, which ModuleLibopus tests for.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

LibopusApi ModuleLibopus()
{
    // The handle is not released, so the module stays loaded and the pointers in the returned
    // table remain usable for the rest of the process.
    HMODULE module = LoadLibraryW(fs::path(TessalineModulePath()).wstring().c_str());
    if (!module)
        throw std::runtime_error("cannot load " + TessalineModulePath());
    LibopusApi api;
    api.create = ModuleExport<decltype(api.create)>(module, "opus_multistream_decoder_create");
    api.ctl = ModuleExport<decltype(api.ctl)>(module, "opus_multistream_decoder_ctl");
    api.decodeFloat = ModuleExport<decltype(api.decodeFloat)>(module, "opus_multistream_decode_float");
    api.destroy = ModuleExport<decltype(api.destroy)>(module, "opus_multistream_decoder_destroy");
    if (!api.create || !api.ctl || !api.decodeFloat || !api.destroy)
        throw std::runtime_error("the module lacks a libopus export");
    return api;
}

// Reads pages, takes packets from them, decodes each one, trims it, dithers it and adds the PCM to
// the checksum. The first packet sets up the decoder and the dither, so nothing can be decoded
// before it.
Checksum BareDecode(const std::string &path, const LibopusApi &api)
{
    struct DecoderDeleter {
        // A decoder must be freed by the same libopus build that created it, hence the pointer to
        // the table, which has to outlive the decoder.
        const LibopusApi *api;
        void operator()(OpusMSDecoder *d) const { api->destroy(d); }
    };
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw std::runtime_error("cannot open " + path);
    ogg_sync_state sync;
    ogg_stream_state stream;
    ogg_sync_init(&sync);
    bool streamReady = false;
    std::unique_ptr<OpusMSDecoder, DecoderDeleter> decoder(nullptr, DecoderDeleter{&api});
    std::unique_ptr<PlainDither> dither;
    std::vector<float> pcm;
    std::vector<int16_t> out;
    int channels = 0;
    int preSkip = 0;
    int64_t packets = 0;
    // The end-of-stream page ends the stream at its granule position (RFC
    // 7845's end trimming); opusenc's streams start at granule position 0.
    int64_t previousGranule = 0;
    Checksum sum;
    for (;;) {
        char *space = ogg_sync_buffer(&sync, long(kReadChunk));
        const size_t got = std::fread(space, 1, kReadChunk, file.get());
        if (got == 0)
            break;
        // libogg owns the buffer that was just filled and learns here how much of it is valid.
        ogg_sync_wrote(&sync, long(got));
        ogg_page page;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!streamReady) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamReady = true;
            }
            // Pages that do not belong to the stream taken from the first page are refused here
            // and skipped.
            if (ogg_stream_pagein(&stream, &page) != 0)
                continue;
            const int64_t granule = ogg_page_granulepos(&page);
            // Only the last page is limited, to the samples its granule position grants. With a
            // previous position of 47000 and a final one of 48000, two packets of 960 samples
            // yield 960 and then 40.
            int64_t allowed = ogg_page_eos(&page) ? std::max<int64_t>(granule - previousGranule, 0)
                                                  : std::numeric_limits<int64_t>::max();
            bool audioOnPage = false;
            ogg_packet packet;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                ++packets;
                if (packets == 1) {
                    const unsigned char *h = packet.packet;
                    channels = h[9];
                    // The header's numbers are little-endian, so bytes 0x38 0x01 give a pre-skip
                    // of 312 samples.
                    preSkip = h[10] | (h[11] << 8);
                    // This is the rate of the original input. It only selects the dither's filter,
                    // as the decoder runs at 48 kHz regardless. The top byte is widened before its
                    // shift so that it cannot overflow a signed int.
                    const uint32_t rate = uint32_t(h[12] | (h[13] << 8) | (h[14] << 16)) | (uint32_t(h[15]) << 24);
                    const int16_t gain = int16_t(h[16] | (h[17] << 8));
                    const unsigned char stereoMap[2] = {0, 1};
                    const bool family0 = h[18] == 0;
                    int error = 0;
                    // Mapping family 0 carries no table: it is one stream, coupled for stereo
                    // (channels - 1 = 1) and uncoupled for mono (0). Other families give the
                    // stream count, the coupled count and the channel map from byte 19 on.
                    decoder.reset(api.create(48000, channels, family0 ? 1 : h[19], family0 ? channels - 1 : h[20],
                                             family0 ? stereoMap : h + 21, &error));
                    if (!decoder || error != OPUS_OK)
                        throw std::runtime_error("decoder creation failed");
                    // The header's gain is in 1/256 dB, the same unit that OPUS_SET_GAIN takes, so
                    // it passes through unchanged.
                    if (gain != 0)
                        api.ctl(decoder.get(), OPUS_SET_GAIN(gain));
                    dither = std::make_unique<PlainDither>(channels, rate, kDitherGeneratorSeed);
                    pcm.resize(size_t(kMaxFrame) * size_t(channels));
                    out.resize(pcm.size());
                    continue;
                }
                // The second packet holds the comment header and no audio.
                if (packets == 2)
                    continue;
                const int decoded =
                    api.decodeFloat(decoder.get(), packet.packet, opus_int32(packet.bytes), pcm.data(), kMaxFrame, 0);
                if (decoded < 0)
                    throw std::runtime_error("decode failed");
                // The end is trimmed before the pre-skip is taken off, because granule positions
                // count the pre-skip samples too.
                const int samples = int(std::min<int64_t>(decoded, allowed));
                allowed -= samples;
                audioOnPage = true;
                const int skip = std::min(samples, preSkip);
                preSkip -= skip;
                // Skipped samples do not reach the dither, so they use no draws and leave no trace
                // in its histories.
                dither->Convert(out.data(), pcm.data() + size_t(skip) * size_t(channels), samples - skip);
                sum.Add(reinterpret_cast<const uint8_t *>(out.data()), size_t(samples - skip) * size_t(channels) * 2);
            }
            // Header pages, and pages on which no packet ends (granule position -1), must not move
            // the base for the end trimming.
            if (audioOnPage)
                previousGranule = granule;
        }
    }
    if (streamReady)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return sum;
}

// ---- the whole graph ------------------------------------------------------------

class ChecksumOutput final : public PcmOutput {
public:
    // The samples are dropped once they are hashed, so the cost of writing a file stays out of the
    // graph's time.
    bool Write(const uint8_t *data, size_t length, std::string *) override
    {
        m_sum.Add(data, length);
        return true;
    }
    bool Finish(std::string *) override { return true; }
    uint64_t BytesWritten() const override { return m_sum.bytes; }
    Checksum Sum() const { return m_sum; }

private:
    Checksum m_sum;
};

// Each call creates a new filter and session, so building and connecting the graph is part of the
// measured time. The filter is declared before the session and so outlives it.
Checksum GraphDecode(const std::string &path)
{
    CComPtr<IBaseFilter> filter;
    std::string error;
    if (FAILED(CreateTessalineFilter(&filter, &error)))
        throw std::runtime_error(error);
    DecodeSession session;
    bool refused = false;
    if (!session.Open(path, filter, &refused, &error))
        throw std::runtime_error(error);
    ChecksumOutput output;
    if (!session.Run(&output, nullptr, 100, &error))
        throw std::runtime_error(error);
    return output.Sum();
}

// ---- reporting -------------------------------------------------------------------

double g_bestGraph = std::numeric_limits<double>::infinity();
// Infinity means that the benchmark did not run, which main tests with isfinite before using a
// time.
double g_bestBare = std::numeric_limits<double>::infinity();
double g_bestBareModule = std::numeric_limits<double>::infinity();
Checksum g_graphSum;
Checksum g_bareSum;
Checksum g_bareModuleSum;

// Only the first decode is compared: the module's dither generator is its
// own, so only its first decode in the process starts at 22222.
template <class Decode>
void TimeDecode(benchmark::State &state, Decode decode, double *best, Checksum *sum)
{
    // Fetched before the timed loop, so making the file on first use is not measured.
    const std::string path = BenchFile();
    bool first = true;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        const Checksum decoded = decode(path);
        if (first)
            *sum = decoded;
        first = false;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // The benchmarks are registered with UseManualTime, which takes its figures from this
        // call.
        state.SetIterationTime(seconds);
        *best = std::min(*best, seconds);
    }
    state.counters["pcm_MiB"] = double(sum->bytes) / (1024.0 * 1024.0);
    // Seconds of audio per second of the fastest decode: 1.5 s for the file gives 400.
    state.counters["x_realtime"] = kSeconds / *best;
}

void BM_WholeGraph(benchmark::State &state) { TimeDecode(state, GraphDecode, &g_bestGraph, &g_graphSum); }
void BM_BareLibopus(benchmark::State &state)
{
    const LibopusApi api = SystemLibopus();
    TimeDecode(
        state, [&api](const std::string &path) { return BareDecode(path, api); }, &g_bestBare, &g_bareSum);
}
void BM_BareModuleLibopus(benchmark::State &state)
{
    // The module is loaded and its exports looked up outside the timed loop.
    const LibopusApi api = ModuleLibopus();
    TimeDecode(
        state, [&api](const std::string &path) { return BareDecode(path, api); }, &g_bestBareModule, &g_bareModuleSum);
}

// Three fixed iterations give each variant the same number of chances at its best time. The bare
// loops use their own PlainDither, so they do not advance the module's generator before the
// graph's turn.
BENCHMARK(BM_BareLibopus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BareModuleLibopus)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_WholeGraph)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!std::isfinite(g_bestGraph) || !std::isfinite(g_bestBare))
        return 0;  // a filter left one of them out
    const std::string path = BenchFile();
    // A separate process keeps the memory of this benchmark and its libraries out of the tool's
    // peak.
    const ChildRun child = RunToolChild(path);
    // Compares the fastest run of each: 1.2 s against 1.5 s gives 0.8, which meets the target.
    const double ratio = g_bestGraph / g_bestBare;
    std::printf("\n10-minute stereo %d kbit/s file: %s (%llu bytes)\n", kBitrateKbps, path.c_str(),
                static_cast<unsigned long long>(fs::file_size(path)));
    std::printf("bare libogg + libopus + plain dither: %.3f s\n", g_bestBare);
    std::printf("whole graph (source -> CTessaline -> sink): %.3f s\n", g_bestGraph);
    std::printf("ratio graph / bare: %.3f (target <= %.1f)%s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "" : "  ABOVE TARGET");
    if (std::isfinite(g_bestBareModule)) {
        // The same bare loop on the module's own libopus build: what the graph
        // and the dither cost over the very decoder the filter uses.
        std::printf("bare loop on the module's libopus (its exports): %.3f s, ratio graph / that: %.3f\n",
                    g_bestBareModule, g_bestGraph / g_bestBareModule);
    }
    // The module's bare loop joins the comparison only if it ran, so filtering it out does not
    // turn the answer into NO.
    std::printf("same PCM from both: %s (%llu bytes)\n",
                g_graphSum.hash == g_bareSum.hash && g_graphSum.bytes == g_bareSum.bytes &&
                        (!std::isfinite(g_bestBareModule) || g_bareModuleSum.hash == g_bareSum.hash)
                    ? "yes"
                    : "NO",
                static_cast<unsigned long long>(g_graphSum.bytes));
    std::printf(
        "tessaline-decode in a child process: exit %d, %.3f s, peak resident memory %.1f MiB (target < %ld MiB)%s\n",
        child.status, child.seconds, double(child.maxRssKiB) / 1024.0, kTargetRssKiB / 1024,
        child.maxRssKiB < kTargetRssKiB ? "" : "  ABOVE TARGET");
    // Missed targets and differing PCM show only in the printed text; the exit status stays 0.
    return 0;
}
