/*
 * Builds a DirectShow graph of four filters around the filter under test, runs it and takes it
 * apart, reporting the building steps as named checks. Connect creates the filter if CreateFilter
 * has not, then joins the pins from source to renderer. Samples pass through the Sample Grabber,
 * which hands them to m_Collector, and end in the Null Renderer. Run, Pause and Stop answer
 * E_UNEXPECTED until Connect has obtained the graph's control interface, and the calling thread
 * must have initialized COM beforehand. Release stops the stream before it drops the references,
 * and the destructor goes through it too.
 */
#include "tests/windows/opus_test_graph.h"

#include "tessaline/tessaline.h"
#include "tests/windows/wine_check.h"

#include <cstring>

using wine_check::Check;
using wine_check::CheckHr;
using wine_check::CheckSucceeded;

namespace {

// The file name the module is registered under.
constexpr const WCHAR *kModuleFileName = L"tessaline.ax";
constexpr DWORD kEventPollMs = 50;
// How long an action on the second thread may take before the held sample is
// let go (most actions need the stream to move and wait all along).
constexpr DWORD kUnderwayMs = 50;

// Lives on ActWhileHeld's stack and points at the caller's function, so it is valid only until
// that call returns; the thread must have ended by then.
struct ActionCall {
    const std::function<HRESULT()> *action;
    HRESULT result;
};

DWORD WINAPI ActionThread(LPVOID parameter)
{
    auto *call = static_cast<ActionCall *>(parameter);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->result = (*call->action)();
    // Only a successful CoInitializeEx, S_FALSE included, is balanced by CoUninitialize.
    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}

// Frees what the structure points to but not the structure itself, which the caller keeps on its
// stack. The fields are cleared so that a second call finds nothing to free.
void FreeMediaTypeFields(AM_MEDIA_TYPE &mt)
{
    if (mt.cbFormat != 0 && mt.pbFormat)
        CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

int CountFilters(IFilterGraph *graph)
{
    CComPtr<IEnumFilters> filters;
    if (FAILED(graph->EnumFilters(&filters)) || !filters)
        return -1;
    int count = 0;
    for (;;) {
        // Declared inside the loop so that the reference to each enumerated filter is dropped
        // before the next one is fetched.
        CComPtr<IBaseFilter> filter;
        if (filters->Next(1, &filter, nullptr) != S_OK)
            break;
        ++count;
    }
    return count;
}

std::wstring PinName(IPin *pin)
{
    PIN_INFO info = {};
    if (FAILED(pin->QueryPinInfo(&info)))
        return std::wstring();
    // QueryPinInfo hands out a counted reference to the owning filter; without this release the
    // filter would outlive the graph.
    if (info.pFilter)
        info.pFilter->Release();
    return info.achName;
}

}  // namespace

HRESULT ActWhileHeld(CSampleCollector &collector, const std::function<HRESULT()> &action)
{
    // E_UNEXPECTED stands as the result until the thread stores the action's own.
    ActionCall call{&action, E_UNEXPECTED};
    HANDLE thread = CreateThread(nullptr, 0, ActionThread, &call, 0, nullptr);
    if (!thread) {
        // With no thread to run the action, the hold is still lifted so that the stream does not
        // stay blocked.
        collector.ReleaseHold();
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // The outcome of this wait does not matter: an action that finishes early ends it at once, and
    // one still blocked after 50 ms needs the sample released to go on.
    WaitForSingleObject(thread, kUnderwayMs);
    collector.ReleaseHold();
    // Unbounded because the thread writes into `call` on this stack frame; returning earlier would
    // leave it writing to dead memory.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return call.result;
}

// GetModuleHandleW adds no reference to the module, so asking for it does not keep it loaded.
HMODULE LoadedModule() { return GetModuleHandleW(kModuleFileName); }

HRESULT ModuleCanUnloadNow()
{
    HMODULE module = LoadedModule();
    if (!module)
        return E_UNEXPECTED;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE *)();
    auto entry = reinterpret_cast<CanUnloadNow>(reinterpret_cast<void *>(GetProcAddress(module, "DllCanUnloadNow")));
    return entry ? entry() : E_UNEXPECTED;
}

COpusTestGraph::~COpusTestGraph() { Release(); }

bool COpusTestGraph::CreateFilter()
{
    // Repeated calls keep the existing filter, which lets Connect call this whether or not a test
    // has already done so.
    if (m_pFilter)
        return true;
    return CheckSucceeded(CoCreateInstance(CLSID_Tessaline, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                           m_pFilter.ppv()),
                          "CoCreateInstance of the filter from its registration") &&
           Check(m_pFilter != nullptr, "the filter object exists");
}

// Works from upstream to downstream and returns at the first failed step, leaving the members
// obtained so far for Release to clean up. The connections come after all four filters are in the
// graph, since ConnectDirect joins only pins of filters the graph holds.
bool COpusTestGraph::Connect(const std::wstring &file)
{
    if (!CreateFilter())
        return false;
    if (!CheckSucceeded(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         m_pGraph.ppv()),
                        "filter graph manager created"))
        return false;
    m_pGraph.QueryInterface(IID_IMediaControl, &m_pControl);
    m_pGraph.QueryInterface(IID_IMediaEvent, &m_pEvent);
    m_pGraph.QueryInterface(IID_IMediaSeeking, &m_pSeeking);
    // The three queries above are judged here through their pointers, so one missing interface
    // fails the step.
    if (!Check(m_pControl && m_pEvent && m_pSeeking, "graph answers IMediaControl, IMediaEvent, IMediaSeeking"))
        return false;

