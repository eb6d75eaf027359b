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
//     calls it, with the context, after the output pin began to flush and
//     before it interrupts the worker for a stop or a seek, and not at all
//     while the context is 0; a 64-bit module cannot hold an address in the
//     32-bit value, refuses it and never calls anything.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "splitter/splitter_interfaces.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace wine_check;

namespace {

constexpr LONG_PTR kLogContext = 0x5a5a;
constexpr LONG_PTR kOtherLogContext = 0x6b6b;
constexpr LONG kAbortContext = 0x1234;
constexpr LONG kUntouched = 0x7eadbeef;
constexpr DWORD kHoldTimeoutMs = 10000;
constexpr DWORD kArrivalTimeoutMs = 30000;
const std::wstring kLinePrefix = L"\u3010tessaline.ax\u3011";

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
    // For each call, the number of log lines there were when it came.
    std::vector<size_t> linesAtCall;
} g_abort;

void AbortCallback(LONG context, BOOL stop)
{
    InterlockedIncrement(&g_abort.calls);
    if (context != kAbortContext || stop != FALSE)
        InterlockedIncrement(&g_abort.wrongArguments);
    CAutoLock hold(&g_log.lock);
    g_abort.linesAtCall.push_back(g_log.lines.size());
}

std::vector<size_t> AbortLinePositions()
{
    CAutoLock hold(&g_log.lock);
    return g_abort.linesAtCall;
}

size_t CountLogged(const std::wstring &message)
{
    size_t count = 0;
    for (const std::wstring &line : LogLines())
        count += line == kLinePrefix + message;
    return count;
}

bool StartsWith(const std::wstring &line, const std::wstring &start)
{
    return line.compare(0, kLinePrefix.size() + start.size(), kLinePrefix + start) == 0;
}

// Every call of the abort callback came right after its log line, and after
// the output pin's flush had begun for the stop or seek that made it: the
// host's callback may rely on the downstream being flushed already.
void CheckAbortCallsFollowTheFlush()
{
    const std::vector<std::wstring> lines = LogLines();
    const std::vector<size_t> positions = AbortLinePositions();
    size_t wellPlaced = 0;
    for (size_t at : positions) {
        if (at == 0 || at > lines.size() || lines[at - 1] != kLinePrefix + L"CBaseSplitterFilter::Abort, bStop=0")
            continue;
        // Back to the stop or seek that made the call: its flush must lie in between.
        for (size_t k = at - 1; k-- > 0;) {
            if (lines[k] == kLinePrefix + L"A-I: DeliverBeginFlush") {
                ++wellPlaced;
                break;
            }
            if (lines[k] == kLinePrefix + L"CBaseSplitterFilter::Stop, set m_bStopCalled" ||
                StartsWith(lines[k], L"Seek Started"))
                break;
        }
    }
    Check(!positions.empty() && wellPlaced == positions.size(),
          "32-bit: each abort call comes after its \"Abort\" line and after the output pin began to flush",
          std::to_string(wellPlaced) + " of " + std::to_string(positions.size()) + " calls");
}

LONG AbortCalls() { return InterlockedCompareExchange(&g_abort.calls, 0, 0); }

struct GetCase {
    DWORD id;
    LONG result;
    LONG value; // kUntouched: nothing written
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
    const LONG got = param->SetParam(id, value);
    LONG now = kUntouched;
    param->GetParam(id, &now);
    Check(got == result && now == reported,
          "SetParam(" + std::to_string(id) + ", " + std::to_string(value) + ") " + what,
          "returned " + std::to_string(got) + ", then GetParam gave " + std::to_string(now));
}

