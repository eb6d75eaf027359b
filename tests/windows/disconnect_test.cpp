// tl_win_disconnect REFUSED.opus GOOD.opus
//
// What a host does when a file is refused and it tries the next filter, or
// when it rebuilds a graph, run in Wine's filter graph manager with the
// filter created from its registration:
//   - File Source (Async.) with a stream the filter refuses (a header input
//     rate of 44100) connected to the filter: the connection fails and the
//     filter offers no output; then the filter pauses and stops;
//   - a good stream connected through to the Sample Grabber, then the
//     filter's input disconnected: the output pin goes; then the filter
//     pauses and stops;
// each once with the File Source still in the graph and once with it removed
// and released before the pause. Nothing may be delivered (no packet is
// queued, the delivered-packet count stays 0, no sample reaches the
// grabber) and the pause and the stop succeed within a hang guard. A filter
// that refused a stream then takes a good one from the next source.
//
// Then the output pin's lifetime when the input is connected to a new
// source while the old output pin is still held: by the host (FindPin,
// EnumPins), by the Sample Grabber of a running graph in which the filter
// alone was stopped (the grabber refuses to disconnect), and by a grabber
// from which only the filter's side was disconnected. The held pin must
// answer through two reconnections and the graph's teardown, and refuse a
// new connection; with Wine's heap checking a freed pin faults.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "platform/base/crit_sec.h"
#include "tessaline/tessaline.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <cstdio>
#include <functional>
#include <string>

using namespace wine_check;

namespace {

constexpr LONG_PTR kLogContext = 0x2e2e;
// A hang guard for a state change, not a timing check.
constexpr DWORD kStateGuardMs = 30000;
// Long enough for a worker that reads and decodes to deliver (or queue) packets.
constexpr DWORD kPausedMs = 300;
constexpr LONG kPacketsDeliveredParam = 110;
const std::wstring kQueueAdd = L"A-Input: queue add";

struct QueueLog {
    CCritSec lock;
    int queued = 0;
} g_queue;

void STDMETHODCALLTYPE CountQueued(LPCWSTR line, LONG_PTR)
{
    if (!line || std::wstring(line).find(kQueueAdd) == std::wstring::npos)
        return;
    CAutoLock hold(&g_queue.lock);
    ++g_queue.queued;
}

int Queued()
{
    CAutoLock hold(&g_queue.lock);
    return g_queue.queued;
}

struct StateCall {
    std::function<HRESULT()> action;
    HRESULT result = E_UNEXPECTED;
};

DWORD WINAPI StateThread(LPVOID parameter)
{
    auto *call = static_cast<StateCall *>(parameter);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->result = call->action();
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

// The action's result, or ends the program when it does not return within
// the hang guard (a hung filter must fail the run, not stall it).
HRESULT WithinGuard(const std::string &name, std::function<HRESULT()> action)
{
    auto *call = new StateCall{std::move(action)};
    HANDLE thread = CreateThread(nullptr, 0, StateThread, call, 0, nullptr);
    if (!thread) {
        delete call;
        return HRESULT_FROM_WIN32(GetLastError());
    }
    if (WaitForSingleObject(thread, kStateGuardMs) != WAIT_OBJECT_0) {
        Check(false, name + " returns within the hang guard", "still waiting after 30 s");
        std::exit(Finish());
    }
    CloseHandle(thread);
    const HRESULT hr = call->result;
    delete call;
    return hr;
}

// Pauses the filter alone (its IMediaFilter, as the graph manager does),
// lets it sit, then stops it; checks that nothing was delivered.
void PauseAndStop(IBaseFilter *filter, const std::string &when)
{
    CComPtr<ICorvaneParam> param;
    filter->QueryInterface(IID_ICorvaneParam, param.ppv());
    const int queuedBefore = Queued();
    CheckSucceeded(WithinGuard(when + ": Pause", [filter] { return filter->Pause(); }), when + ": Pause");
    FILTER_STATE state = State_Stopped;
    CheckHr(filter->GetState(kStateGuardMs, &state), S_OK, when + ": GetState after the pause");
    Check(state == State_Paused, when + ": the filter is paused");
    Sleep(kPausedMs);
    CheckSucceeded(WithinGuard(when + ": Stop", [filter] { return filter->Stop(); }), when + ": Stop");
    CheckHr(filter->GetState(kStateGuardMs, &state), S_OK, when + ": GetState after the stop");
    Check(state == State_Stopped, when + ": the filter is stopped");
    Check(Queued() == queuedBefore, when + ": no packet was queued",
          std::to_string(Queued() - queuedBefore) + " packets queued");
    LONG delivered = -1;
    Check(param && param->GetParam(kPacketsDeliveredParam, &delivered) == 1 && delivered == 0,
          when + ": the delivered-packet count stays 0", "it is " + std::to_string(delivered));
    Check(!FindPin(filter, PINDIR_OUTPUT), when + ": the filter offers no output pin");
}

// A graph of the File Source with the file and the filter, not connected.
struct SourceAndFilter {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IBaseFilter> source;
    CComPtr<IBaseFilter> filter;
};

bool BuildSourceAndFilter(const std::wstring &file, SourceAndFilter &parts)
{
    CComPtr<IFileSourceFilter> fileSource;
    return CheckSucceeded(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                           parts.graph.ppv()),
                          "filter graph manager created") &&
           CheckSucceeded(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                           parts.source.ppv()),
                          "File Source (Async.) created") &&
           CheckSucceeded(parts.source->QueryInterface(IID_IFileSourceFilter, fileSource.ppv()),
                          "File Source answers IFileSourceFilter") &&
           CheckSucceeded(parts.graph->AddFilter(parts.source, L"File Source"), "File Source added") &&
           CheckSucceeded(fileSource->Load(file.c_str(), nullptr), "File Source loads the file") &&
           CheckSucceeded(CoCreateInstance(CLSID_Tessaline, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                           parts.filter.ppv()),
                          "CoCreateInstance of the filter from its registration") &&
           CheckSucceeded(parts.graph->AddFilter(parts.filter, L"Corvane - Tessaline"), "the filter added");
}

