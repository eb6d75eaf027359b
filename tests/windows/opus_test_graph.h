// The graph every Windows test runs the filter in, built in the system's
// filter graph manager (Wine's under test):
//
//   File Source (Async.) -> the filter -> Sample Grabber -> Null Renderer
//
// The filter is created from its registration (CoCreateInstance), every
// connection is made directly between the chosen pins (IFilterGraph::
// ConnectDirect, never intelligent connect, so no other parser or decoder
// can take part), and the graph runs without a reference clock. Each step is
// a named check.
#pragma once

#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "tests/fixtures/find_pin.h"
#include "tests/windows/sample_collector.h"

#include <functional>
#include <string>

class COpusTestGraph {
public:
    COpusTestGraph() = default;
    ~COpusTestGraph();
    COpusTestGraph(const COpusTestGraph &) = delete;
    COpusTestGraph &operator=(const COpusTestGraph &) = delete;

    // Creates the filter alone (before Connect), so that a test can talk to
    // it before the graph exists.
    bool CreateFilter();
    // Builds and connects the whole graph for the file (creating the filter
    // when CreateFilter has not). False when a step failed.
    bool Connect(const std::wstring &file);

    HRESULT Run();
    HRESULT Pause();
    HRESULT Stop();
    // Waits for the graph's completion: EC_COMPLETE, or the first error or
    // abort event, whose code it returns; 0 at the timeout.
    long WaitForCompletion(DWORD timeoutMs);
    // Run, then WaitForCompletion; a named check that EC_COMPLETE arrived.
    bool RunToCompletion(const std::string &name, DWORD timeoutMs = kCompletionTimeoutMs);

    IBaseFilter *Filter() const { return m_pFilter; }
    IGraphBuilder *Graph() const { return m_pGraph; }
    IMediaSeeking *GraphSeeking() const { return m_pSeeking; }
    IMediaControl *Control() const { return m_pControl; }
    IPin *FilterOutput() const { return m_pFilterOutput; }
    CSampleCollector &Collector() { return m_Collector; }
    // The type the filter's output pin connected with.
    const WAVEFORMATEX &OutputFormat() const { return m_OutputFormat; }

    // Removes the File Source from the graph and drops this object's
    // reference to it, as a host that gives up an upstream filter does; the
    // references left on it (0 once it is gone).
    ULONG DropSource();
    // Stops the File Source, disconnects the filter's input from it, drops
    // it, and connects a new File Source of the file to the filter's input,
    // whatever state the rest of the graph is in: the filter's old outputs
    // go, new ones are built (and left unconnected). False when a step failed.
    bool ReplaceSource(const std::wstring &file, const std::string &name);
    IBaseFilter *Grabber() const { return m_pGrabberFilter; }
    // Stops the graph and releases every reference the object holds.
    void Release();

    static constexpr DWORD kCompletionTimeoutMs = 120000;

private:
    CComPtr<IGraphBuilder> m_pGraph;
    CComPtr<IMediaControl> m_pControl;
    CComPtr<IMediaEvent> m_pEvent;
    CComPtr<IMediaSeeking> m_pSeeking;
    CComPtr<IBaseFilter> m_pSource;
    CComPtr<IBaseFilter> m_pFilter;
    CComPtr<IBaseFilter> m_pGrabberFilter;
    CComPtr<ISampleGrabber> m_pGrabber;
    CComPtr<IBaseFilter> m_pRenderer;
    CComPtr<IPin> m_pFilterOutput;
    WAVEFORMATEX m_OutputFormat = {};
    CSampleCollector m_Collector;
};

// The module's own DllCanUnloadNow (the module loaded by COM for the filter);
// E_UNEXPECTED when the module is not loaded.
HRESULT ModuleCanUnloadNow();
// The loaded module's handle, found by its file name, or null.
HMODULE LoadedModule();

// Calls `action` on a second thread (in the multi-threaded apartment, which
// the caller must have joined) while the collector holds the stream, lets the
// held sample go once the action is under way (a stop or a seek waits for the
// delivery to move), and returns the action's result.
HRESULT ActWhileHeld(CSampleCollector &collector, const std::function<HRESULT()> &action);
