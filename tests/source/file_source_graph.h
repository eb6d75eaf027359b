// A graph without a source filter: a filter that opened its file itself and
// a recording sink on its first output pin, run to the end of the stream.
#pragma once

#include <vector>

#include "platform/base/com_ptr.h"
#include "tessaline/platform/runtime_classes.h"
#include "platform/sdk.h"

// Generous bound for waits on the graph's threads (a hang guard, not a timing check).
constexpr DWORD kFileSourceHangGuardMs = 60000;

struct FileSourceGraph {
    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    CComPtr<IBaseFilter> sink;
    CComPtr<ITlRecordingSink> recorder;

    // Adds the filter ("Filter") and a sink ("Sink") and connects them.
    HRESULT Build(IBaseFilter *filter);
    // Runs until the sink has the end of the stream, then stops.
    HRESULT PlayToEnd();
    // The samples the sink received, in order.
    std::vector<TlSinkEvent> Samples();
};

// A graph of the platform's file source -> filter -> recording sink over the
// path, played to the end: the samples the sink received.
HRESULT PlayThroughFileSource(const std::string &path, IBaseFilter *filter, std::vector<TlSinkEvent> *samples);
