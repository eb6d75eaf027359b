// tl_win_decode INPUT.opus REFERENCE.pcm [OUTPUT.pcm]
//
// Decodes the file through the graph (File Source -> filter -> Sample
// Grabber -> Null Renderer) to EC_COMPLETE in a fresh process, and checks
// that the grabbed PCM is byte-identical to REFERENCE (the Linux decoding
// tool's raw output for the same file). OUTPUT, when given, receives the
// grabbed PCM. Afterwards everything is released and the module must be
// ready to unload.
#include "platform/sdk.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/wine_check.h"

#include <cstdio>

using namespace wine_check;

namespace {

// Each sample carries a start and a stop time, the stop no earlier than the
// start.
bool EverySampleStamped(const CSampleCollector::Segment &segment)
{
    for (size_t i = 0; i < segment.starts.size(); ++i) {
        if (segment.starts[i] < 0 || segment.stops[i] < segment.starts[i])
            return false;
    }
    return !segment.starts.empty();
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_decode");
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: tl_win_decode INPUT.opus REFERENCE.pcm [OUTPUT.pcm]\n");
        return 2;
    }
    const std::wstring input = Widen(argv[1]);
    std::vector<uint8_t> reference;
    if (!Check(ReadBytes(Widen(argv[2]), reference), std::string("reference read: ") + argv[2]))
        return Finish();

    CComScope com;
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    {
        COpusTestGraph graph;
        if (graph.Connect(input) && graph.RunToCompletion("decode")) {
            CheckSucceeded(graph.Stop(), "Stop after completion");
            const std::vector<CSampleCollector::Segment> segments = graph.Collector().Segments();
            const std::vector<uint8_t> pcm = graph.Collector().AllBytes();
            Check(graph.Collector().BadSamples() == 0, "every sample had data");
            Check(segments.size() == 1, "one segment: a discontinuity only on the first sample",
                  std::to_string(segments.size()) + " segments");
            if (!segments.empty())
                Check(EverySampleStamped(segments.front()), "every sample carries its start and stop time");
            const unsigned blockAlign = graph.OutputFormat().nBlockAlign;
            Check(blockAlign != 0 && pcm.size() % blockAlign == 0, "whole sample frames delivered");
            CheckSameBytes(pcm, reference, "grabbed PCM equals the Linux tool's raw output");
            if (argc == 4)
                Check(WriteBytes(Widen(argv[3]), pcm), std::string("PCM written to ") + argv[3]);
        }
        graph.Release();
        Check(graph.Collector().References() == 0, "the Sample Grabber released the callback");
    }
    CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow with everything released");
    return Finish();
}
