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
// packet of their audio. The two play side by side, each in its own graph,
// so that both see the same load:
//   1. both played from the start: PAGED reaches EC_COMPLETE within 0.2 s
//      of CONTROL;
//   2. both played and sought, while playing, to 3 s before their end:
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
#include <utility>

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
// How often the two graphs' events are looked at: well inside the tolerances.
constexpr DWORD kEventPollMs = 5;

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
    explicit CClockedGraph(std::string name) : m_Name(std::move(name)) {}
    ~CClockedGraph();
    CClockedGraph(const CClockedGraph &) = delete;
    CClockedGraph &operator=(const CClockedGraph &) = delete;

    bool Build(const std::wstring &file);
    // Runs the graph; the clock of Elapsed starts here.
    bool Run();
    // Seeks to 3 s before the end while playing; the clock of Elapsed
    // starts again here.
    bool SeekNearTheEnd();
    // Takes the graph's events without waiting; true once EC_COMPLETE or a
    // failure event has come.
    bool Finished();
    // Stops the graph; the time from Run or the seek to EC_COMPLETE, printed,
    // or a negative value (a failed check) when it did not come.
    double Result(const std::string &after);

private:
    std::string m_Name;
    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IMediaControl> m_pControl;
    CComPtr<IMediaEvent> m_pEvent;
    CComPtr<IMediaSeeking> m_pSeeking;
    CComPtr<IBaseFilter> m_pSource;
    CComPtr<IBaseFilter> m_pFilter;
    CComPtr<IBaseFilter> m_pRenderer;
    double m_Start = 0;
    double m_End = 0;
    long m_Code = 0;  // the event that ended the run, 0 while none has
};

CClockedGraph::~CClockedGraph()
{
    if (m_pControl)
        m_pControl->Stop();
}

bool CClockedGraph::Build(const std::wstring &file)
{
    const std::string &name = m_Name;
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

    CComPtr<IPin> sourceOut = FindPin(m_pSource, PINDIR_OUTPUT);
    CComPtr<IPin> filterIn = FindPin(m_pFilter, PINDIR_INPUT);
    if (!Check(sourceOut && filterIn, name + ": File Source output and filter input found") ||
        !CheckSucceeded(m_pGraph->ConnectDirect(sourceOut, filterIn, nullptr),
                        name + ": File Source connected to the filter"))
        return false;
    CComPtr<IPin> filterOut = FindPin(m_pFilter, PINDIR_OUTPUT);
    CComPtr<IPin> rendererIn = FindPin(m_pRenderer, PINDIR_INPUT);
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

bool CClockedGraph::Run()
{
    m_Start = Seconds();
    return CheckSucceeded(m_pControl->Run(), m_Name + ": Run");
}

bool CClockedGraph::SeekNearTheEnd()
{
    LONGLONG duration = 0;
    if (!CheckSucceeded(m_pSeeking->GetDuration(&duration), m_Name + ": GetDuration"))
        return false;
    LONGLONG position = duration - kSeekBeforeEnd;
    m_Start = Seconds();
    return CheckSucceeded(m_pSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                                   AM_SEEKING_NoPositioning),
                          m_Name + ": seek while playing to 3 s before the end");
}

bool CClockedGraph::Finished()
{
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    while (m_Code == 0 && m_pEvent->GetEvent(&code, &param1, &param2, 0) == S_OK) {
        m_pEvent->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
            m_End = Seconds();
            m_Code = code;
        }
    }
    return m_Code != 0;
}

double CClockedGraph::Result(const std::string &after)
{
    m_pControl->Stop();
    if (!Check(m_Code == EC_COMPLETE, m_Name + ": EC_COMPLETE",
               m_Code == 0 ? std::string("timed out") : "event " + std::to_string(m_Code)))
        return -1;
    const double elapsed = m_End - m_Start;
    Note(m_Name + ": EC_COMPLETE " + Format(elapsed) + " after " + after);
    return elapsed;
}

// Waits until both graphs have finished, or the time is up. Each is looked
// at on every round, so that its completion is timed when it comes.
void WaitForBoth(CClockedGraph &a, CClockedGraph &b)
{
    const DWORD begin = GetTickCount();
    for (;;) {
        const bool aFinished = a.Finished();
        const bool bFinished = b.Finished();
        if ((aFinished && bFinished) || GetTickCount() - begin >= kCompletionTimeoutMs)
            return;
        Sleep(kEventPollMs);
    }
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
    const std::wstring pagedFile = Widen(argv[1]);
    const std::wstring controlFile = Widen(argv[2]);

    {
        CClockedGraph paged("paged, played");
        CClockedGraph control("control, played");
        if (paged.Build(pagedFile) && control.Build(controlFile) && paged.Run() && control.Run()) {
            WaitForBoth(paged, control);
            const double pagedTime = paged.Result("Run");
            const double controlTime = control.Result("Run");
            Compare(pagedTime, controlTime, kPlayToleranceSeconds, "played from the start");
        }
    }
    {
        CClockedGraph paged("paged, sought");
        CClockedGraph control("control, sought");
        if (paged.Build(pagedFile) && control.Build(controlFile) && paged.Run() && control.Run()) {
            Sleep(kPlayBeforeSeekMs);
            if (paged.SeekNearTheEnd() && control.SeekNearTheEnd()) {
                WaitForBoth(paged, control);
                const double pagedTime = paged.Result("the seek");
                const double controlTime = control.Result("the seek");
                Compare(pagedTime, controlTime, kSeekToleranceSeconds, "sought near the end");
            }
        }
    }
    return Finish();
}
