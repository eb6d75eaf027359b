// tl_win_clocked PAGED.opus CONTROL.opus
//
// The filter played against the clock, as a player plays it, through Wine's
// DirectSound Renderer:
//
//   File Source (Async.) -> the filter -> DirectSound Renderer
//
// with the renderer's clock as the graph's (scripts/test-windows gives the
// prefix ALSA's null device as its sound card). The renderer plays each
// sample at its time stamp, so the time from Run (or from a seek) to
// EC_COMPLETE shows where the stamps put the audio. PAGED holds long pages,
// CONTROL the same audio in pages of one packet, whose stamps lie within a
// packet of their audio:
//   1. each file played from the start: PAGED reaches EC_COMPLETE within
//      0.2 s of CONTROL;
//   2. each file played and sought, while playing, to 3 s before its end:
//      PAGED reaches EC_COMPLETE within 0.3 s of CONTROL after the seek.
// Both times are printed; only their difference is checked, since a loaded
// machine moves both.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "tessaline/tessaline.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace wine_check;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
// How far the paged file's completion may lie from its control's.
constexpr double kPlayToleranceSeconds = 0.2;
constexpr double kSeekToleranceSeconds = 0.3;
// The seek lands this long before the end of the stream.
constexpr REFERENCE_TIME kSeekBeforeEnd = 3 * kSecond;
// How long the graph plays before the seek.
constexpr DWORD kPlayBeforeSeekMs = 500;
// Ten seconds of audio and some slack; a run that takes longer has failed.
constexpr DWORD kCompletionTimeoutMs = 30000;
constexpr DWORD kEventPollMs = 10;

double Seconds()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string Format(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
    return text;
}

// One graph playing one file into the DirectSound Renderer on its clock.
class CClockedGraph {
public:
    CClockedGraph() = default;
    ~CClockedGraph();
    CClockedGraph(const CClockedGraph &) = delete;
    CClockedGraph &operator=(const CClockedGraph &) = delete;

    bool Build(const std::wstring &file, const std::string &name);
    // Runs, optionally seeks while playing, and waits for EC_COMPLETE; the
    // time from Run (or from the seek) to it, or a negative value when it
    // did not come.
    double Play(const std::string &name, bool seekNearTheEnd);

private:
    long WaitForCompletion(DWORD timeoutMs);

    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IMediaControl> m_pControl;
    CComPtr<IMediaEvent> m_pEvent;
    CComPtr<IMediaSeeking> m_pSeeking;
    CComPtr<IBaseFilter> m_pSource;
    CComPtr<IBaseFilter> m_pFilter;
    CComPtr<IBaseFilter> m_pRenderer;
};

CClockedGraph::~CClockedGraph()
{
    if (m_pControl)
        m_pControl->Stop();
}

bool CClockedGraph::Build(const std::wstring &file, const std::string &name)
{
    if (!CheckSucceeded(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         m_pGraph.ppv()),
                        name + ": filter graph manager created"))
        return false;
    m_pGraph.QueryInterface(IID_IMediaControl, &m_pControl);
    m_pGraph.QueryInterface(IID_IMediaEvent, &m_pEvent);
    m_pGraph.QueryInterface(IID_IMediaSeeking, &m_pSeeking);
    if (!Check(m_pControl && m_pEvent && m_pSeeking,
               name + ": graph answers IMediaControl, IMediaEvent, IMediaSeeking"))
        return false;

    CComPtr<IFileSourceFilter> fileSource;
    if (!CheckSucceeded(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pSource.ppv()),
                        name + ": File Source (Async.) created"))
        return false;
    m_pSource.QueryInterface(IID_IFileSourceFilter, &fileSource);
    if (!Check(fileSource != nullptr, name + ": File Source answers IFileSourceFilter") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pSource, L"File Source"), name + ": File Source added") ||
        !CheckSucceeded(fileSource->Load(file.c_str(), nullptr), name + ": File Source loads the file"))
        return false;

    if (!CheckSucceeded(CoCreateInstance(CLSID_Tessaline, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pFilter.ppv()),
                        name + ": the filter created from its registration") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pFilter, L"Corvane - Tessaline"), name + ": the filter added"))
        return false;

    // Fails when the prefix has no sound device at all.
    if (!CheckSucceeded(CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pRenderer.ppv()),
                        name + ": DirectSound Renderer created") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pRenderer, L"DirectSound Renderer"),
                        name + ": DirectSound Renderer added"))
        return false;

    CComPtr<IPin> sourceOut = FindPinByDirection(m_pSource, PINDIR_OUTPUT);
    CComPtr<IPin> filterIn = FindPinByDirection(m_pFilter, PINDIR_INPUT);
    if (!Check(sourceOut && filterIn, name + ": File Source output and filter input found") ||
        !CheckSucceeded(m_pGraph->ConnectDirect(sourceOut, filterIn, nullptr),
                        name + ": File Source connected to the filter"))
        return false;
    CComPtr<IPin> filterOut = FindPinByDirection(m_pFilter, PINDIR_OUTPUT);
    CComPtr<IPin> rendererIn = FindPinByDirection(m_pRenderer, PINDIR_INPUT);
    if (!Check(filterOut && rendererIn, name + ": the filter's output and the renderer's input found") ||
        !CheckSucceeded(m_pGraph->ConnectDirect(filterOut, rendererIn, nullptr),
                        name + ": the filter connected to the DirectSound Renderer"))
        return false;

    // The graph's default clock: the renderer's.
    CComPtr<IMediaFilter> mediaFilter;
    m_pGraph.QueryInterface(IID_IMediaFilter, &mediaFilter);
    CComPtr<IReferenceClock> clock;
    return CheckSucceeded(m_pGraph->SetDefaultSyncSource(), name + ": graph takes its default clock") &&
           Check(mediaFilter && SUCCEEDED(mediaFilter->GetSyncSource(&clock)) && clock != nullptr,
                 name + ": graph runs on a reference clock");
}

