// tl_win_graph_cost INPUT.opus [SERVER_PID CLOCK_TICKS_PER_SECOND]
//
// What the filter costs a Windows host for one whole file: File Source
// (Async.) -> the filter -> Null Renderer, every connection made directly,
// run without a reference clock (as fast as the graph goes) from Run to
// EC_COMPLETE. Prints the wall time of that run, the CPU time this process
// spent in it (GetProcessTimes: every thread of the graph, the filter's
// among them) and, given the pid of the Wine server that serves the process
// and the kernel's clock tick rate, the server's CPU time over the same span,
// read from its /proc entry through drive Z:. Under Wine each wait, event
// change or file read of the graph is a round trip to that server, so its
// CPU time is the part of the cost that Windows itself would spend in its
// kernel.
//
// The figures are printed, never judged: the checks are only that the graph
// was built and ran to its completion.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "tessaline/tessaline.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace wine_check;

namespace {

// A whole file decodes in seconds; a hang fails instead of stalling the run.
constexpr DWORD kCompletionTimeoutMs = 600000;
// FILETIME counts 100-nanosecond units.
constexpr double kFileTimeUnitsPerSecond = 10000000.0;

double Seconds(const FILETIME &time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return double(value.QuadPart) / kFileTimeUnitsPerSecond;
}

// User plus kernel time of this process, in seconds; negative when unknown.
double ProcessCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1.0;
    return Seconds(kernel) + Seconds(user);
}

// The CPU time of a process of this machine from /proc/PID/stat (user plus
// system, fields 14 and 15, counted in clock ticks), in seconds; negative
// when it cannot be read. The command name in field 2 is in parentheses and
// may hold spaces: the fields are counted from the last ')'.
double ServerCpuSeconds(const std::wstring &statPath, double ticksPerSecond)
{
    std::vector<uint8_t> bytes;
    if (ticksPerSecond <= 0.0 || !ReadBytes(statPath, bytes) || bytes.empty())
        return -1.0;
    const std::string text(bytes.begin(), bytes.end());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(text.substr(close + 1));
    // Fields 3 to 13, then utime and stime.
    std::string skipped;
    for (int field = 3; field <= 13; ++field)
        fields >> skipped;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1.0;
    return double(utime + stime) / ticksPerSecond;
}

std::string Figure(double seconds)
{
    if (seconds < 0.0)
        return "unknown";
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}

