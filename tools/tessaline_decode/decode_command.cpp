#include "tools/tessaline_decode/decode_command.h"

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

#include "opus/ogg_opus_rules.h"
#include "platform/base/com_ptr.h"
#include "platform/sdk.h"
#include "splitter/reference_time.h"
#include "tessaline/tessaline.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/decode_options.h"
#include "tools/tessaline_decode/decode_session.h"
#include "tools/tessaline_decode/filter_factory.h"
#include "tools/tessaline_decode/info_report.h"
#include "tools/tessaline_decode/input_spool.h"
#include "tools/tessaline_decode/pcm_output.h"
#include "tools/tessaline_decode/progress.h"
#include "tools/tessaline_decode/stream_probe.h"
#include "tools/tessaline_decode/tool_text.h"
#include "tools/tessaline_decode/wav_writer.h"

namespace {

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

ProgressMode ProgressModeFor(const DecodeOptions &options)
{
    if (options.quiet)
        return ProgressMode::Quiet;
    return ::isatty(STDERR_FILENO) ? ProgressMode::Bar : ProgressMode::Summary;
}

// One run of the command, in the steps of its flow: each step returns false
// with m_Error set when the command fails there, and Run turns that into the
// error line and status 1.
class DecodeCommand {
public:
    explicit DecodeCommand(const DecodeOptions &options)
        : m_Options(options), m_Progress(ProgressModeFor(options), stderr), m_LogTarget(&m_Progress)
    {
    }
    DecodeCommand(const DecodeCommand &) = delete;
    DecodeCommand &operator=(const DecodeCommand &) = delete;

    int Run();

private:
    // Standard input into its spool; the input checked, and not the output.
    bool OpenInput();
    // The filter from the module, its log to standard error for --log.
    bool CreateFilter();
    // The graph over the input: where the filter opens (or refuses) the stream.
    bool OpenStream();
    // --info, to standard output unless the PCM goes there.
    bool ShowInfo();
    // --start and --stop, and the output file or stream.
    bool PrepareOutput();
    // The graph run to the end of the stream, with the progress shown;
    // SIGINT and SIGTERM stop it. The output completed; after a signal the
    // process then ends by it (the only step that does not return then).
    bool DecodeAndFinish();
    // What came out is all there was: the input did not shrink, and a stream
    // with audio gave some.
    bool CheckDelivery();
    // The summary, the note on where the audio lies, a loss: the exit status.
    int Report();

    int Fail();
    // Samples per channel delivered.
    uint64_t FramesDelivered() const;

    const DecodeOptions &m_Options;
    ProgressReporter m_Progress;
    const LogTargetScope m_LogTarget;
    std::string m_Error;

    InputSpool m_Spool;
    bool m_bFromStandardInput = false;
    std::string m_InputName;  // for messages: 'NAME' or standard input
    std::string m_Path;       // what the filter opens
    struct stat m_Input = {};
    StreamProbe m_Probe;