long CClockedGraph::WaitForCompletion(DWORD timeoutMs)
{
    const DWORD begin = GetTickCount();
    while (GetTickCount() - begin < timeoutMs) {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        if (m_pEvent->GetEvent(&code, &param1, &param2, kEventPollMs) != S_OK)
            continue;
        m_pEvent->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED)
            return code;
    }
    return 0;
}

double CClockedGraph::Play(const std::string &name, bool seekNearTheEnd)
{
    LONGLONG duration = 0;
    if (!CheckSucceeded(m_pSeeking->GetDuration(&duration), name + ": GetDuration"))
        return -1;
    double start = Seconds();
    if (!CheckSucceeded(m_pControl->Run(), name + ": Run"))
        return -1;
    if (seekNearTheEnd) {
        Sleep(kPlayBeforeSeekMs);
        LONGLONG position = duration - kSeekBeforeEnd;
        start = Seconds();
        if (!CheckSucceeded(m_pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                                     AM_SEEKING_NoPositioning),
                            name + ": seek while playing to 3 s before the end"))
            return -1;
    }
    const long code = WaitForCompletion(kCompletionTimeoutMs);
    const double elapsed = Seconds() - start;
    m_pControl->Stop();
    if (!Check(code == EC_COMPLETE, name + ": EC_COMPLETE",
               code == 0 ? std::string("timed out") : "event " + std::to_string(code)))
        return -1;
    Note(name + ": EC_COMPLETE " + Format(elapsed) + (seekNearTheEnd ? " after the seek" : " after Run"));
    return elapsed;
}

double Measure(const std::wstring &file, const std::string &name, bool seekNearTheEnd)
{
    CClockedGraph graph;
    if (!graph.Build(file, name))
        return -1;
    return graph.Play(name, seekNearTheEnd);
}

void Compare(double paged, double control, double tolerance, const std::string &what)
{
    if (paged < 0 || control < 0)
        return;
    const double difference = paged - control;
    Check(std::fabs(difference) <= tolerance,
          what + ": the paged file completes within " + Format(tolerance) + " of its control",
          "paged " + Format(paged) + ", control " + Format(control) + ", difference " + Format(difference));
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_clocked");
    if (argc != 3) {
        std::fprintf(stderr, "usage: tl_win_clocked PAGED.opus CONTROL.opus\n");
        return 2;
    }
    CComScope com;
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    const std::wstring paged = Widen(argv[1]);
    const std::wstring control = Widen(argv[2]);

    const double pagedPlay = Measure(paged, "paged, played", false);
    const double controlPlay = Measure(control, "control, played", false);
    Compare(pagedPlay, controlPlay, kPlayToleranceSeconds, "played from the start");

    const double pagedSeek = Measure(paged, "paged, sought", true);
    const double controlSeek = Measure(control, "control, sought", true);
    Compare(pagedSeek, controlSeek, kSeekToleranceSeconds, "sought near the end");
    return Finish();
}