void CheckInitialParameters(ICorvaneParam *param)
{
    CheckGets(param,
              {{101, 1, 0},   {102, 1, 0},   {103, 1, 0},   {104, 1, 0},   {105, 1, 0},
               {106, 1, 0},   {107, 1, 1000}, {108, 1, -1},  {109, 1, 0},   {110, 1, 0},
               {111, 1, 0},   {112, 1, 0},   {113, 1, 0},   {114, 1, 2},   {115, 1, 0},
               {116, 1, 0},   {117, 1, 0},   {118, 1, 0},   {119, 1, 0},   {120, 0, kUntouched},
               {123, 0, kUntouched}, {127, 0, kUntouched}, {128, 1, kUntouched}, {130, 0, kUntouched},
               {100, 0, kUntouched}, {132, 0, kUntouched}, {0, 0, kUntouched}, {0xffffffffu, 0, kUntouched}},
              "new filter");
    LONG pair[2] = {kUntouched, kUntouched};
    Check(param->GetParam(129, pair) == 1 && pair[0] == 0 && pair[1] == 0,
          "new filter: GetParam(129) writes both halves of the memory seek offset, 0 and 0");
    Check(param->GetParam(101, nullptr) == 0 && param->GetParam(107, nullptr) == 0,
          "GetParam with a null value pointer gives 0");
}

