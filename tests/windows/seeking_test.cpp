// tl_win_seeking INPUT.opus REFERENCE.pcm MIDDLE_SECONDS REFERENCE_FROM_MIDDLE.pcm
//
// IMediaSeeking through Wine's filter graph manager, in one graph:
//   1. the time format, the capabilities and the duration (which the test
//      computes itself from the file's granule positions and pre-skip);
//   2. a seek to the middle while stopped, then a run to EC_COMPLETE: the
//      PCM equals the Linux tool's raw output with --start MIDDLE byte for
//      byte (this is the process's first decode, so the dither's noise
//      generator starts where the Linux tool's does);
//   3. back to the start, run, stop in the middle of the stream, run again:
//      the filter starts over from the last requested position;
//   4. back to the start, run, and a seek to the middle while the stream is
//      running: the samples after the seek are those from the middle.
// Decodes after the first cannot be byte-identical (other dither noise, the
// decoder settling: see pcm_compare.h), so 3 and 4
// compare within the dither's reach once the decoder has settled.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "tests/windows/ogg_opus_facts.h"
#include "tests/windows/opus_test_graph.h"
#include "tests/windows/pcm_compare.h"
#include "tests/windows/wine_check.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace wine_check;

namespace {

// How long the collector may keep a sample at most (the test lets it go as
// soon as its stop or seek is under way).
constexpr DWORD kHoldTimeoutMs = 10000;
constexpr DWORD kArrivalTimeoutMs = 30000;
// Where the running stream is held: three quarters of a second of audio,
// past the decoder's settling time.
constexpr DWORD kHoldNumerator = 3;
constexpr DWORD kHoldDenominator = 4;
// How long the decoder takes to settle in a later decode: half a second of
// audio. The decoder keeps its state across seeks, and its energy
// prediction, which starts from the old position's state, fades by about
// half per packet.
constexpr DWORD kSettleDenominator = 2;

PcmExpectation Expect(size_t settleBytes, bool prefix)
{
    PcmExpectation expectation;
    expectation.settleBytes = settleBytes;
    expectation.prefix = prefix;
    return expectation;
}

HRESULT SeekTo(IMediaSeeking *seeking, REFERENCE_TIME position)
{
    return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

void CheckSeekingFace(IMediaSeeking *seeking, IBaseFilter *filter, int64_t expectedDuration)
{
    CheckHr(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK, "graph seeks in media time");
    GUID format = GUID_NULL;
    Check(SUCCEEDED(seeking->GetTimeFormat(&format)) && IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME),
          "graph's time format is TIME_FORMAT_MEDIA_TIME");
    DWORD capabilities = 0;
    CheckSucceeded(seeking->GetCapabilities(&capabilities), "graph reports seeking capabilities");
    Check((capabilities & (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration)) ==
              (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration),
          "graph can seek absolutely and report the duration",
          "capabilities " + HrText(static_cast<HRESULT>(capabilities)));

    LONGLONG duration = -1;
    CheckSucceeded(seeking->GetDuration(&duration), "graph's GetDuration");
    Check(duration == expectedDuration,
          "graph's duration is the largest granule position less the pre-skip at 48 kHz (" +
              std::to_string(expectedDuration) + ")",
          "got " + std::to_string(duration) + ", expected " + std::to_string(expectedDuration));

    CComPtr<IMediaSeeking> filterSeeking;
    filter->QueryInterface(IID_IMediaSeeking, filterSeeking.ppv());
    LONGLONG filterDuration = -1;
    Check(filterSeeking && SUCCEEDED(filterSeeking->GetDuration(&filterDuration)) && filterDuration == expectedDuration,
          "the filter's own IMediaSeeking reports the same duration", "got " + std::to_string(filterDuration));
}

// Runs from the start and keeps the stream at three quarters of a second, so
// that the caller acts while it runs. False when it never got there.
bool RunAndHold(COpusTestGraph &graph, const std::string &name)
{
    const WAVEFORMATEX &format = graph.OutputFormat();
    graph.Collector().Clear();
    graph.Collector().HoldAfter(format.nAvgBytesPerSec * kHoldNumerator / kHoldDenominator, kHoldTimeoutMs);
    return CheckSucceeded(SeekTo(graph.GraphSeeking(), 0), name + ": seek to the start while stopped") &&
           CheckSucceeded(graph.Run(), name + ": Run") &&
           Check(graph.Collector().WaitUntilHeld(kArrivalTimeoutMs), name + ": the stream is running");
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_seeking");
    if (argc != 5) {
        std::fprintf(stderr, "usage: tl_win_seeking INPUT.opus REFERENCE.pcm MIDDLE_SECONDS FROM_MIDDLE.pcm\n");
        return 2;
    }
    const std::wstring input = Widen(argv[1]);
    std::vector<uint8_t> file, whole, fromMiddle;
    char *end = nullptr;
    const double middleSeconds = std::strtod(argv[3], &end);
    if (!Check(end && *end == '\0' && middleSeconds > 0, std::string("middle time ") + argv[3]) ||
        !Check(ReadBytes(input, file), "input read") || !Check(ReadBytes(Widen(argv[2]), whole), "reference read") ||
        !Check(ReadBytes(Widen(argv[4]), fromMiddle), "reference from the middle read"))
        return Finish();
    const REFERENCE_TIME middle = std::llround(middleSeconds * 10000000.0);
    OggOpusFacts facts;
    if (!Check(ReadOggOpusFacts(file, facts), "the file's duration and header read with libogg"))
        return Finish();
    const int64_t expectedDuration = facts.duration;

    CComScope com(COINIT_MULTITHREADED);
    if (!CheckSucceeded(com.Result(), "COM initialised"))
        return Finish();
    {
        COpusTestGraph graph;
        if (graph.Connect(input)) {
            IMediaSeeking *seeking = graph.GraphSeeking();
            CSampleCollector &collector = graph.Collector();
            CheckSeekingFace(seeking, graph.Filter(), expectedDuration);

            // 2. The middle, sought while stopped.
            CheckSucceeded(SeekTo(seeking, middle), "seek to the middle while stopped");
            if (graph.RunToCompletion("from the middle")) {
                Check(collector.Segments().size() == 1, "from the middle: one segment");
                CheckSameBytes(collector.AllBytes(), fromMiddle,
                               "from the middle: PCM equals the Linux tool's --start output");
            }
            CheckSucceeded(graph.Stop(), "Stop after the run from the middle");

            // Every later decode drops the pre-skip again when it starts at
            // the stream's start, as the references do, and starts with the
            // decoder settling.
            const size_t settleBytes = graph.OutputFormat().nAvgBytesPerSec / kSettleDenominator;

            // 3. Stop in the middle of the stream, then run again.
            if (RunAndHold(graph, "stop and run again")) {
                CheckSucceeded(ActWhileHeld(collector, [&graph] { return graph.Stop(); }),
                               "stop and run again: Stop while the stream runs");
                const std::vector<uint8_t> stopped = collector.AllBytes();
                CheckMatchesButDither(stopped, whole, Expect(settleBytes, true),
                                      "stop and run again: what came before Stop is the beginning");
                Check(stopped.size() < whole.size(), "stop and run again: Stop ended the stream early");
                collector.Clear();
                if (graph.RunToCompletion("stop and run again: second run")) {
                    Check(collector.Segments().size() == 1, "stop and run again: one segment");
                    CheckMatchesButDither(collector.AllBytes(), whole, Expect(settleBytes, false),
                                          "stop and run again: the second run plays the whole stream");
                }
                CheckSucceeded(graph.Stop(), "stop and run again: Stop after completion");
            }

            // 4. A seek while the stream runs.
            if (RunAndHold(graph, "seek while running")) {
                CheckSucceeded(ActWhileHeld(collector, [seeking, middle] { return SeekTo(seeking, middle); }),
                               "seek while running: seek to the middle");
                const long code = graph.WaitForCompletion(COpusTestGraph::kCompletionTimeoutMs);
                Check(code == EC_COMPLETE, "seek while running: EC_COMPLETE", "event " + std::to_string(code));
                const std::vector<CSampleCollector::Segment> segments = collector.Segments();
                if (Check(segments.size() == 2, "seek while running: the seek starts a second segment",
                          std::to_string(segments.size()) + " segments")) {
                    CheckMatchesButDither(segments.front().bytes, whole, Expect(settleBytes, true),
                                          "seek while running: the first segment is the beginning");
                    CheckMatchesButDither(segments.back().bytes, fromMiddle, Expect(settleBytes, false),
                                          "seek while running: the second segment is the stream from the middle");
                }
                CheckSucceeded(graph.Stop(), "seek while running: Stop");
            }
        }
        graph.Release();
    }
    CheckHr(ModuleCanUnloadNow(), S_OK, "DllCanUnloadNow with everything released");
    return Finish();
}
