/*
 * Builds a graph around a recording sink, runs it until the sink has the end of the stream, and
 * picks the samples out of the sink's log. FileSourceGraph keeps its graph between calls: Build
 * must succeed first, because PlayToEnd uses control and recorder without checking them.
 * PlayThroughFileSource does a whole run in one call, over a chain that also has a source filter.
 */
#include "tests/source/file_source_graph.h"

#include <string>

#include "tests/fixtures/graph_fixture.h"

HRESULT FileSourceGraph::Build(IBaseFilter *filter)
{
    graph = CreateGraph();
    sink = CreateRecordingSink();
    if (!graph || !sink || !filter)
        return E_FAIL;
    HRESULT hr;
    if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, control.ppv())) ||
        FAILED(hr = sink->QueryInterface(IID_ITlRecordingSink, recorder.ppv())) ||
        FAILED(hr = graph->AddFilter(filter, L"Filter")) || FAILED(hr = graph->AddFilter(sink, L"Sink")))
        return hr;
    return ConnectFilters(graph, filter, sink);
}

HRESULT FileSourceGraph::PlayToEnd()
{
    HRESULT hr = control->Run();
    if (FAILED(hr))
        return hr;
    const HRESULT waited = recorder->WaitForEndOfStream(kFileSourceHangGuardMs);
    // Stop is called even when the wait failed, so the graph is not left running; the wait's error
    // then outranks Stop's result.
    hr = control->Stop();
    return FAILED(waited) ? waited : hr;
}

std::vector<TlSinkEvent> FileSourceGraph::Samples()
{
    std::vector<TlSinkEvent> samples;
    for (const TlSinkEvent &event : SinkLog(sink)) {
        if (event.kind == TL_SINK_SAMPLE)
            samples.push_back(event);
    }
    return samples;
}

HRESULT PlayThroughFileSource(const std::string &path, IBaseFilter *filter, std::vector<TlSinkEvent> *samples)
{
    GraphChain chain;
    CComPtr<IBaseFilter> source = CreateFileSource(path);
    CComPtr<IBaseFilter> sink = CreateRecordingSink();
    HRESULT hr = BuildChain(source, filter, sink, &chain);
    if (FAILED(hr))
        return hr;
    if (FAILED(hr = chain.control->Run()))
        return hr;
    const HRESULT waited = chain.recorder->WaitForEndOfStream(kFileSourceHangGuardMs);
    hr = chain.control->Stop();
    // Cleared only once the graph has run, so a failure to build or start leaves the caller's
    // vector as it was. After a failed wait it still gets the samples logged so far.
    samples->clear();
    for (const TlSinkEvent &event : SinkLog(sink)) {
        if (event.kind == TL_SINK_SAMPLE)
            samples->push_back(event);
    }
    return FAILED(waited) ? waited : hr;
}