void CheckSettingParameters(ICorvaneParam *param)
{
    CheckSet(param, 101, 3, 1, 3, "stores the buffer enter count");
    CheckSet(param, 101, 0, 1, 0, "stores it back");
    CheckSet(param, 106, -7, 1, -7, "stores the host value");
    CheckSet(param, 119, 42, 1, 42, "stores the host value");
    CheckSet(param, 107, 250, 1, 250, "stores the seek-buffer delay");
    CheckSet(param, 107, 1000, 1, 1000, "stores it back");
    CheckSet(param, 110, 99, 1, 0, "is ignored (the delivered-packet count)");
    CheckSet(param, 114, 5, 1, 2, "keeps the old value (outside 0 to 4)");
    CheckSet(param, 114, -1, 1, 2, "keeps the old value (negative)");
    CheckSet(param, 114, 4, 1, 4, "stores 4");
    Check(param->SetParam(115, 7) == 1, "SetParam(115, 7) gives 1");
    LONG echo = kUntouched;
    Check(param->GetParam(116, &echo) == 1 && echo == 7, "GetParam(116) then reports 7 (the echo of 115)",
          "got " + std::to_string(echo));
    Check(param->SetParam(120, 1) == 0 && param->SetParam(130, 1) == 0 && param->SetParam(132, 1) == 0,
          "SetParam of 120, 130 and 132 gives 0");

    CheckSet(param, 105, 0, 1, 1, "sets the abort flag whatever the value");
    Check(Logged(L"Set m_bAborted"), "the log has \"Set m_bAborted\"");
}

} // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_host_params");
    if (argc != 2) {
        std::fprintf(stderr, "usage: tl_win_host_params INPUT.opus\n");
        return 2;
    }
    const bool addressFits = sizeof(void *) == sizeof(LONG);

    CComScope com(COINIT_MULTITHREADED);
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    {
        COpusTestGraph graph;
        if (!graph.CreateFilter())
            return Finish();
        CComPtr<ICorvaneParam> param;
        if (!CheckSucceeded(graph.Filter()->QueryInterface(IID_ICorvaneParam, param.ppv()),
                            "the filter answers ICorvaneParam"))
            return Finish();

        param->SetLogCallback(LogSink, kLogContext);
        param->SetLogCallback(OtherLogSink, kOtherLogContext);
        CheckInitialParameters(param);
        CheckSettingParameters(param);

        // The abort callback as the host hands it: its address in a 32-bit value.
        const LONG abortAddress = static_cast<LONG>(reinterpret_cast<ULONG_PTR>(&AbortCallback));
        if (addressFits)
            CheckSet(param, 117, abortAddress, 1, abortAddress, "32-bit: stores the abort callback's address");
        else
            CheckSet(param, 117, abortAddress, 0, 0, "64-bit: refuses a 32-bit value as the abort callback");
        CheckSet(param, 118, kAbortContext, 1, kAbortContext, "stores the abort context");

        if (graph.Connect(Widen(argv[1])) && graph.RunToCompletion("run")) {
            const std::vector<CSampleCollector::Segment> segments = graph.Collector().Segments();
            size_t samples = 0;
            for (const CSampleCollector::Segment &segment : segments)
                samples += segment.starts.size();
            CheckGets(param,
                      {{105, 1, 0},
                       {110, 1, static_cast<LONG>(samples)},
                       {109, 1, 0},
                       {111, 1, 0},
                       {113, 1, 0},
                       {131, 1, 0},
                       {114, 1, 4},
                       {116, 1, 7}},
                      "after the run");
            Check(Logged(L"Clear m_bAborted"), "the worker's cycle logged \"Clear m_bAborted\"");
            Check(Logged(L"CBaseSplitterFilter::Run, clean m_bStopCalled"),
                  "the log has \"CBaseSplitterFilter::Run, clean m_bStopCalled\"");
            Check(Logged(L"CBaseSplitterFilter::ClearSourceAbort, m_pCorvaneSource is NULL"),
                  "without the host's source filter the cycle logs that m_pCorvaneSource is NULL");
            CheckSet(param, 131, 3000, 1, 3000, "sets the stop position (3000 ms)");
            CheckSet(param, 131, 0, 1, 0, "clears it");

            // The abort callback around a stop and a seek.
            const LONG before = AbortCalls();
            CheckSucceeded(graph.Stop(), "Stop after the run");
            const LONG afterStop = AbortCalls();
            graph.Collector().Clear();
            graph.Collector().HoldAfter(graph.OutputFormat().nAvgBytesPerSec / 4, kHoldTimeoutMs);
            REFERENCE_TIME start = 0;
            CheckSucceeded(graph.Run(), "run again");
            Check(graph.Collector().WaitUntilHeld(kArrivalTimeoutMs), "the stream runs again");
            IMediaSeeking *seeking = graph.GraphSeeking();
            CheckSucceeded(ActWhileHeld(graph.Collector(),
                                        [seeking, &start] {
                                            return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning,
                                                                         nullptr, AM_SEEKING_NoPositioning);
                                        }),
                           "seek to the start while running");
            const LONG afterSeek = AbortCalls();
            graph.WaitForCompletion(COpusTestGraph::kCompletionTimeoutMs);
            CheckSucceeded(graph.Stop(), "Stop");
            const LONG afterSecondStop = AbortCalls();
            if (addressFits) {
                Check(afterStop > before, "32-bit: Stop calls the abort callback");
                CheckAbortCallsFollowTheFlush();
                Check(afterSeek > afterStop, "32-bit: a seek calls the abort callback");
                Check(afterSecondStop > afterSeek, "32-bit: the next Stop calls it again");
                Check(g_abort.wrongArguments == 0, "32-bit: always with the context and bStop 0");
                Check(Logged(L"CBaseSplitterFilter::Abort, bStop=0"),
                      "32-bit: the log has \"CBaseSplitterFilter::Abort, bStop=0\"");

                // A context of 0 turns the notification off: no call, no log line.
                const size_t abortLines = CountLogged(L"CBaseSplitterFilter::Abort, bStop=0");
                CheckSet(param, 118, 0, 1, 0, "32-bit: clears the abort context");
                CheckSucceeded(graph.Run(), "32-bit: run with the abort context 0");
                CheckSucceeded(graph.Stop(), "32-bit: Stop with the abort context 0");
                Check(AbortCalls() == afterSecondStop, "32-bit: with the context 0, Stop calls no abort callback",
                      std::to_string(AbortCalls() - afterSecondStop) + " calls");
                Check(CountLogged(L"CBaseSplitterFilter::Abort, bStop=0") == abortLines,
                      "32-bit: with the context 0, Stop logs no \"Abort\" line");
            } else {
                Check(afterSecondStop == 0, "64-bit: the abort callback is never called from a 32-bit value",
                      std::to_string(afterSecondStop) + " calls");
            }
        }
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
    CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow with everything released");
    return Finish();
}