// Builds the three filters and their two direct connections; false (after
// the failed check) when a step fails.
bool BuildGraph(const std::wstring &file, IGraphBuilder *graph, CComPtr<IBaseFilter> &source,
                CComPtr<IBaseFilter> &filter, CComPtr<IBaseFilter> &renderer)
{
    CComPtr<IFileSourceFilter> fileSource;
    if (!CheckSucceeded(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         source.ppv()),
                        "File Source (Async.) created") ||
        !CheckSucceeded(source.QueryInterface(IID_IFileSourceFilter, &fileSource),
                        "File Source answers IFileSourceFilter") ||
        !CheckSucceeded(graph->AddFilter(source, L"File Source"), "File Source added") ||
        !CheckSucceeded(fileSource->Load(file.c_str(), nullptr), "File Source loads the file"))
        return false;
    if (!CheckSucceeded(CoCreateInstance(CLSID_Tessaline, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.ppv()),
                        "CoCreateInstance of the filter from its registration") ||
        !CheckSucceeded(graph->AddFilter(filter, L"Corvane - Tessaline"), "the filter added"))
        return false;
    if (!CheckSucceeded(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         renderer.ppv()),
                        "Null Renderer created") ||
        !CheckSucceeded(graph->AddFilter(renderer, L"Null Renderer"), "Null Renderer added"))
        return false;

    CComPtr<IPin> sourceOut = FindPin(source, PINDIR_OUTPUT);
    CComPtr<IPin> filterIn = FindPin(filter, PINDIR_INPUT);
    if (!Check(sourceOut && filterIn, "File Source output and filter input pins found") ||
        !CheckSucceeded(graph->ConnectDirect(sourceOut, filterIn, nullptr),
                        "File Source connected to the filter's input"))
        return false;
    CComPtr<IPin> filterOut = FindPin(filter, PINDIR_OUTPUT);
    CComPtr<IPin> rendererIn = FindPin(renderer, PINDIR_INPUT);
    if (!Check(filterOut && rendererIn, "the filter's output and the Null Renderer's input found") ||
        !CheckSucceeded(graph->ConnectDirect(filterOut, rendererIn, nullptr),
                        "the filter's output connected to the Null Renderer"))
        return false;

    CComPtr<IMediaFilter> mediaFilter;
    return CheckSucceeded(graph->QueryInterface(IID_IMediaFilter, mediaFilter.ppv()), "graph answers IMediaFilter") &&
           CheckSucceeded(mediaFilter->SetSyncSource(nullptr), "graph runs without a reference clock");
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_graph_cost");
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: tl_win_graph_cost INPUT.opus [SERVER_PID CLOCK_TICKS_PER_SECOND]\n");
        return 2;
    }
    const std::wstring input = Widen(argv[1]);
    std::wstring serverStat;
    double ticksPerSecond = 0.0;
    if (argc == 4) {
        int64_t pid = 0, ticks = 0;
        if (!ParseInt64(argv[2], pid) || pid <= 0 || !ParseInt64(argv[3], ticks) || ticks <= 0) {
            std::fprintf(stderr, "tl_win_graph_cost: SERVER_PID and CLOCK_TICKS_PER_SECOND are positive integers\n");
            return 2;
        }
        serverStat = L"Z:\\proc\\" + std::to_wstring(pid) + L"\\stat";
        ticksPerSecond = double(ticks);
    }

    CComScope com;
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    {
        CComPtr<IGraphBuilder> graph;
        CComPtr<IBaseFilter> source, filter, renderer;
        CComPtr<IMediaControl> control;
        CComPtr<IMediaEvent> events;
        CComPtr<IMediaSeeking> seeking;
        if (CheckSucceeded(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                            graph.ppv()),
                           "filter graph manager created") &&
            CheckSucceeded(graph.QueryInterface(IID_IMediaControl, &control), "graph answers IMediaControl") &&
            CheckSucceeded(graph.QueryInterface(IID_IMediaEvent, &events), "graph answers IMediaEvent") &&
            CheckSucceeded(graph.QueryInterface(IID_IMediaSeeking, &seeking), "graph answers IMediaSeeking") &&
            BuildGraph(input, graph, source, filter, renderer)) {
            LONGLONG duration = 0;
            seeking->GetDuration(&duration);

            LARGE_INTEGER frequency, began, ended;
            QueryPerformanceFrequency(&frequency);
            const double serverBefore = serverStat.empty() ? -1.0 : ServerCpuSeconds(serverStat, ticksPerSecond);
            const double processBefore = ProcessCpuSeconds();
            QueryPerformanceCounter(&began);
            long code = 0;
            const bool ran =
                CheckSucceeded(control->Run(), "Run") &&
                CheckHr(events->WaitForCompletion(kCompletionTimeoutMs, &code), S_OK, "the run completes") &&
                Check(code == EC_COMPLETE, "EC_COMPLETE", "event " + std::to_string(code));
            QueryPerformanceCounter(&ended);
            const double processAfter = ProcessCpuSeconds();
            const double serverAfter = serverStat.empty() ? -1.0 : ServerCpuSeconds(serverStat, ticksPerSecond);
            CheckSucceeded(control->Stop(), "Stop after completion");

            if (ran) {
                const double wall = double(ended.QuadPart - began.QuadPart) / double(frequency.QuadPart);
                const double audio = double(duration) / kFileTimeUnitsPerSecond;
                const double process = processBefore < 0.0 || processAfter < 0.0 ? -1.0 : processAfter - processBefore;
                const double server = serverBefore < 0.0 || serverAfter < 0.0 ? -1.0 : serverAfter - serverBefore;
                char line[160];
                std::snprintf(line, sizeof(line), "audio %.1f s; graph wall time %.3f s (%.0fx real time)", audio, wall,
                              wall > 0.0 ? audio / wall : 0.0);
                Note(line);
                Note("process CPU " + Figure(process));
                Note("wineserver CPU " +
                     (serverStat.empty() ? std::string("not measured (no server pid given)") : Figure(server)));
            }
        }
        if (control)
            control->Stop();
    }
    return Finish();
}
