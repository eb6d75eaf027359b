// tessaline-decode: decodes an Ogg Opus file through the Tessaline filter in a
// graph of the platform runtime (file source -> filter -> sink) and writes the
// PCM the filter delivers to a WAV file, raw to standard output, or nowhere.

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/base/com_ptr.h"
#include "opus/ogg_opus_rules.h"
#include "platform/sdk.h"
#include "splitter/reference_time.h"
#include "tessaline/tessaline.h"
#include "tessaline_version.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/decode_options.h"
#include "tools/tessaline_decode/decode_session.h"
#include "tools/tessaline_decode/filter_factory.h"
#include "tools/tessaline_decode/info_report.h"
#include "tools/tessaline_decode/input_spool.h"
#include "tools/tessaline_decode/opus_tags.h"
#include "tools/tessaline_decode/pcm_output.h"
#include "tools/tessaline_decode/progress.h"
#include "tools/tessaline_decode/stream_probe.h"
#include "tools/tessaline_decode/tool_text.h"
#include "tools/tessaline_decode/wav_writer.h"

namespace {

constexpr const char *kProgram = "tessaline-decode";
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Decoded, but the delivered audio falls short of the stream's duration.
constexpr int kExitAudioLost = 3;
// A shortfall up to the longest Opus packet is the stream's own end trimming
// (the last page's granule position ends inside its last packet); beyond it,
// audio was skipped.
constexpr double kLossToleranceSeconds = 0.120;
constexpr int kTickMilliseconds = 100;
// Where a user reads which streams the filter takes and why it refuses others.
constexpr const char *kRefusalsExplained = "\"What it plays\" in Tessaline's README";
constexpr int kBytesPerSample = 2;

// The signal that interrupted the decode; 0 while none has.
volatile std::sig_atomic_t g_interrupted = 0;
// Where log lines go while a decode runs; the module keeps its first
// callback for good, so lines after the decode go straight to stderr.
std::atomic<ProgressReporter *> g_logTarget{nullptr};

void OnInterrupt(int signal) { g_interrupted = signal; }

// Ends the process by the signal, at its default action, as if no handler
// had caught it: a shell (a loop over files) then sees the tool killed by
// it, not an ordinary failure, and stops too.
[[noreturn]] void EndBySignal(int signal)
{
    std::fflush(nullptr);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signal);
    ::sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    ::raise(signal);
    // Only a signal whose default action does not end the process gets here.
    std::_Exit(kExitFailure);
}

// Catches SIGINT and SIGTERM for the life of a decode, so that an
// interruption stops the graph and completes the output; the tool then ends
// by the same signal (EndBySignal). A signal ignored on entry (a background
// job's SIGINT) stays ignored; the previous dispositions come back at the end.
class InterruptScope {
public:
    InterruptScope()
    {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction previous = {};
            m_bSaved[i] = ::sigaction(kSignals[i], nullptr, &previous) == 0;
            if (!m_bSaved[i] || previous.sa_handler == SIG_IGN) {
                m_bSaved[i] = false;
                continue;
            }
            m_Previous[i] = previous;
            struct sigaction action = {};
            action.sa_handler = OnInterrupt;
            sigemptyset(&action.sa_mask);
            m_bSaved[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
        }
    }
    ~InterruptScope()
    {
        for (size_t i = 0; i < kSignals.size(); ++i)
            if (m_bSaved[i])
                ::sigaction(kSignals[i], &m_Previous[i], nullptr);
    }
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;

private:
    static constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
    std::array<struct sigaction, 2> m_Previous = {};
    std::array<bool, 2> m_bSaved = {};
};

int Failure(ProgressReporter *progress, const std::string &message)
{
    if (progress)
        progress->Abandon();
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitFailure;
}

void STDMETHODCALLTYPE LogToStandardError(LPCWSTR line, LONG_PTR)
{
    ProgressReporter *target = g_logTarget.load(std::memory_order_acquire);
    if (target)
        target->Line(Utf8FromWide(line));
    else
        std::fprintf(stderr, "%s\n", Utf8FromWide(line).c_str());
}

// Points the log at the reporter for the life of a decode.
class LogTargetScope {
public:
    explicit LogTargetScope(ProgressReporter *reporter) { g_logTarget.store(reporter, std::memory_order_release); }
    ~LogTargetScope() { g_logTarget.store(nullptr, std::memory_order_release); }
    LogTargetScope(const LogTargetScope &) = delete;
    LogTargetScope &operator=(const LogTargetScope &) = delete;
};