    CComPtr<IBaseFilter> m_pFilter;
    DecodeSession m_Session;
    WavChannelLayout m_Layout;
    std::unique_ptr<PcmOutput> m_pOutput;
    double m_Duration = 0.0;  // seconds
    double m_AskedStart = 0.0;
    double m_End = 0.0;    // of the bar: the stop, else the duration
    double m_Spent = 0.0;  // wall time of the decode
};

int DecodeCommand::Run()
{
    if (!OpenInput() || !CreateFilter() || !OpenStream())
        return Fail();
    if (m_Options.info) {
        if (!ShowInfo())
            return Fail();
        // Information only: the stream was opened, nothing is decoded.
        if (m_Options.outputKind == OutputKind::Discard)
            return kExitOk;
    }
    if (!PrepareOutput() || !DecodeAndFinish() || !CheckDelivery())
        return Fail();
    return Report();
}

int DecodeCommand::Fail() { return Failure(&m_Progress, m_Error); }

uint64_t DecodeCommand::FramesDelivered() const
{
    const int channels = m_Session.Channels();
    return channels > 0 ? m_Session.BytesDelivered() / uint64_t(channels * kBytesPerSample) : 0;
}

bool DecodeCommand::OpenInput()
{
    // Standard input is read through a spool; messages name it as standard input.
    m_bFromStandardInput = m_Options.input == kStandardStream;
    m_InputName = m_bFromStandardInput ? "standard input" : "'" + m_Options.input + "'";
    if (m_bFromStandardInput) {
        if (::isatty(STDIN_FILENO)) {
            m_Error = "standard input is a terminal: pipe or redirect the Ogg Opus stream into it";
            return false;
        }
        if (!m_Spool.Fill(STDIN_FILENO, &m_Error))
            return false;
    }
    m_Path = m_bFromStandardInput ? m_Spool.Path() : m_Options.input;
    if (!CheckInput(m_Path, &m_Input, &m_Error) || !CheckOutputIsNotInput(m_Options, m_InputName, m_Input, &m_Error))
        return false;
    m_Probe = ProbeStream(m_Path);
    return true;
}

bool DecodeCommand::CreateFilter()
{
    if (FAILED(CreateTessalineFilter(&m_pFilter, &m_Error)))
        return false;
    if (m_Options.log) {
        CComPtr<ICorvaneParam> param;
        if (FAILED(m_pFilter->QueryInterface(IID_ICorvaneParam, param.ppv())) || !param) {
            m_Error = "the filter offers no ICorvaneParam for --log";
            return false;
        }
        param->SetLogCallback(LogToStandardError, 0);
    }
    return true;
}

bool DecodeCommand::OpenStream()
{
    bool refused = false;
    std::string error;
    if (!m_Session.Open(m_Path, m_pFilter, &refused, &error)) {
        if (!refused) {
            m_Error = error;
            return false;
        }
        const std::string reason = RefusalReason(m_Probe);
        m_Error =
            m_InputName + ": " + (reason.empty() ? error : reason + " (" + error + ")") + "; see " + kRefusalsExplained;
        return false;
    }
    const int channels = m_Session.Channels();
    const int family =
        m_Probe.idHeaderValid && m_Probe.header.nChannels == channels ? m_Probe.header.nMappingFamily : -1;
    m_Layout = WavLayoutForOpus(channels, family);
    m_Duration = double(m_Session.Duration()) / double(kTimeUnitsPerSecond);
    return true;
}

bool DecodeCommand::ShowInfo()
{
    std::FILE *out = m_Options.outputKind == OutputKind::RawStdout ? stderr : stdout;
    PrintInfo(out, m_bFromStandardInput ? "standard input" : m_Options.input, m_Path, m_Options, m_Probe, m_Session,
              m_Layout);
    if (!Flushed(out)) {
        m_Error = WriteErrorText(out);
        return false;
    }
    return true;
}

bool DecodeCommand::PrepareOutput()
{
    const REFERENCE_TIME start = m_Options.hasStart ? SecondsToReferenceTime(m_Options.startSeconds) : -1;
    const REFERENCE_TIME stop = m_Options.hasStop ? SecondsToReferenceTime(m_Options.stopSeconds) : -1;
    if ((m_Options.hasStart || m_Options.hasStop) && !m_Session.SetPositions(start, stop, &m_Error))
        return false;
    if (m_Options.outputKind != OutputKind::Discard) {
        m_pOutput = OpenOutput(m_Options, m_Session.Channels(), m_Layout, &m_Error);
        if (!m_pOutput)
            return false;
    }
    m_AskedStart = m_Options.hasStart ? m_Options.startSeconds : 0.0;
    m_End = m_Options.hasStop && (m_Duration <= 0 || m_Options.stopSeconds < m_Duration) ? m_Options.stopSeconds
                                                                                         : m_Duration;
    return true;
}

bool DecodeCommand::DecodeAndFinish()
{
    const auto began = std::chrono::steady_clock::now();
    auto elapsed = [&began] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
    std::string runError;
    bool decoded = false;
    {
        const InterruptScope interrupts;
        decoded = m_Session.Run(
            m_pOutput.get(),
            [&](uint64_t) {
                // The bar follows the delivered samples' own times.
                const DeliveredSpan span = SpanOf(m_Session);
                m_Progress.SetOrigin(span.known ? span.first : m_AskedStart);
                m_Progress.Update(span.known ? span.last : m_AskedStart, m_End, elapsed());
                return g_interrupted == 0;
            },
            kTickMilliseconds, &runError);
    }
    m_Spent = elapsed();

    std::string finishError;
    const bool finished = !m_pOutput || m_pOutput->Finish(&finishError);
    if (const int signal = g_interrupted) {
        Failure(&m_Progress, finished ? "interrupted" : "interrupted; " + finishError);
        EndBySignal(signal);
    }
    m_Error = !decoded ? runError : finishError;
    return decoded && finished;
}

bool DecodeCommand::CheckDelivery()
{
    // A file cut while it was read ends the decode early but looks complete.
    struct stat after;
    if (!m_bFromStandardInput && ::stat(m_Path.c_str(), &after) == 0 && after.st_size < m_Input.st_size) {
        m_Error = m_InputName + " shrank while it was read (from " + std::to_string(m_Input.st_size) + " to " +
                  std::to_string(after.st_size) + " bytes)";
        return false;
    }
    if (FramesDelivered() > 0)
        return true;
    if (m_Duration > 0) {
        if (m_Options.hasStart && m_Options.startSeconds >= m_Duration)
            m_Error = "no audio delivered: --start " + ClockText(m_Options.startSeconds) +
                      " is past the end of the stream (" + ClockText(m_Duration) + ")";
        else
            m_Error = "no audio delivered from " + m_InputName + ", which holds " + ClockText(m_Duration);
        return false;
    }
    // Without a duration (no page gives a granule position) the packets say
    // whether there was audio to deliver.
    const uint64_t packets = CountAudioPackets(m_Path);
    if (packets == 0)
        return true;
    m_Error = "no audio delivered from " + m_InputName + ", which holds " + std::to_string(packets) + " audio packet" +
              (packets == 1 ? "" : "s") + " but gives no duration";
    return false;
}

int DecodeCommand::Report()
{
    const int channels = m_Session.Channels();
    const uint64_t frames = FramesDelivered();
    const double seconds = double(frames) / double(kOggOpusOutputRate);
    const bool windowed = m_Options.hasStart || m_Options.hasStop;
    const DeliveredSpan span = SpanOf(m_Session);
    const double first = span.known ? span.first : m_AskedStart;
    const double last = span.known ? span.last : m_AskedStart + seconds;
    // Where the filter's byte seek and whole-page stop put the audio.
    std::string note;
    if (windowed && span.known) {
        const std::string askedFrom = ClockText(m_AskedStart);
        const std::string askedTo = m_Options.hasStop ? ClockText(m_Options.stopSeconds) : ClockText(m_Duration);
        if (ClockText(first) != askedFrom || ClockText(last) != askedTo)
            note = std::string(kDecodeTool) + ": note: the audio delivered starts at " + ClockText(first) +
                   " and ends at " + ClockText(last) + " by its time stamps (asked for " + askedFrom + " to " +
                   askedTo + "): the filter seeks by byte position and stops after whole pages";
    }

    char summary[640];
    std::snprintf(summary, sizeof summary,
                  "%s: decoded %s of audio, time stamps %s to %s (%llu samples per channel, %d channel%s, "
                  "%llu packets) in %.3f s, %.1fx real time, %s",
                  kDecodeTool, ClockText(seconds).c_str(), ClockText(first).c_str(), ClockText(last).c_str(),
                  static_cast<unsigned long long>(frames), channels, channels == 1 ? "" : "s",
                  static_cast<unsigned long long>(m_Session.SamplesDelivered()), m_Spent,
                  m_Spent > 0 ? seconds / m_Spent : 0.0, Destination(m_Options).c_str());
    m_Progress.SetOrigin(first);
    m_Progress.Finish(summary, last, m_End, m_Spent);
    if (!note.empty() && !m_Options.quiet)
        m_Progress.Line(note);

    int status = kExitOk;
    // The duration is the audio after the pre-skip, all of which is delivered.
    const double missing = m_Duration - seconds;
    if (!windowed && missing > kLossToleranceSeconds) {
        // Said even when quiet: the exit status alone would not say how much.
        std::fprintf(stderr,
                     "%s: %s of the stream's %s were not delivered (the filter skipped damaged or missing "
                     "data)\n",
                     kDecodeTool, ClockText(missing).c_str(), ClockText(m_Duration).c_str());
        status = kExitAudioLost;
    }
    if (!Flushed(stderr))
        return kExitFailure;
    return status;
}

}  // namespace

int Failure(ProgressReporter *progress, const std::string &message)
{
    if (progress)
        progress->Abandon();
    std::fprintf(stderr, "%s: %s\n", kDecodeTool, message.c_str());
    return kExitFailure;
}

bool Flushed(std::FILE *out) { return std::fflush(out) == 0 && !std::ferror(out); }

std::string WriteErrorText(std::FILE *out)
{
    return std::string("cannot write to ") + (out == stdout ? "standard output" : "standard error") + ": " +
           std::strerror(errno);
}

int RunDecodeCommand(const DecodeOptions &options)
{
    DecodeCommand command(options);
    return command.Run();
}
