// tl_win_host_params INPUT.opus
//
// ICorvaneParam from the host's side, on a filter created from its
// registration and run in Wine's filter graph manager:
//   - the log callback gets every line with the module's file name in
//     【】 in front and the registered context; a second registration is
//     ignored;
//   - the parameters 101 to 131 answer as the table of the interface gives
//     them, before and after a run (packets delivered, the abort flag the
//     worker clears, the echo pair, the stop position);
//   - the abort callback (ids 117 and 118): in the 32-bit module the filter
//     calls it, with the context, before it interrupts the worker for a stop
//     or a seek, and for a seek after the pin's flush has begun; a context
//     of 0 turns it off; a 64-bit module cannot hold an address in the
//     32-bit value, refuses it and never calls anything.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "tessaline/tessaline.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace wine_check;

namespace {

constexpr LONG_PTR kLogContext = 0x5a5a;
constexpr LONG_PTR kOtherLogContext = 0x6b6b;
constexpr LONG kAbortContext = 0x1234;
// GetParam's target is filled with this before a call, so a value that was not written can be told
// from a written 0 or -1.
constexpr LONG kUntouched = 0x7eadbeef;
constexpr DWORD kHoldTimeoutMs = 10000;
constexpr DWORD kArrivalTimeoutMs = 30000;
const std::wstring kLinePrefix = L"\u3010tessaline.ax\u3011";

// Log callbacks arrive on whatever thread logs a line, so the sinks change these fields under the
// lock.
struct LogRecord {
    CCritSec lock;
    std::vector<std::wstring> lines;
    int wrongContext = 0;
    int otherSink = 0;
} g_log;

void STDMETHODCALLTYPE LogSink(LPCWSTR line, LONG_PTR context)
{
    CAutoLock hold(&g_log.lock);
    g_log.lines.push_back(line ? line : L"(null line)");
    if (context != kLogContext)
        ++g_log.wrongContext;
}

void STDMETHODCALLTYPE OtherLogSink(LPCWSTR, LONG_PTR)
{
    CAutoLock hold(&g_log.lock);
    ++g_log.otherSink;
}

// Returns a copy, so callers can walk the lines while other threads go on logging. An index taken
// from one copy stays valid in a later one, because lines are only appended.
std::vector<std::wstring> LogLines()
{
    CAutoLock hold(&g_log.lock);
    return g_log.lines;
}

bool Logged(const std::wstring &message)
{
    for (const std::wstring &line : LogLines()) {
        if (line == kLinePrefix + message)
            return true;
    }
    return false;
}

struct AbortRecord {
    volatile LONG calls = 0;
    volatile LONG wrongArguments = 0;
    // How many log lines there were at each call (the log callback runs on
    // the logging thread, so a line the caller logged before is counted).
    CCritSec lock;
    std::vector<size_t> linesAtCall;
} g_abort;

// The log's lock is taken and given back inside LogLines before g_abort.lock is taken, so the two
// are not held together here and no lock order arises between them. The counters are raised first;
// linesAtCall then gets one entry for each call.
void AbortCallback(LONG context, BOOL stop)
{
    InterlockedIncrement(&g_abort.calls);
    if (context != kAbortContext || stop != FALSE)
        InterlockedIncrement(&g_abort.wrongArguments);
    const size_t lines = LogLines().size();
    CAutoLock hold(&g_abort.lock);
    g_abort.linesAtCall.push_back(lines);
}

// The log lines at the abort callback's last call; 0 when it was never called.
size_t LinesAtLastAbortCall()
{
    CAutoLock hold(&g_abort.lock);
    return g_abort.linesAtCall.empty() ? 0 : g_abort.linesAtCall.back();
}

// Whether the message was logged among lines [first, end) of the log.
bool LoggedBetween(const std::wstring &message, size_t first, size_t end)
{
    const std::vector<std::wstring> lines = LogLines();
    for (size_t i = first; i < end && i < lines.size(); ++i) {
        if (lines[i] == kLinePrefix + message)
            return true;
    }
    return false;
}

// Exchanging 0 for 0 leaves the counter as it is and returns its current value, which makes this
// an atomic read.
LONG AbortCalls() { return InterlockedCompareExchange(&g_abort.calls, 0, 0); }

size_t CountLogged(const std::wstring &message)
{
    size_t count = 0;
    for (const std::wstring &line : LogLines())
        count += line == kLinePrefix + message;
    return count;
}

// Stops call the abort callback after the pin's flush has begun too: back
// from each call come its "Abort" line, then the flush's line, before the
// stop or seek that made it (the other threads' lines may lie between).
void CheckEveryAbortCallFollowsAFlush()
{
    std::vector<size_t> calls;
    {
        CAutoLock hold(&g_abort.lock);
        calls = g_abort.linesAtCall;
    }
    const std::vector<std::wstring> lines = LogLines();
    size_t wellPlaced = 0;
    // For each call the log is walked backwards, first to the "Abort" line. From there on, the
    // flush line counts the call as well placed, while a "Stop" or "Seek Started" line met earlier
    // ends the walk uncounted. With Stop at 0, flush at 1, Abort at 2 and at = 3, the walk finds
    // 2, then 1, and counts the call; with flush at 0 and Stop at 1 it ends at 1.
    for (size_t at : calls) {
        bool abortLine = false;
        // The test comes before the decrement, so the first line looked at is at - 1 and the last
        // is 0, without the unsigned index being used after it wraps.
        for (size_t k = std::min(at, lines.size()); k-- > 0;) {
            if (!abortLine) {
                abortLine = lines[k] == kLinePrefix + L"CBaseSplitterFilter::Abort, bStop=0";
                continue;
            }
            if (lines[k] == kLinePrefix + L"A-I: DeliverBeginFlush") {
                ++wellPlaced;
                break;
            }
            // The 12 is the length of "Seek Started"; just the prefix and those characters are
            // compared, so text that follows them in the line does not matter.
            if (lines[k] == kLinePrefix + L"CBaseSplitterFilter::Stop, set m_bStopCalled" ||
                lines[k].compare(0, kLinePrefix.size() + 12, kLinePrefix + L"Seek Started") == 0)
                break;
        }
    }
    // Without the test for an empty list, a run with no abort calls would pass as 0 of 0.
    Check(!calls.empty() && wellPlaced == calls.size(),
          "32-bit: every abort call, of a stop or a seek, comes after its \"Abort\" line and the pin's flush",
          std::to_string(wellPlaced) + " of " + std::to_string(calls.size()) + " calls");
}

// The expected return value and the expected written value are kept apart, since an id may answer
// 1 and still write nothing, as PARAM_MEMORY_SEEK does; an id that is not handled answers 0.
struct GetCase {
    DWORD id;
    LONG result;
    LONG value;  // kUntouched: nothing written
};

void CheckGets(ICorvaneParam *param, const std::vector<GetCase> &cases, const std::string &when)
{
    for (const GetCase &c : cases) {
        LONG value = kUntouched;
        const LONG result = param->GetParam(c.id, &value);
        Check(result == c.result && value == c.value,
              when + ": GetParam(" + std::to_string(c.id) + ") gives " + std::to_string(c.result) +
                  (c.value == kUntouched ? std::string(", nothing written") : ", value " + std::to_string(c.value)),
              "gave " + std::to_string(result) + ", value " + std::to_string(value));
    }
}

// SetParam's result, then what GetParam reports.
void CheckSet(ICorvaneParam *param, DWORD id, LONG value, LONG result, LONG reported, const std::string &what)
{
    // The return value and the value read back are judged separately, as SetParam may give 1 and
    // still not store: 99 for PARAM_AUDIO_PACKETS returns 1 and reads back as 0.
    const LONG got = param->SetParam(id, value);
    LONG now = kUntouched;
    param->GetParam(id, &now);
    Check(got == result && now == reported,
          "SetParam(" + std::to_string(id) + ", " + std::to_string(value) + ") " + what,
          "returned " + std::to_string(got) + ", then GetParam gave " + std::to_string(now));
}

// These values hold for a filter with nothing set yet, so main calls this before
// CheckSettingParameters and before the first run.
void CheckInitialParameters(ICorvaneParam *param)
{
    CheckGets(param,
              {{PARAM_BUFFER_ENTER_COUNT, 1, 0},
               {PARAM_BUFFER_LEAVE_COUNT, 1, 0},
               {PARAM_BUFFER_MIN_PACKETS, 1, 0},
               {PARAM_BUFFERED_TIME, 1, 0},
               {PARAM_ABORTED, 1, 0},
               {PARAM_HOST_VALUE_106, 1, 0},
               {PARAM_SEEK_BUFFER_DELAY, 1, 1000},
               {PARAM_CUSTOM_DURATION, 1, -1},
               {PARAM_VIDEO_PACKETS, 1, 0},
               {PARAM_AUDIO_PACKETS, 1, 0},
               {PARAM_SUBTITLE_PACKETS, 1, 0},
               {PARAM_LAST_VIDEO_TIME, 1, 0},
               {PARAM_START, 1, 0},
               {PARAM_HOST_VALUE_114, 1, 2},
               {PARAM_HOST_VALUE_115, 1, 0},
               {PARAM_HOST_VALUE_116, 1, 0},
               {PARAM_ABORT_CALLBACK, 1, 0},
               {PARAM_ABORT_CONTEXT, 1, 0},
               {PARAM_HOST_VALUE_119, 1, 0},
               {PARAM_MEMORY_SEEK, 1, kUntouched},
               // Ids the filter does not handle.
               {120, 0, kUntouched},
               {123, 0, kUntouched},
               {127, 0, kUntouched},
               {130, 0, kUntouched},
               {100, 0, kUntouched},
               {132, 0, kUntouched},
               {0, 0, kUntouched},
               {0xffffffffu, 0, kUntouched}},
              "new filter");
    // This id writes two LONGs, so it gets an array here; CheckGets has room for one value.
    LONG pair[2] = {kUntouched, kUntouched};
    Check(param->GetParam(PARAM_MEMORY_SEEK_OFFSET, pair) == 1 && pair[0] == 0 && pair[1] == 0,
          "new filter: GetParam(129) writes both halves of the memory seek offset, 0 and 0");
    Check(param->GetParam(PARAM_BUFFER_ENTER_COUNT, nullptr) == 0 &&
              param->GetParam(PARAM_SEEK_BUFFER_DELAY, nullptr) == 0,
          "GetParam with a null value pointer gives 0");
}

// What is set here is not all undone: 114 is left at 4, 115 at 7 and the abort flag at 1. The
// checks after the run rely on that, expecting 4, the echoed 7 and a flag that the worker has
// cleared.
void CheckSettingParameters(ICorvaneParam *param)
{
    CheckSet(param, PARAM_BUFFER_ENTER_COUNT, 3, 1, 3, "stores the buffer enter count");
    CheckSet(param, PARAM_BUFFER_ENTER_COUNT, 0, 1, 0, "stores it back");
    CheckSet(param, PARAM_HOST_VALUE_106, -7, 1, -7, "stores the host value");
    CheckSet(param, PARAM_HOST_VALUE_119, 42, 1, 42, "stores the host value");
    CheckSet(param, PARAM_SEEK_BUFFER_DELAY, 250, 1, 250, "stores the seek-buffer delay");
    CheckSet(param, PARAM_SEEK_BUFFER_DELAY, 1000, 1, 1000, "stores it back");
    CheckSet(param, PARAM_AUDIO_PACKETS, 99, 1, 0, "is ignored (the delivered-packet count)");
    CheckSet(param, PARAM_HOST_VALUE_114, 5, 1, 2, "keeps the old value (outside 0 to 4)");
    CheckSet(param, PARAM_HOST_VALUE_114, -1, 1, 2, "keeps the old value (negative)");
    CheckSet(param, PARAM_HOST_VALUE_114, 4, 1, 4, "stores 4");
    // Not done through CheckSet, which reads back the same id: the value stored under 115 is
    // reported by 116.
    Check(param->SetParam(PARAM_HOST_VALUE_115, 7) == 1, "SetParam(115, 7) gives 1");
    LONG echo = kUntouched;
    Check(param->GetParam(PARAM_HOST_VALUE_116, &echo) == 1 && echo == 7,
          "GetParam(116) then reports 7 (the echo of 115)", "got " + std::to_string(echo));
    Check(param->SetParam(120, 1) == 0 && param->SetParam(130, 1) == 0 && param->SetParam(132, 1) == 0,
          "SetParam of 120, 130 and 132 gives 0");

    CheckSet(param, PARAM_ABORTED, 0, 1, 1, "sets the abort flag whatever the value");
    Check(Logged(L"Set m_bAborted"), "the log has \"Set m_bAborted\"");
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_host_params");
    if (argc != 2) {
        std::fprintf(stderr, "usage: tl_win_host_params INPUT.opus\n");
        return 2;
    }
    // LONG has 4 bytes in both the 32-bit and the 64-bit module, so this is true where pointers
    // have 4 bytes and false where they have 8.
    const bool addressFits = sizeof(void *) == sizeof(LONG);

    CComScope com(COINIT_MULTITHREADED);
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    {
        COpusTestGraph graph;
        // The filter is created ahead of the connection so that the log callback and the
        // parameters can be set on it before a stream is connected.
        if (!graph.CreateFilter())
            return Finish();
        CComPtr<ICorvaneParam> param;
        if (!CheckSucceeded(graph.Filter()->QueryInterface(IID_ICorvaneParam, param.ppv()),
                            "the filter answers ICorvaneParam"))
            return Finish();

        // The order of these two calls matters: the first registration is the one that stays, so
        // lines must arrive with kLogContext and the count of OtherLogSink has to be 0 at the end.
        param->SetLogCallback(LogSink, kLogContext);
        param->SetLogCallback(OtherLogSink, kOtherLogContext);
        CheckInitialParameters(param);
        CheckSettingParameters(param);

        // The abort callback as the host hands it: its address in a 32-bit value.
        const LONG abortAddress = static_cast<LONG>(reinterpret_cast<ULONG_PTR>(&AbortCallback));
        // With 8-byte pointers abortAddress holds just the low half of the address, which could
        // not be called; the filter is expected to return 0 and to go on reporting 0.
        if (addressFits)
            CheckSet(param, PARAM_ABORT_CALLBACK, abortAddress, 1, abortAddress,
                     "32-bit: stores the abort callback's address");
        else
            CheckSet(param, PARAM_ABORT_CALLBACK, abortAddress, 0, 0,
                     "64-bit: refuses a 32-bit value as the abort callback");
        CheckSet(param, PARAM_ABORT_CONTEXT, kAbortContext, 1, kAbortContext, "stores the abort context");

        if (graph.Connect(Widen(argv[1])) && graph.RunToCompletion("run")) {
            const std::vector<CSampleCollector::Segment> segments = graph.Collector().Segments();
            // The grabber's sample count, summed over the segments, is what PARAM_AUDIO_PACKETS
            // has to report: segments of 40 and 2 samples would call for 42.
            size_t samples = 0;
            for (const CSampleCollector::Segment &segment : segments)
                samples += segment.starts.size();
            CheckGets(param,
                      {{PARAM_ABORTED, 1, 0},
                       {PARAM_AUDIO_PACKETS, 1, static_cast<LONG>(samples)},
                       {PARAM_VIDEO_PACKETS, 1, 0},
                       {PARAM_SUBTITLE_PACKETS, 1, 0},
                       {PARAM_START, 1, 0},
                       {PARAM_STOP, 1, 0},
                       {PARAM_HOST_VALUE_114, 1, 4},
                       {PARAM_HOST_VALUE_116, 1, 7}},
                      "after the run");
            Check(Logged(L"Clear m_bAborted"), "the worker's cycle logged \"Clear m_bAborted\"");
            Check(Logged(L"CBaseSplitterFilter::Run, clean m_bStopCalled"),
                  "the log has \"CBaseSplitterFilter::Run, clean m_bStopCalled\"");
            Check(Logged(L"CBaseSplitterFilter::ClearSourceAbort, m_pCorvaneSource is NULL"),
                  "without the host's source filter the cycle logs that m_pCorvaneSource is NULL");
            // The position is cleared again at once so that the runs below are not cut off at 3 s.
            CheckSet(param, PARAM_STOP, 3000, 1, 3000, "sets the stop position (3000 ms)");
            CheckSet(param, PARAM_STOP, 0, 1, 0, "clears it");

            // The abort callback around a stop and a seek.
            const LONG before = AbortCalls();
            // The call counts are taken right after the action they belong to, so that a rise
            // between two of them can be put down to that one action: the stop, the seek or the
            // second stop.
            CheckSucceeded(graph.Stop(), "Stop after the run");
            const LONG afterStop = AbortCalls();
            graph.Collector().Clear();
            // A quarter of a second of PCM: at 192000 bytes per second the hold begins after
            // 48000. It has to be set before Run, and it keeps a stream longer than that from
            // ending before the seek is made.
            graph.Collector().HoldAfter(graph.OutputFormat().nAvgBytesPerSec / 4, kHoldTimeoutMs);
            REFERENCE_TIME start = 0;
            CheckSucceeded(graph.Run(), "run again");
            Check(graph.Collector().WaitUntilHeld(kArrivalTimeoutMs), "the stream runs again");
            IMediaSeeking *seeking = graph.GraphSeeking();
            const size_t linesBeforeSeek = LogLines().size();
            CheckSucceeded(ActWhileHeld(graph.Collector(),
                                        [seeking, &start] {
                                            return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning,
                                                                         nullptr, AM_SEEKING_NoPositioning);
                                        }),
                           "seek to the start while running");
            const LONG afterSeek = AbortCalls();
            // Read before the second Stop, whose own call would replace the seek's as the last
            // one. Together with linesBeforeSeek it brackets the part of the log in which the
            // seek's flush line has to appear.
            const size_t linesAtSeekCall = LinesAtLastAbortCall();
            graph.WaitForCompletion(COpusTestGraph::kCompletionTimeoutMs);
            CheckSucceeded(graph.Stop(), "Stop");
            const LONG afterSecondStop = AbortCalls();
            if (addressFits) {
                Check(afterStop > before, "32-bit: Stop calls the abort callback");
                Check(afterSeek > afterStop, "32-bit: a seek calls the abort callback");
                Check(afterSecondStop > afterSeek, "32-bit: the next Stop calls it again");
                Check(g_abort.wrongArguments == 0, "32-bit: always with the context and bStop 0");
                Check(Logged(L"CBaseSplitterFilter::Abort, bStop=0"),
                      "32-bit: the log has \"CBaseSplitterFilter::Abort, bStop=0\"");
                // The seek's call comes after its flush has begun, so the
                // host's source stops a read only once the pins refuse data.
                Check(linesAtSeekCall > linesBeforeSeek &&
                          LoggedBetween(L"A-I: DeliverBeginFlush", linesBeforeSeek, linesAtSeekCall),
                      "32-bit: a seek calls the abort callback after the pin's flush has begun");
                CheckEveryAbortCallFollowsAFlush();
            } else {
                Check(afterSecondStop == 0, "64-bit: the abort callback is never called from a 32-bit value",
                      std::to_string(afterSecondStop) + " calls");
            }

            // A context of 0 turns the callback off, address or not.
            const size_t abortLines = CountLogged(L"CBaseSplitterFilter::Abort, bStop=0");
            // The address set earlier stays in place, so the run that follows shows the effect of
            // the context alone. In the 64-bit module no address was accepted, and the call count
            // is expected to stay at 0.
            CheckSet(param, PARAM_ABORT_CONTEXT, 0, 1, 0, "sets the abort context to 0");
            graph.Collector().Clear();
            graph.RunToCompletion("run with the abort context 0");
            CheckSucceeded(graph.Stop(), "Stop with the abort context 0");
            const LONG afterContextZero = AbortCalls();
            Check(afterContextZero == afterSecondStop, "with the abort context 0 Stop calls no abort callback",
                  std::to_string(afterContextZero - afterSecondStop) + " calls");
            Check(CountLogged(L"CBaseSplitterFilter::Abort, bStop=0") == abortLines,
                  "with the abort context 0 Stop logs no \"Abort\" line");
        }
        // The graph and param go before the log is read, so lines logged during the teardown are
        // checked too. Both also have to be gone for the unload check at the end.
        graph.Release();
        param.Release();

        const std::vector<std::wstring> lines = LogLines();
        size_t unprefixed = 0;
        for (const std::wstring &line : lines) {
            if (line.compare(0, kLinePrefix.size(), kLinePrefix) != 0) {
                if (unprefixed++ == 0)
                    Note("a line without the prefix: " + Narrow(line));
            }
        }
        Check(!lines.empty() && unprefixed == 0,
              "every one of the " + std::to_string(lines.size()) + " log lines begins with 【tessaline.ax】",
              std::to_string(unprefixed) + " lines without it");
        Check(g_log.wrongContext == 0, "every log line came with the registered context");
        Check(g_log.otherSink == 0, "the second SetLogCallback was ignored");
    }
    // The block above has ended, so the graph object is gone, while com, declared outside it,
    // lasts until main returns.
    CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow with everything released");
    return Finish();
}