    // File Source (Async.) with the file; the media type is the source's own choice.
    if (!CheckSucceeded(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pSource.ppv()),
                        "File Source (Async.) created"))
        return false;
    CComPtr<IFileSourceFilter> fileSource;
    m_pSource.QueryInterface(IID_IFileSourceFilter, &fileSource);
    // The file is loaded before the source's output pin is looked up, because the media type that
    // pin offers comes from the file.
    if (!Check(fileSource != nullptr, "File Source answers IFileSourceFilter") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pSource, L"File Source"), "File Source added") ||
        !CheckSucceeded(fileSource->Load(file.c_str(), nullptr), "File Source loads the file"))
        return false;

    if (!CheckSucceeded(m_pGraph->AddFilter(m_pFilter, L"Corvane - Tessaline"), "the filter added"))
        return false;

    if (!CheckSucceeded(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pGrabberFilter.ppv()),
                        "Sample Grabber created"))
        return false;
    m_pGrabberFilter.QueryInterface(IID_ISampleGrabber, &m_pGrabber);
    if (!Check(m_pGrabber != nullptr, "Sample Grabber answers ISampleGrabber"))
        return false;
    // Only the major type and subtype are set, so the grabber accepts PCM of whatever rate and
    // channel count; those are checked after the connection.
    AM_MEDIA_TYPE wanted = {};
    wanted.majortype = MEDIATYPE_Audio;
    wanted.subtype = MEDIASUBTYPE_PCM;
    if (!CheckSucceeded(m_pGrabber->SetMediaType(&wanted), "Sample Grabber takes only PCM audio") ||
        !CheckSucceeded(m_pGrabber->SetBufferSamples(FALSE), "Sample Grabber keeps no copy") ||
        !CheckSucceeded(m_pGrabber->SetOneShot(FALSE), "Sample Grabber passes every sample") ||
        !CheckSucceeded(m_pGrabber->SetCallback(&m_Collector, 0), "Sample Grabber calls SampleCB") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pGrabberFilter, L"Sample Grabber"), "Sample Grabber added"))
        return false;

    if (!CheckSucceeded(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pRenderer.ppv()),
                        "Null Renderer created") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pRenderer, L"Null Renderer"), "Null Renderer added"))
        return false;

    CComPtr<IPin> sourceOut = FindPin(m_pSource, PINDIR_OUTPUT);
    CComPtr<IPin> filterIn = FindPin(m_pFilter, PINDIR_INPUT);
    if (!Check(sourceOut && filterIn, "File Source output and filter input pins found") ||
        !Check(PinName(filterIn) == L"Input", "the filter's input pin is named Input") ||
        !CheckSucceeded(m_pGraph->ConnectDirect(sourceOut, filterIn, nullptr),
                        "File Source connected to the filter's input"))
        return false;

    // Looked up only now because the filter is expected to offer its output once its input is
    // connected.
    m_pFilterOutput = FindPin(m_pFilter, PINDIR_OUTPUT);
    CComPtr<IPin> grabberIn = FindPin(m_pGrabberFilter, PINDIR_INPUT);
    CComPtr<IPin> grabberOut = FindPin(m_pGrabberFilter, PINDIR_OUTPUT);
    CComPtr<IPin> rendererIn = FindPin(m_pRenderer, PINDIR_INPUT);
    if (!Check(m_pFilterOutput != nullptr, "the filter offers an output pin after the input connection") ||
        !Check(PinName(m_pFilterOutput) == L"Output", "the filter's output pin is named Output") ||
        !Check(grabberIn && grabberOut && rendererIn, "Sample Grabber and Null Renderer pins found") ||
        !CheckSucceeded(m_pGraph->ConnectDirect(m_pFilterOutput, grabberIn, nullptr),
                        "the filter's output connected to the Sample Grabber") ||
        !CheckSucceeded(m_pGraph->ConnectDirect(grabberOut, rendererIn, nullptr),
                        "Sample Grabber connected to the Null Renderer"))
        return false;

    AM_MEDIA_TYPE connected = {};
    if (CheckSucceeded(m_pFilterOutput->ConnectionMediaType(&connected), "the output pin reports its type")) {
        const bool wave = IsEqualGUID(connected.formattype, FORMAT_WaveFormatEx) && connected.pbFormat &&
                          connected.cbFormat >= sizeof(WAVEFORMATEX);
        // Only the WAVEFORMATEX part is copied, even when the format block is longer. If the type
        // is no wave format, m_OutputFormat keeps its former contents, zeros on a first Connect,
        // and the rate check below fails as well.
        if (wave)
            std::memcpy(&m_OutputFormat, connected.pbFormat, sizeof(WAVEFORMATEX));
        Check(wave && IsEqualGUID(connected.majortype, MEDIATYPE_Audio) &&
                  IsEqualGUID(connected.subtype, MEDIASUBTYPE_PCM),
              "the output type is PCM audio with a wave format");
        // Two bytes per value and channel: stereo has to report a block alignment of 4.
        Check(m_OutputFormat.nSamplesPerSec == 48000 && m_OutputFormat.wBitsPerSample == 16 &&
                  m_OutputFormat.nChannels >= 1 && m_OutputFormat.nBlockAlign == m_OutputFormat.nChannels * 2,
              "the output is 16-bit 48000 Hz PCM",
              "rate " + std::to_string(m_OutputFormat.nSamplesPerSec) + ", bits " +
                  std::to_string(m_OutputFormat.wBitsPerSample) + ", channels " +
                  std::to_string(m_OutputFormat.nChannels));
        FreeMediaTypeFields(connected);
    }

    // Only the four filters placed here: nothing was inserted on our behalf.
    const int filters = CountFilters(m_pGraph);
    Check(filters == 4, "the graph holds exactly the four filters placed in it", "it holds " + std::to_string(filters));

    CComPtr<IMediaFilter> mediaFilter;
    m_pGraph.QueryInterface(IID_IMediaFilter, &mediaFilter);
    // Without a clock the renderer does not wait for the samples' times, so a test takes as long
    // as the decoding rather than the playing time.
    return Check(mediaFilter != nullptr, "graph answers IMediaFilter") &&
           CheckSucceeded(mediaFilter->SetSyncSource(nullptr), "graph runs without a reference clock");
}