// Removes the File Source from the graph and drops the last reference to it.
void ReleaseSource(IGraphBuilder *graph, CComPtr<IBaseFilter> &source, const std::string &when)
{
    CheckSucceeded(graph->RemoveFilter(source), when + ": File Source removed from the graph");
    const ULONG left = source.Detach()->Release();
    Check(left == 0, when + ": the File Source is released", std::to_string(left) + " references left");
}

void RefusedStream(const std::wstring &refused, bool releaseSource)
{
    const std::string when = releaseSource ? "refused, source released" : "refused";
    SourceAndFilter parts;
    if (!BuildSourceAndFilter(refused, parts))
        return;
    CComPtr<ICorvaneParam> param;
    if (SUCCEEDED(parts.filter->QueryInterface(IID_ICorvaneParam, param.ppv())))
        param->SetLogCallback(CountQueued, kLogContext);
    CComPtr<IPin> sourceOut = FindPin(parts.source, PINDIR_OUTPUT);
    CComPtr<IPin> filterIn = FindPin(parts.filter, PINDIR_INPUT);
    if (!Check(sourceOut && filterIn, when + ": File Source output and filter input found"))
        return;
    const HRESULT connected = parts.graph->ConnectDirect(sourceOut, filterIn, nullptr);
    Check(FAILED(connected), when + ": a header input rate of 44100 is refused", HrText(connected));
    CComPtr<IPin> peer;
    Check(filterIn->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED, when + ": the input is not connected");
    sourceOut.Release();
    if (releaseSource)
        ReleaseSource(parts.graph, parts.source, when);
    PauseAndStop(parts.filter, when);
    CheckSucceeded(parts.graph->RemoveFilter(parts.filter), when + ": the filter removed from the graph");
}

