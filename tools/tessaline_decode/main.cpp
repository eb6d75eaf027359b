// tessaline-decode: decodes an Ogg Opus file through the Tessaline filter in a
// graph of the platform runtime (file source -> filter -> sink) and writes the
// PCM the filter delivers to a WAV file, raw to standard output, or nowhere.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/base/com_ptr.h"
#include "platform/sdk.h"
#include "tessaline/tessaline.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/decode_options.h"
#include "tools/tessaline_decode/decode_session.h"
#include "tools/tessaline_decode/filter_factory.h"
#include "tools/tessaline_decode/pcm_output.h"
#include "tools/tessaline_decode/progress.h"
#include "tools/tessaline_decode/stream_probe.h"
#include "tools/tessaline_decode/tool_text.h"
#include "tools/tessaline_decode/wav_writer.h"

namespace {

constexpr const char* kProgram = "tessaline-decode";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kTickMilliseconds = 100;
constexpr double kUnitsPerSecond = 10000000.0;
constexpr double kOutputRate = 48000.0;
constexpr int kBytesPerSample = 2;

volatile std::sig_atomic_t g_interrupted = 0;
// Where log lines go while a decode runs; the module keeps its first
// callback for good, so lines after the decode go straight to stderr.
std::atomic<ProgressReporter*> g_logTarget{nullptr};

void OnInterrupt(int) { g_interrupted = 1; }

int Failure(ProgressReporter* progress, const std::string& message)
{
    if (progress)
        progress->Abandon();
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitFailure;
}

void STDMETHODCALLTYPE LogToStandardError(LPCWSTR line, LONG_PTR)
{
    ProgressReporter* target = g_logTarget.load(std::memory_order_acquire);
    if (target)
        target->Line(Utf8FromWide(line));
    else
        std::fprintf(stderr, "%s\n", Utf8FromWide(line).c_str());
}

// Points the log at the reporter for the life of a decode.
class LogTargetScope
{
public:
    explicit LogTargetScope(ProgressReporter* reporter) { g_logTarget.store(reporter, std::memory_order_release); }
    ~LogTargetScope() { g_logTarget.store(nullptr, std::memory_order_release); }
    LogTargetScope(const LogTargetScope&) = delete;
    LogTargetScope& operator=(const LogTargetScope&) = delete;
};

// The input must be a readable regular file; the runtime's source would only
// report a bare HRESULT.
bool CheckInput(const std::string& path, std::string* error)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        *error = "cannot open '" + path + "': it is a directory";
        return false;
    }
    // The filter needs the length and reads at any position: a pipe or a
    // device offers neither (and opening a FIFO could wait for a writer).
    if (!S_ISREG(status.st_mode)) {
        *error = "cannot open '" + path + "': not a regular file";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

std::string GuidName(const GUID& guid)
{
    if (guid == MEDIATYPE_Audio)
        return "MEDIATYPE_Audio";
    if (guid == MEDIASUBTYPE_PCM)
        return "MEDIASUBTYPE_PCM";
    if (guid == FORMAT_WaveFormatEx)
        return "FORMAT_WaveFormatEx";
    char text[48];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(guid.Data1),
                  unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string MaskText(uint32_t mask)
{
    static const char* const kSpeakers[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC", "SL", "SR"};
    std::string names;
    for (size_t bit = 0; bit < sizeof kSpeakers / sizeof kSpeakers[0]; ++bit)
        if (mask & (1u << bit))
            names += std::string(names.empty() ? "" : " ") + kSpeakers[bit];
    char text[64];
    std::snprintf(text, sizeof text, "0x%x", unsigned(mask));
    return std::string(text) + (names.empty() ? "" : " (" + names + ")");
}

void PrintInfo(std::FILE* out, const DecodeOptions& options, const StreamProbe& probe, const DecodeSession& session,
               const WavChannelLayout& layout)
{
    std::fprintf(out, "Input:         %s (%lld bytes)\n", options.input.c_str(), static_cast<long long>(probe.fileSize));
    if (probe.idHeaderValid) {
        const OpusIdHeader& h = probe.header;
        std::fprintf(out, "Channels:      %d (mapping family %d, %d stream%s, %d coupled)\n", int(h.nChannels),
                     int(h.nMappingFamily), int(h.nStreams), h.nStreams == 1 ? "" : "s", int(h.nCoupled));
        std::fprintf(out, "Pre-skip:      %d samples (%.3f ms)\n", int(h.nPreSkip), h.nPreSkip * 1000.0 / kOutputRate);
        if (h.nInputSampleRate == 0)
            std::fprintf(out, "Header rate:   0 (unspecified)\n");
        else
            std::fprintf(out, "Header rate:   %u Hz\n", unsigned(h.nInputSampleRate));
        std::fprintf(out, "Output gain:   %+.2f dB (%d/256 dB)\n", h.nOutputGain / 256.0, int(h.nOutputGain));
    } else {
        std::fprintf(out, "Channels:      %d\n", session.Channels());
    }
    const double duration = double(session.Duration()) / kUnitsPerSecond;
    std::fprintf(out, "Duration:      %s (%lld x 100 ns)\n", ClockText(duration).c_str(),
                 static_cast<long long>(session.Duration()));
    const CMediaType& type = session.OutputType();
    const WAVEFORMATEX* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
    std::fprintf(out, "Output type:   %s, %s, %s\n", GuidName(type.majortype).c_str(), GuidName(type.subtype).c_str(),
                 GuidName(type.formattype).c_str());
    std::fprintf(out,
                 "               format tag %u, %u channels, %u Hz, %u bits, block align %u, %u bytes/s;"
                 " %s samples of %u bytes\n",
                 unsigned(wave->wFormatTag), unsigned(wave->nChannels), unsigned(wave->nSamplesPerSec),
                 unsigned(wave->wBitsPerSample), unsigned(wave->nBlockAlign), unsigned(wave->nAvgBytesPerSec),
                 type.bFixedSizeSamples ? "fixed-size" : "variable-size", unsigned(type.lSampleSize));
    if (options.outputKind == OutputKind::Wav && layout.extensible)
        std::fprintf(out, "WAV layout:    WAVE_FORMAT_EXTENSIBLE, channel mask %s\n", MaskText(layout.channelMask).c_str());
    const auto properties = session.Properties();
    if (properties.empty())
        std::fprintf(out, "Properties:    none\n");
    for (const auto& property : properties)
        std::fprintf(out, "Property:      %s = %s\n", property.first.c_str(), property.second.c_str());
    std::fflush(out);
}

std::unique_ptr<PcmOutput> OpenOutput(const DecodeOptions& options, int channels, const WavChannelLayout& layout,
                                      std::string* error)
{
    switch (options.outputKind) {
    case OutputKind::Wav:
        return WavWriter::Create(options.output, channels, layout, error);
    case OutputKind::RawFile:
        return RawPcmOutput::ToFile(options.output, error);
    case OutputKind::RawStdout:
        return RawPcmOutput::ToStandardOutput();
    case OutputKind::Discard:
        break;
    }
    return nullptr;
}

std::string Destination(const DecodeOptions& options)
{
    switch (options.outputKind) {
    case OutputKind::Wav:
    case OutputKind::RawFile:
        return "to " + options.output;
    case OutputKind::RawStdout:
        return "to standard output";
    case OutputKind::Discard:
        break;
    }
    return "and discarded";
}

int Decode(const DecodeOptions& options)
{
    const ProgressMode mode = options.quiet ? ProgressMode::Quiet
                              : ::isatty(STDERR_FILENO) ? ProgressMode::Bar
                                                        : ProgressMode::Summary;
    ProgressReporter progress(mode, stderr);
    const LogTargetScope logTarget(&progress);

    std::string error;
    if (!CheckInput(options.input, &error))
        return Failure(nullptr, error);
    const StreamProbe probe = ProbeStream(options.input);

    CComPtr<IBaseFilter> filter;
    if (FAILED(CreateTessalineFilter(&filter, &error)))
        return Failure(nullptr, error);
    if (options.log) {
        CComPtr<ICorvaneParam> param;
        if (FAILED(filter->QueryInterface(IID_ICorvaneParam, param.ppv())) || !param)
            return Failure(nullptr, "the filter offers no ICorvaneParam for --log");
        param->SetLogCallback(LogToStandardError, 0);
    }

    DecodeSession session;
    bool refused = false;
    if (!session.Open(options.input, filter, &refused, &error)) {
        if (!refused)
            return Failure(nullptr, error);
        const std::string reason = RefusalReason(probe);
        return Failure(nullptr, "'" + options.input + "': " + (reason.empty() ? error : reason + " (" + error + ")"));
    }

    const int channels = session.Channels();
    const int family = probe.idHeaderValid && probe.header.nChannels == channels ? probe.header.nMappingFamily : -1;
    const WavChannelLayout layout = WavLayoutForOpus(channels, family);
    std::FILE* infoOut = options.outputKind == OutputKind::RawStdout ? stderr : stdout;
    if (options.info)
        PrintInfo(infoOut, options, probe, session, layout);

    const REFERENCE_TIME start = options.hasStart ? SecondsToReferenceTime(options.startSeconds) : -1;
    const REFERENCE_TIME stop = options.hasStop ? SecondsToReferenceTime(options.stopSeconds) : -1;
    if ((options.hasStart || options.hasStop) && !session.SetPositions(start, stop, &error))
        return Failure(nullptr, error);

    std::unique_ptr<PcmOutput> output;
    if (options.outputKind != OutputKind::Discard) {
        output = OpenOutput(options, channels, layout, &error);
        if (!output)
            return Failure(nullptr, error);
    }

    const double startSeconds = options.hasStart ? options.startSeconds : 0.0;
    const double duration = double(session.Duration()) / kUnitsPerSecond;
    const double end = options.hasStop && (duration <= 0 || options.stopSeconds < duration) ? options.stopSeconds
                                                                                             : duration;
    const double bytesPerSecond = kOutputRate * channels * kBytesPerSample;
    const auto began = std::chrono::steady_clock::now();
    auto elapsed = [&began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    const bool decoded = session.Run(
        output.get(),
        [&](uint64_t bytes) {
            progress.Update(startSeconds + double(bytes) / bytesPerSecond, end, elapsed());
            return g_interrupted == 0;
        },
        kTickMilliseconds, &error);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    const double spent = elapsed();

    std::string finishError;
    const bool finished = !output || output->Finish(&finishError);
    if (!decoded)
        return Failure(&progress, error);
    if (!finished)
        return Failure(&progress, finishError);

    if (options.info) {
        DWORD current = 0;
        DWORD average = 0;
        if (session.BitRates(&current, &average))
            std::fprintf(infoOut, "Bit rate:      %lu bit/s current, %lu bit/s average (after decoding)\n",
                         static_cast<unsigned long>(current), static_cast<unsigned long>(average));
        std::fflush(infoOut);
    }

    const uint64_t bytes = session.BytesDelivered();
    const uint64_t frames = channels > 0 ? bytes / uint64_t(channels * kBytesPerSample) : 0;
    const double seconds = double(frames) / kOutputRate;
    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "%s: decoded %s of audio (%llu samples per channel, %d channel%s, %llu packets) in %.3f s, "
                  "%.1fx real time, %s",
                  kProgram, ClockText(seconds).c_str(), static_cast<unsigned long long>(frames), channels,
                  channels == 1 ? "" : "s", static_cast<unsigned long long>(session.SamplesDelivered()), spent,
                  spent > 0 ? seconds / spent : 0.0, Destination(options).c_str());
    progress.Finish(summary, startSeconds + seconds, end, spent);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // A closed pipe becomes a write error with a message, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + 1, argv + argc);
    DecodeOptions options;
    std::string error;
    if (!ParseDecodeOptions(args, &options, &error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, error.c_str(), kProgram);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(DecodeUsage(kProgram).c_str(), stdout);
        return kExitOk;
    }
    return Decode(options);
}