HRESULT COpusTestGraph::Run() { return m_pControl ? m_pControl->Run() : E_UNEXPECTED; }

HRESULT COpusTestGraph::Pause() { return m_pControl ? m_pControl->Pause() : E_UNEXPECTED; }

HRESULT COpusTestGraph::Stop() { return m_pControl ? m_pControl->Stop() : E_UNEXPECTED; }

long COpusTestGraph::WaitForCompletion(DWORD timeoutMs)
{
    if (!m_pEvent)
        return 0;
    const DWORD begin = GetTickCount();
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    while (GetTickCount() - begin < timeoutMs) {
        long code = 0;
        LONG_PTR param1 = 0;
        LONG_PTR param2 = 0;
        // Each wait lasts at most 50 ms, so the deadline is looked at again even when no event
        // arrives.
        if (m_pEvent->GetEvent(&code, &param1, &param2, kEventPollMs) != S_OK)
            continue;
        // Events fetched from the queue may own their parameters, so they are freed before the
        // code is judged, for the uninteresting ones too.
        m_pEvent->FreeEventParams(code, param1, param2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED)
            return code;
    }
    return 0;
}

bool COpusTestGraph::RunToCompletion(const std::string &name, DWORD timeoutMs)
{
    if (!CheckSucceeded(Run(), name + ": Run"))
        return false;
    const long code = WaitForCompletion(timeoutMs);
    return Check(code == EC_COMPLETE, name + ": EC_COMPLETE",
                 code == 0 ? std::string("timed out") : "event " + std::to_string(code));
}