void GoodStreamDisconnected(const std::wstring &good, bool releaseSource)
{
    const std::string when = releaseSource ? "disconnected, source released" : "disconnected";
    COpusTestGraph graph;
    if (!graph.Connect(good))
        return;
    IBaseFilter *filter = graph.Filter();
    CComPtr<IPin> filterIn = FindPin(filter, PINDIR_INPUT);
    CComPtr<IPin> sourceOut;
    if (!CheckSucceeded(filterIn->ConnectedTo(&sourceOut), when + ": the input is connected"))
        return;
    CheckSucceeded(graph.Graph()->Disconnect(sourceOut), when + ": the File Source's output disconnected");
    CheckSucceeded(graph.Graph()->Disconnect(filterIn), when + ": the filter's input disconnected");
    sourceOut.Release();
    if (releaseSource) {
        const ULONG left = graph.DropSource();
        Check(left == 0, when + ": the File Source is removed and released", std::to_string(left) + " references left");
    }
    PauseAndStop(filter, when);
    Check(graph.Collector().TotalBytes() == 0, when + ": the Sample Grabber got nothing",
          std::to_string(graph.Collector().TotalBytes()) + " bytes");
}

// The pin's filter and direction, as a host asks them of a pin it holds.
void CheckAnswersAsOutputPin(IPin *pin, IBaseFilter *filter, const std::string &when)
{
    PIN_INFO info = {};
    if (!CheckSucceeded(pin->QueryPinInfo(&info), when + ": the held pin answers QueryPinInfo"))
        return;
    Check(info.dir == PINDIR_OUTPUT && info.pFilter == filter, when + ": it is the filter's output pin");
    if (info.pFilter)
        info.pFilter->Release();
}

void HostHoldsTheOutputPin(const std::wstring &good)
{
    const std::string when = "held by the host";
    COpusTestGraph graph;
    if (!graph.Connect(good))
        return;
    IBaseFilter *filter = graph.Filter();
    CComPtr<IPin> found;
    CheckSucceeded(filter->FindPin(L"Output", &found), when + ": FindPin(Output)");
    CComPtr<IPin> enumerated = FindPin(filter, PINDIR_OUTPUT);
    if (!Check(found && enumerated, when + ": the output pin held twice"))
        return;
    for (int round = 1; round <= 2; ++round) {
        const std::string step = when + ", reconnection " + std::to_string(round);
        if (!graph.ReplaceSource(good, step))
            return;
        CheckAnswersAsOutputPin(found, filter, step + " (FindPin)");
        CheckAnswersAsOutputPin(enumerated, filter, step + " (EnumPins)");
    }
    CComPtr<IPin> grabberIn = FindPin(graph.Grabber(), PINDIR_INPUT);
    const HRESULT refused = graph.Graph()->ConnectDirect(found, grabberIn, nullptr);
    Check(FAILED(refused), when + ": the old pin refuses a new connection", HrText(refused));
    CComPtr<IPin> current = FindPin(filter, PINDIR_OUTPUT);
    Check(current && current != found, when + ": the filter offers a new output pin");
    if (current)
        CheckSucceeded(graph.Graph()->ConnectDirect(current, grabberIn, nullptr),
                       when + ": the new output pin connects to the grabber");
    found.Release();
    enumerated.Release();
}