// The input must be a readable regular file; the runtime's source would only
// report a bare HRESULT.
bool CheckInput(const std::string &path, struct stat *identity, std::string *error)
{
    struct stat &status = *identity;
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
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

// Text to the stream, checked: false when it or anything before it could not
// be written.
bool Flushed(std::FILE *out) { return std::fflush(out) == 0 && !std::ferror(out); }

std::string WriteErrorText(std::FILE *out)
{
    return std::string("cannot write to ") + (out == stdout ? "standard output" : "standard error") + ": " +
           std::strerror(errno);
}

std::unique_ptr<PcmOutput> OpenOutput(const DecodeOptions &options, int channels, const WavChannelLayout &layout,
                                      std::string *error)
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

std::string Destination(const DecodeOptions &options)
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

bool SameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The output must not be the input, by identity (a link or another name of
// the same file counts): writing would destroy what is being read.
bool CheckOutputIsNotInput(const DecodeOptions &options, const std::string &inputName, const struct stat &input,
                           std::string *error)
{
    struct stat output;
    switch (options.outputKind) {
    case OutputKind::Wav:
    case OutputKind::RawFile:
        if (::stat(options.output.c_str(), &output) == 0 && SameFile(output, input)) {
            *error = "'" + options.output + "' is the input file " + inputName + ": give another OUTPUT";
            return false;
        }
        return true;
    case OutputKind::RawStdout:
        if (::fstat(STDOUT_FILENO, &output) == 0 && SameFile(output, input)) {
            *error = "standard output is the input file " + inputName + ": give another OUTPUT";
            return false;
        }
        return true;
    case OutputKind::Discard:
        break;
    }
    return true;
}

// Where the delivered audio lies in the stream, in seconds.
struct DeliveredSpan {
    bool known = false;
    double first = 0.0;
    double last = 0.0;
};

DeliveredSpan SpanOf(const DecodeSession &session)
{
    DeliveredSpan span;
    REFERENCE_TIME first = 0;
    REFERENCE_TIME last = 0;
    span.known = session.DeliveredSpan(&first, &last);
    span.first = double(first) / double(kTimeUnitsPerSecond);
    span.last = double(last) / double(kTimeUnitsPerSecond);
    return span;
}

int Decode(const DecodeOptions &options)
{
    const ProgressMode mode = options.quiet             ? ProgressMode::Quiet
                              : ::isatty(STDERR_FILENO) ? ProgressMode::Bar
                                                        : ProgressMode::Summary;
    ProgressReporter progress(mode, stderr);
    const LogTargetScope logTarget(&progress);

    std::string error;
    // Standard input is read through a spool; messages name it as standard input.
    InputSpool spool;
    const bool fromStandardInput = options.input == kStandardStream;
    const std::string inputName = fromStandardInput ? "standard input" : "'" + options.input + "'";
    if (fromStandardInput) {
        if (::isatty(STDIN_FILENO))
            return Failure(nullptr, "standard input is a terminal: pipe or redirect the Ogg Opus stream into it");
        if (!spool.Fill(STDIN_FILENO, &error))
            return Failure(nullptr, error);
    }
    const std::string path = fromStandardInput ? spool.Path() : options.input;

    struct stat input;
    if (!CheckInput(path, &input, &error))
        return Failure(nullptr, error);
    if (!CheckOutputIsNotInput(options, inputName, input, &error))
        return Failure(nullptr, error);
    const StreamProbe probe = ProbeStream(path);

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
    if (!session.Open(path, filter, &refused, &error)) {
        if (!refused)
            return Failure(nullptr, error);
        const std::string reason = RefusalReason(probe);
        return Failure(nullptr, inputName + ": " + (reason.empty() ? error : reason + " (" + error + ")") + "; see " +
                                    kRefusalsExplained);
    }

    const int channels = session.Channels();
    const int family = probe.idHeaderValid && probe.header.nChannels == channels ? probe.header.nMappingFamily : -1;
    const WavChannelLayout layout = WavLayoutForOpus(channels, family);
    std::FILE *infoOut = options.outputKind == OutputKind::RawStdout ? stderr : stdout;
    if (options.info) {
        PrintInfo(infoOut, fromStandardInput ? "standard input" : options.input, path, options, probe, session, layout);
        if (!Flushed(infoOut))
            return Failure(nullptr, WriteErrorText(infoOut));
        // Information only: the stream was opened, nothing is decoded.
        if (options.outputKind == OutputKind::Discard)
            return kExitOk;
    }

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

    const double askedStart = options.hasStart ? options.startSeconds : 0.0;
    const double duration = double(session.Duration()) / double(kTimeUnitsPerSecond);
    const double end =
        options.hasStop && (duration <= 0 || options.stopSeconds < duration) ? options.stopSeconds : duration;
    const auto began = std::chrono::steady_clock::now();
    auto elapsed = [&began] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };

    bool decoded = false;
    {
        const InterruptScope interrupts;
        decoded = session.Run(
            output.get(),
            [&](uint64_t) {
                // The bar follows the delivered samples' own times.
                const DeliveredSpan span = SpanOf(session);
                progress.SetOrigin(span.known ? span.first : askedStart);
                progress.Update(span.known ? span.last : askedStart, end, elapsed());
                return g_interrupted == 0;
            },
            kTickMilliseconds, &error);
    }
    const double spent = elapsed();

    std::string finishError;
    const bool finished = !output || output->Finish(&finishError);
    if (const int signal = g_interrupted) {
        Failure(&progress, finished ? "interrupted" : "interrupted; " + finishError);
        EndBySignal(signal);
    }
    if (!decoded)
        return Failure(&progress, error);
    if (!finished)
        return Failure(&progress, finishError);

    // A file cut while it was read ends the decode early but looks complete.
    struct stat after;
    if (!fromStandardInput && ::stat(path.c_str(), &after) == 0 && after.st_size < input.st_size)
        return Failure(&progress, inputName + " shrank while it was read (from " + std::to_string(input.st_size) +
                                      " to " + std::to_string(after.st_size) + " bytes)");

    const uint64_t bytes = session.BytesDelivered();
    const uint64_t frames = channels > 0 ? bytes / uint64_t(channels * kBytesPerSample) : 0;
    const double seconds = double(frames) / double(kOggOpusOutputRate);
    const bool windowed = options.hasStart || options.hasStop;
    if (frames == 0 && duration > 0) {
        if (options.hasStart && options.startSeconds >= duration)
            return Failure(&progress, "no audio delivered: --start " + ClockText(options.startSeconds) +
                                          " is past the end of the stream (" + ClockText(duration) + ")");
        return Failure(&progress, "no audio delivered from " + inputName + ", which holds " + ClockText(duration));
    }
    // Without a duration (no page gives a granule position) the packets say
    // whether there was audio to deliver.
    if (frames == 0) {
        const uint64_t packets = CountAudioPackets(path);
        if (packets > 0)
            return Failure(&progress, "no audio delivered from " + inputName + ", which holds " +
                                          std::to_string(packets) + " audio packet" + (packets == 1 ? "" : "s") +
                                          " but gives no duration");
    }

    const DeliveredSpan span = SpanOf(session);
    const double first = span.known ? span.first : askedStart;
    const double last = span.known ? span.last : askedStart + seconds;
    // Where the filter's byte seek and whole-page stop put the audio.
    std::string note;
    if (windowed && span.known) {
        const std::string askedFrom = ClockText(askedStart);
        const std::string askedTo = options.hasStop ? ClockText(options.stopSeconds) : ClockText(duration);
        if (ClockText(first) != askedFrom || ClockText(last) != askedTo)
            note = std::string(kProgram) + ": note: the audio delivered starts at " + ClockText(first) +
                   " and ends at " + ClockText(last) + " by its time stamps (asked for " + askedFrom + " to " +
                   askedTo + "): the filter seeks by byte position and stops after whole pages";
    }

    char summary[640];
    std::snprintf(summary, sizeof summary,
                  "%s: decoded %s of audio, time stamps %s to %s (%llu samples per channel, %d channel%s, "
                  "%llu packets) in %.3f s, %.1fx real time, %s",
                  kProgram, ClockText(seconds).c_str(), ClockText(first).c_str(), ClockText(last).c_str(),
                  static_cast<unsigned long long>(frames), channels, channels == 1 ? "" : "s",
                  static_cast<unsigned long long>(session.SamplesDelivered()), spent, spent > 0 ? seconds / spent : 0.0,
                  Destination(options).c_str());
    progress.SetOrigin(first);
    progress.Finish(summary, last, end, spent);
    if (!note.empty() && !options.quiet)
        progress.Line(note);

    int status = kExitOk;
    // The duration counts the pre-skip, which is never delivered.
    const double preSkip = probe.idHeaderValid ? probe.header.nPreSkip / double(kOggOpusOutputRate) : 0.0;
    const double missing = duration - preSkip - seconds;
    if (!windowed && missing > kLossToleranceSeconds) {
        // Said even when quiet: the exit status alone would not say how much.
        std::fprintf(stderr,
                     "%s: %s of the stream's %s were not delivered (the filter skipped damaged or missing "
                     "data)\n",
                     kProgram, ClockText(missing).c_str(), ClockText(duration).c_str());
        status = kExitAudioLost;
    }
    if (!Flushed(stderr))
        return kExitFailure;
    return status;
}

}  // namespace

int main(int argc, char **argv)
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
    if (options.help || options.version) {
        if (options.help)
            std::fputs(DecodeUsage(kProgram).c_str(), stdout);
        else
            std::printf("%s (Tessaline) %s\n", kProgram, TL_VERSION_STRING);
        if (!Flushed(stdout))
            return Failure(nullptr, WriteErrorText(stdout));
        return kExitOk;
    }
    return Decode(options);
}