// The graph's reference goes first, so the count returned covers only holders other than the graph
// and this object. Detach empties the member, which keeps the smart pointer from releasing a
// second time.
ULONG COpusTestGraph::DropSource()
{
    if (!m_pSource)
        return 0;
    if (m_pGraph)
        m_pGraph->RemoveFilter(m_pSource);
    return m_pSource.Detach()->Release();
}

bool COpusTestGraph::ReplaceSource(const std::wstring &file, const std::string &name)
{
    CComPtr<IPin> filterIn = FindPin(m_pFilter, PINDIR_INPUT);
    if (!Check(filterIn != nullptr, name + ": the filter's input pin found"))
        return false;
    if (m_pSource) {
        // The source is stopped by itself, as a connected pin refuses to disconnect while its
        // filter is active.
        m_pSource->Stop();
        CComPtr<IPin> sourceOut = FindPin(m_pSource, PINDIR_OUTPUT);
        // The graph's Disconnect breaks only the pin it is given, so both ends need a call of
        // their own.
        if (sourceOut)
            m_pGraph->Disconnect(sourceOut);
        if (!CheckSucceeded(m_pGraph->Disconnect(filterIn), name + ": the filter's input disconnected"))
            return false;
        // Also empties m_pSource, ready to receive the new File Source below.
        DropSource();
    }
    CComPtr<IFileSourceFilter> fileSource;
    if (!CheckSucceeded(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_pSource.ppv()),
                        name + ": a new File Source created") ||
        !CheckSucceeded(m_pSource->QueryInterface(IID_IFileSourceFilter, fileSource.ppv()),
                        name + ": it answers IFileSourceFilter") ||
        !CheckSucceeded(m_pGraph->AddFilter(m_pSource, L"File Source"), name + ": the new File Source added") ||
        !CheckSucceeded(fileSource->Load(file.c_str(), nullptr), name + ": the new File Source loads the file"))
        return false;
    CComPtr<IPin> sourceOut = FindPin(m_pSource, PINDIR_OUTPUT);
    // m_pFilterOutput is not looked up again here; it still refers to the pin found by Connect.
    return CheckSucceeded(m_pGraph->ConnectDirect(sourceOut, filterIn, nullptr),
                          name + ": the new File Source connected to the filter's input");
}

void COpusTestGraph::Release()
{
    if (m_pControl)
        m_pControl->Stop();
    // The grabber holds a pointer to m_Collector, a member of this object, and may outlive it if
    // someone else has a reference; clearing the callback cuts that tie.
    if (m_pGrabber)
        m_pGrabber->SetCallback(nullptr, 0);
    m_pFilterOutput.Release();
    m_pSeeking.Release();
    m_pEvent.Release();
    m_pControl.Release();
    m_pGrabber.Release();
    m_pGrabberFilter.Release();
    m_pRenderer.Release();
    m_pSource.Release();
    m_pFilter.Release();
    // Released last, after the interfaces and filters that belong to it.
    m_pGraph.Release();
}