// The graph runs; the filter alone is stopped; the running grabber keeps its
// connection to the old pin (entirely, or after the filter's side of the
// output was disconnected) through two reconnections of the input.
void RunningGrabberHoldsTheOutputPin(const std::wstring &good, bool disconnectFilterSide)
{
    const std::string when =
        disconnectFilterSide ? "held by a running grabber, filter side disconnected" : "held by a running grabber";
    COpusTestGraph graph;
    if (!graph.Connect(good))
        return;
    IBaseFilter *filter = graph.Filter();
    if (!CheckSucceeded(WithinGuard(when + ": Run", [&graph] { return graph.Run(); }), when + ": Run") ||
        !CheckSucceeded(WithinGuard(when + ": the filter alone stopped", [filter] { return filter->Stop(); }),
                        when + ": the filter alone stopped"))
        return;
    CComPtr<IPin> grabberIn = FindPin(graph.Grabber(), PINDIR_INPUT);
    if (disconnectFilterSide)
        CheckSucceeded(graph.Graph()->Disconnect(graph.FilterOutput()), when + ": the filter's side disconnected");
    for (int round = 1; round <= 2; ++round) {
        const std::string step = when + ", reconnection " + std::to_string(round);
        if (!graph.ReplaceSource(good, step))
            return;
        CComPtr<IPin> peer;
        if (grabberIn->ConnectedTo(&peer) == S_OK && peer)
            CheckAnswersAsOutputPin(peer, filter, step + ": the grabber's peer");
        else
            Note(step + ": the grabber let go of its peer (this Wine's grabber does not refuse)");
    }
    CheckSucceeded(WithinGuard(when + ": graph Stop", [&graph] { return graph.Stop(); }), when + ": graph Stop");
    grabberIn.Release();
    // The teardown disconnects the grabber from the old pin: a freed pin faults here.
    graph.Release();
}

// A read through a released reader faults (scripts/test-windows runs this
// program with Wine's heap checking, which fills freed memory): that is a
// failed check, not a crash dialog.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS *exception)
{
    char code[16];
    std::snprintf(code, sizeof(code), "%08lx", static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    Check(false, "the filter does not crash", std::string("exception ") + code);
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(Finish()));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_disconnect");
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tl_win_disconnect REFUSED.opus GOOD.opus\n");
        return 2;
    }
    const std::wstring refused = Widen(argv[1]);
    const std::wstring good = Widen(argv[2]);

    CComScope com(COINIT_MULTITHREADED);
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    for (bool releaseSource : {false, true}) {
        RefusedStream(refused, releaseSource);
        GoodStreamDisconnected(good, releaseSource);
    }
    {
        // A filter that refused a stream takes the next source's good one.
        SourceAndFilter parts;
        if (BuildSourceAndFilter(refused, parts)) {
            CComPtr<IPin> filterIn = FindPin(parts.filter, PINDIR_INPUT);
            CComPtr<IPin> sourceOut = FindPin(parts.source, PINDIR_OUTPUT);
            Check(FAILED(parts.graph->ConnectDirect(sourceOut, filterIn, nullptr)),
                  "next source: the first is refused");
            sourceOut.Release();
            ReleaseSource(parts.graph, parts.source, "next source");
            CComPtr<IFileSourceFilter> fileSource;
            if (CheckSucceeded(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                                parts.source.ppv()),
                               "next source: a second File Source created") &&
                CheckSucceeded(parts.source->QueryInterface(IID_IFileSourceFilter, fileSource.ppv()),
                               "next source: it answers IFileSourceFilter") &&
                CheckSucceeded(parts.graph->AddFilter(parts.source, L"File Source 2"), "next source: added") &&
                CheckSucceeded(fileSource->Load(good.c_str(), nullptr), "next source: loads the good file")) {
                sourceOut = FindPin(parts.source, PINDIR_OUTPUT);
                CheckSucceeded(parts.graph->ConnectDirect(sourceOut, filterIn, nullptr),
                               "next source: the good stream connects");
                Check(FindPin(parts.filter, PINDIR_OUTPUT) != nullptr, "next source: the filter offers an output pin");
                parts.graph->Disconnect(sourceOut);
                parts.graph->Disconnect(filterIn);
            }
        }
    }
    HostHoldsTheOutputPin(good);
    RunningGrabberHoldsTheOutputPin(good, false);
    RunningGrabberHoldsTheOutputPin(good, true);
    CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow with everything released");
    return Finish();
}
