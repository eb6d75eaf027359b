// CTessaline under storms of host calls: random sequences of Run, Pause,
// Stop, seeks through the filter and through its output pin, host parameter
// calls (memory seeks among them), rebuilds of the input connection with a
// good stream, with a stream the filter refuses and with no stream at all,
// and the host call orders that leave the filter and its peers in different
// states: output pins held by the host (from FindPin) through rebuilds and
// used and released later, the filter stopped alone while the graph runs,
// and one side of the output connection broken while the other stays,
// from several threads at once, in a graph of memory source -> CTessaline ->
// recording sink, against a slow and a fast sink.
//
// A watchdog turns a hang into a failure: it prints every thread's stack
// (through gdb when there is one) and ends the program. After every round
// the sink's log must read as whole segments of the stream: a new segment
// only after a flush (except the first); nothing during a flush, between a
// flush and the next new segment (so nothing after a stop's flush), nor
// after a segment's end of stream; and within a segment the packets of an
// uninterrupted play, each at its own time and length, one after the other
// from the first one near the segment start, with times rebased on that
// start. The uninterrupted play itself must start at 0, its packets
// touching, and end at the stream's duration.
//
// TL_STORM_SECONDS=N runs rounds for N seconds instead of the short form.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/sink_log_walker.h"
#include "tests/opus/tessaline_harness.h"

namespace {

constexpr double kStreamSeconds = 4.0;
// A proportional byte seek lands near its target, not on it: the first
// packet of a segment lies within this of the segment start.
constexpr REFERENCE_TIME kSeekTolerance = kUnitsPerSecond / 2;
constexpr LONGLONG kStereoBytesPerSecond = 48000 * 2 * 2;
constexpr int kThreads = 4;
constexpr int kShortRounds = 3;
constexpr int kOperationsPerRound = 60;
constexpr int kLongPauseMs = 40;
// Events shown before the one where a log check failed.
constexpr size_t kContextEvents = 40;
// The watchdog's bound for one round (a hang guard, not a timing check).
constexpr int kRoundGuardSeconds = 120;

// A packet as an uninterrupted play from the start delivers it.
struct PlayedPacket {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    LONG length = 0;
};

// The packets of the stream by their time in the stream.
struct PlayedStream {
    std::vector<PlayedPacket> packets;
    std::map<REFERENCE_TIME, size_t> byStart;
    LONG largest = 0;

    void Add(const PlayedPacket &packet)
    {
        byStart.emplace(packet.start, packets.size());
        packets.push_back(packet);
        largest = std::max(largest, packet.length);
    }
};

using Verdict = SinkLogVerdict;

std::string Describe(const TlSinkEvent &e)
{
    static const char *const kinds[] = {"sample", "new segment", "begin flush", "end flush", "end of stream"};
    std::ostringstream text;
    text << kinds[e.kind];
    if (e.kind == TL_SINK_SAMPLE)
        text << " " << e.start << ".." << e.stop << " (" << e.actualLength << " bytes)"
             << (e.discontinuity ? " D" : "");
    else if (e.kind == TL_SINK_NEW_SEGMENT)
        text << " at " << e.segmentStart;
    else if (e.kind == TL_SINK_END_OF_STREAM && e.duringFlush)
        text << " during a flush";
    return text.str();
}

// The duration the filter gives a packet of this many bytes of stereo PCM.
REFERENCE_TIME DurationOf(LONG length)
{
    return static_cast<REFERENCE_TIME>(length) * kUnitsPerSecond / kStereoBytesPerSecond;
}

// Whether an uninterrupted play reads as the stream's audio on its own
// times: the first packet at 0 (the first sample after the pre-skip), each
// one starting where the one before it stops, the last one stopping at the
// duration. A play stamped from page ends, or one that delivers the
// encoder's padding past the last granule position, breaks that.
bool IsPlayedFromZeroToTheDuration(const PlayedStream &stream, REFERENCE_TIME duration, std::string *why)
{
    if (stream.packets.empty() || stream.packets.front().start != 0) {
        *why = "the play does not start at 0";
        return false;
    }
    for (size_t i = 1; i < stream.packets.size(); ++i) {
        if (stream.packets[i].start != stream.packets[i - 1].stop) {
            *why = "packet " + std::to_string(i) + " does not start where the one before it stops";
            return false;
        }
    }
    if (stream.packets.back().stop != duration) {
        *why = "the play stops at " + std::to_string(stream.packets.back().stop) + ", not at the duration " +
               std::to_string(duration);
        return false;
    }
    return true;
}

// Whether a sink log reads as whole segments of the stream (see the top of
// the file). Within a segment each sample is the stream's packet of its
// time, with that packet's length, and the next packet after the sample
// before it: a lost, repeated, reordered, stale, late-stamped or shortened
// packet breaks that. Whatever the mode, the shared walk's rules hold
// (tests/fixtures/sink_log_walker.h): nothing is delivered outside a segment,
// between a flush and the next new segment (a stop's flush included: a
// round's log begins after one), nor after a segment's end of stream. `timesInSegment`
// false checks only the shape (what a memory seek leaves: queued packets
// keep the times of the segment they were queued in).
Verdict CheckPcmLog(const std::vector<TlSinkEvent> &log, const PlayedStream &stream, bool timesInSegment = true)
{
    REFERENCE_TIME segmentStart = 0;
    bool haveLast = false;
    REFERENCE_TIME last = 0;  // the last sample's start (in the stream within a segment)
    SinkLogHooks hooks;
    hooks.describe = Describe;
    hooks.contextEvents = kContextEvents;
    hooks.onSegment = [&](const TlSinkEvent &segment) {
        segmentStart = segment.segmentStart;
        haveLast = false;
        return std::string();
    };
    hooks.onEndFlush = [&] { haveLast = false; };
    hooks.onSample = [&](const TlSinkEvent &e) -> std::string {
        if (!e.hasStart || !e.hasStop)
            return "a sample without its times";
        if (e.stop - e.start != DurationOf(e.actualLength) || e.actualLength > stream.largest)
            return "a sample whose duration is not that of its length";
        if (!timesInSegment) {
            haveLast = true;
            last = e.start;
            return std::string();
        }
        const REFERENCE_TIME at = e.start + segmentStart;
        const auto own = stream.byStart.find(at);
        if (own == stream.byStart.end() || stream.packets[own->second].length != e.actualLength) {
            std::ostringstream why;
            why << "a sample at " << at << " of " << e.actualLength << " bytes that is no packet of the stream";
            return why.str();
        }
        if (!haveLast) {
            if (e.start < -kSeekTolerance || e.start > kSeekTolerance) {
                std::ostringstream why;
                why << "a first sample at " << e.start << " from its segment start " << segmentStart;
                return why.str();
            }
        } else {
            const auto next = stream.byStart.upper_bound(last);
            if (next == stream.byStart.end() || at != next->first) {
                std::ostringstream why;
                why << "a sample at " << at << " after one at " << last << " (the next packet is at "
                    << (next != stream.byStart.end() ? next->first : -1) << ")";
                return why.str();
            }
        }
        haveLast = true;
        last = at;
        return std::string();
    };
    hooks.onEndOfStream = [&]() -> std::string {
        const REFERENCE_TIME lastPacket = stream.packets.back().start;
        // A segment that starts near or past the end may hold no packet.
        const bool ended =
            !timesInSegment || (haveLast ? last >= lastPacket : segmentStart + kSeekTolerance >= lastPacket);
        return ended ? "" : "an end of stream before the last packet";
    };
    return WalkSinkLog(log, hooks);
}

// ---------------------------------------------------------------------------
// The watchdog

std::string ThreadStacks()
{
    if (access("/usr/bin/gdb", X_OK) != 0)
        return "(no gdb: no stacks)";
    std::ostringstream command;
    command << "gdb -p " << getpid() << " -batch -nx -ex 'thread apply all bt' 2>&1";
    std::string text;
    if (FILE *pipe = popen(command.str().c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

// Ends the program with every thread's stack when a round does not finish
// in time: a deadlock must fail, not hang the test run.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_Thread([this, seconds] {
              std::unique_lock<std::mutex> lock(m_Lock);
              if (m_Done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_bDone; }))
                  return;
              std::fprintf(stderr, "tessaline storm: a round did not finish within %d s; every thread:\n%s\n", seconds,
                           ThreadStacks().c_str());
              std::fflush(stderr);
              std::abort();
          })
    {
        // gdb attaches to this process from a child of it.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bDone = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex m_Lock;
    std::condition_variable m_Done;
    bool m_bDone = false;
    std::thread m_Thread;
};

// ---------------------------------------------------------------------------
// The storm

enum class Operation {
    Run,
    Pause,
    Stop,
    FilterSeek,
    PinSeek,
    GetParam,
    SetParam,
    MemorySeek,
    ConnectGood,
    ConnectRefused,
    Disconnect,
    HoldPin,
    UseHeldPin,
    ReleaseHeldPin,
    StopFilterAlone,
    DisconnectOneSide,
    Count
};

struct StormCase {
    const char *name;
    DWORD sampleDelayMs;  // 0: a fast sink
    bool memorySeeks;
    int pauseMs;  // most milliseconds between one thread's operations
};

struct StormFigures {
    long long rounds = 0;
    long long operations[static_cast<int>(Operation::Count)] = {};
    long long samples = 0;
    long long segments = 0;
};

class TessalineStormTest : public ::testing::TestWithParam<StormCase> {
protected:
    void SetUp() override
    {
        const OpusAudio &audio = CorpusAudio(2, kStreamSeconds);
        m_Good = BuildOpusStream(Head(), audio.packets);
        // A header input rate the filter would have to resample from: refused.
        m_Refused = BuildOpusStream(Head(2, 44100), audio.packets);

        TessalineGraph reference;
        ASSERT_EQ(S_OK, reference.Build(m_Good));
        ASSERT_EQ(S_OK, reference.PlayToEnd());
        for (const TlSinkEvent &sample : reference.Samples())
            m_Stream.Add(PlayedPacket{sample.start, sample.stop, sample.actualLength});
        ASSERT_GT(m_Stream.packets.size(), 100u);
        ASSERT_EQ(m_Stream.packets.size(), m_Stream.byStart.size());
        std::string why;
        ASSERT_TRUE(IsPlayedFromZeroToTheDuration(m_Stream, FilterDuration(reference.tessaline.filter), &why)) << why;

        ASSERT_EQ(S_OK, m_Graph.Build(m_Good));
        ASSERT_EQ(S_OK, m_Graph.chain.recorder->SetStoreBytes(FALSE));
        ASSERT_EQ(S_OK, m_Graph.chain.recorder->SetSampleDelay(GetParam().sampleDelayMs));
        ASSERT_EQ(S_OK, m_Graph.tessaline.filter->QueryInterface(IID_IMediaSeeking, m_FilterSeeking.ppv()));
        ASSERT_EQ(S_OK, m_Graph.tessaline.filter->QueryInterface(IID_ICorvaneParam, m_Param.ppv()));
    }
    void TearDown() override
    {
        if (m_Graph.chain.control)
            m_Graph.chain.control->Stop();
        std::lock_guard<std::mutex> held(m_HeldLock);
        m_HeldPins.clear();
    }

    // The sink's input pin.
    CComPtr<IPin> SinkInput() { return FindPin(m_Graph.chain.sink, PINDIR_INPUT); }

    // Replaces the source (after a stop) with one over the bytes, or with
    // none, and connects what connects. The expected results are checked.
    void Reconnect(const OggBytes *bytes, bool good, std::atomic<int> &failures)
    {
        std::unique_lock<std::shared_mutex> connection(m_Connection);
        GraphChain &chain = m_Graph.chain;
        if (FAILED(chain.control->Stop()))
            ++failures;
        if (m_Graph.source.filter) {
            if (FAILED(chain.graph->RemoveFilter(m_Graph.source.filter)))
                ++failures;
            m_Graph.source = ByteSource();
        }
        if (!bytes)
            return;
        m_Graph.source = NewByteSource(*bytes);
        if (!m_Graph.source.filter || FAILED(chain.graph->AddFilter(m_Graph.source.filter, L"Source"))) {
            ++failures;
            return;
        }
        const HRESULT input = ConnectFilters(chain.graph, m_Graph.source.filter, m_Graph.tessaline.filter);
        if (SUCCEEDED(input) != good) {
            ADD_FAILURE() << "input connection gave " << std::hex << input;
            ++failures;
        }
        // The sink's side may still point at an output pin whose side was broken.
        if (CComPtr<IPin> sinkInput = SinkInput()) {
            CComPtr<IPin> peer;
            if (SUCCEEDED(sinkInput->ConnectedTo(&peer)) && FAILED(sinkInput->Disconnect()))
                ++failures;
        }
        if (good && SUCCEEDED(input) && FAILED(ConnectFilters(chain.graph, m_Graph.tessaline.filter, chain.sink)))
            ++failures;
    }

    void Operate(std::mt19937 &random, Operation op, std::atomic<int> &failures)
    {
        const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(kStreamSeconds * kUnitsPerSecond);
        std::uniform_int_distribution<REFERENCE_TIME> target(0, duration + kUnitsPerSecond / 10);
        IMediaControl *control = m_Graph.chain.control;
        HRESULT hr = S_OK;
        switch (op) {
        case Operation::Run: {
            std::shared_lock<std::shared_mutex> connection(m_Connection);
            hr = control->Run();
            break;
        }
        case Operation::Pause: {
            std::shared_lock<std::shared_mutex> connection(m_Connection);
            hr = control->Pause();
            break;
        }
        case Operation::Stop:
            hr = control->Stop();
            break;
        case Operation::FilterSeek: {
            LONGLONG position = target(random);
            hr = m_FilterSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                               AM_SEEKING_NoPositioning);
            // Without outputs there is nothing to seek.
            if (hr == E_NOTIMPL || hr == E_FAIL || hr == VFW_E_NOT_CONNECTED)
                hr = S_OK;
            break;
        }
        case Operation::PinSeek: {
            // A pin lives as long as the connection it was built for.
            std::shared_lock<std::shared_mutex> connection(m_Connection);
            CComPtr<IPin> pin = FindPin(m_Graph.tessaline.filter, PINDIR_OUTPUT);
            CComPtr<IMediaSeeking> seeking;
            if (pin && SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, seeking.ppv()))) {
                LONGLONG position = target(random);
                hr =
                    seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
            }
            break;
        }
        case Operation::GetParam: {
            LONG values[2] = {};
            m_Param->GetParam(std::uniform_int_distribution<DWORD>(100, 132)(random), values);
            break;
        }
        case Operation::SetParam: {
            // The host's own values; 108 and 131 (the stop) would end plays early.
            static const DWORD ids[] = {101, 102, 103, 105, 106, 107, 114, 115, 117, 118, 119};
            const DWORD id = ids[std::uniform_int_distribution<size_t>(0, std::size(ids) - 1)(random)];
            m_Param->SetParam(id, std::uniform_int_distribution<LONG>(0, 3)(random));
            break;
        }
        case Operation::MemorySeek: {
            // The request walks the output pins as well.
            std::shared_lock<std::shared_mutex> connection(m_Connection);
            const LONG ms = static_cast<LONG>(target(random) / 10000);
            if (m_Param->SetParam(128, ms) == 1) {
                LONG offset[2] = {};
                m_Param->GetParam(129, offset);
                LONGLONG position = static_cast<LONGLONG>(ms) * 10000;
                m_FilterSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning);
            }
            break;
        }
        case Operation::ConnectGood:
            Reconnect(&m_Good, true, failures);
            break;
        case Operation::ConnectRefused:
            Reconnect(&m_Refused, false, failures);
            break;
        case Operation::Disconnect:
            Reconnect(nullptr, false, failures);
            break;
        case Operation::HoldPin: {
            // A host's reference, kept through whatever comes.
            CComPtr<IPin> pin;
            {
                std::shared_lock<std::shared_mutex> connection(m_Connection);
                pin = FindPin(m_Graph.tessaline.filter, PINDIR_OUTPUT);
            }
            std::lock_guard<std::mutex> held(m_HeldLock);
            if (pin && m_HeldPins.size() < kHeldPinsAtMost)
                m_HeldPins.push_back(pin);
            break;
        }
        case Operation::UseHeldPin: {
            // Without the connection lock: the pin may have been retired since.
            CComPtr<IPin> pin = HeldPin(random, false);
            if (!pin)
                break;
            PIN_INFO info = {};
            if (SUCCEEDED(pin->QueryPinInfo(&info)) && info.pFilter)
                info.pFilter->Release();
            CComPtr<IPin> peer;
            pin->ConnectedTo(&peer);
            CComPtr<IMediaSeeking> seeking;
            if (SUCCEEDED(pin->QueryInterface(IID_IMediaSeeking, seeking.ppv()))) {
                LONGLONG duration = 0;
                seeking->GetDuration(&duration);
                LONGLONG position = target(random);
                hr =
                    seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
                // As through the filter: without outputs there is nothing to seek.
                if (hr == E_NOTIMPL || hr == E_FAIL || hr == VFW_E_NOT_CONNECTED)
                    hr = S_OK;
            }
            break;
        }
        case Operation::ReleaseHeldPin:
            HeldPin(random, true);
            break;
        case Operation::StopFilterAlone:
            // The graph keeps its state; the filter flushes and ends its worker.
            hr = m_Graph.tessaline.filter->Stop();
            break;
        case Operation::DisconnectOneSide: {
            // After a stop (whose flush reached the sink), only our side or
            // only the sink's; the next rebuild mends the other.
            std::unique_lock<std::shared_mutex> connection(m_Connection);
            if (FAILED(control->Stop()))
                ++failures;
            CComPtr<IPin> side = std::uniform_int_distribution<int>(0, 1)(random)
                                     ? FindPin(m_Graph.tessaline.filter, PINDIR_OUTPUT)
                                     : SinkInput();
            if (side && FAILED(side->Disconnect()))
                ++failures;
            break;
        }
        case Operation::Count:
            break;
        }
        if (FAILED(hr)) {
            ADD_FAILURE() << "operation " << static_cast<int>(op) << " gave " << std::hex << hr;
            ++failures;
        }
    }

    Operation Pick(std::mt19937 &random)
    {
        // Weights: mostly state changes and seeks, now and then a rebuild
        // or another host call order.
        static const int weights[] = {6, 4, 3, 6, 5, 3, 2, 3, 1, 1, 1, 1, 2, 1, 1, 1};
        static_assert(std::size(weights) == static_cast<size_t>(Operation::Count));
        std::discrete_distribution<int> pick(std::begin(weights), std::end(weights));
        Operation op;
        do {
            op = static_cast<Operation>(pick(random));
        } while (op == Operation::MemorySeek && !GetParam().memorySeeks);
        return op;
    }

    // One round: the storm, then a stop and the check of the sink's log.
    void Round(unsigned seed, StormFigures &figures)
    {
        Watchdog watchdog(kRoundGuardSeconds);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        std::mutex figuresLock;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(seed * 31 + static_cast<unsigned>(t));
                std::uniform_int_distribution<int> pause(0, GetParam().pauseMs);
                // Now and then a longer pause, so that plays get under way between the calls.
                std::uniform_int_distribution<int> longPause(-60, kLongPauseMs);
                long long counts[static_cast<int>(Operation::Count)] = {};
                for (int i = 0; i < kOperationsPerRound; ++i) {
                    const Operation op = Pick(random);
                    Operate(random, op, failures);
                    ++counts[static_cast<int>(op)];
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::max(pause(random), longPause(random))));
                }
                std::lock_guard<std::mutex> lock(figuresLock);
                for (int k = 0; k < static_cast<int>(Operation::Count); ++k)
                    figures.operations[k] += counts[k];
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(0, failures.load());
        EXPECT_EQ(S_OK, m_Graph.chain.control->Stop());

        const std::vector<TlSinkEvent> log = SinkLog(m_Graph.chain.sink);
        // Every round but the first begins after the stop that ended the one before.
        const Verdict verdict = CheckPcmLog(log, m_Stream, !GetParam().memorySeeks);
        EXPECT_TRUE(verdict.ok) << "round " << seed << ": " << verdict.what;
        figures.samples += verdict.samples;
        figures.segments += verdict.segments;
        ++figures.rounds;

        // Stopped, the sink gets nothing more.
        TlSinkCounters before = {};
        m_Graph.chain.recorder->GetCounters(&before);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TlSinkCounters after = {};
        m_Graph.chain.recorder->GetCounters(&after);
        EXPECT_EQ(before.samples, after.samples) << "samples after the stop";
        m_Graph.chain.recorder->ClearLog();
    }

    // One of the held pins, or null; taken out of the list when `release`.
    CComPtr<IPin> HeldPin(std::mt19937 &random, bool release)
    {
        std::lock_guard<std::mutex> held(m_HeldLock);
        if (m_HeldPins.empty())
            return CComPtr<IPin>();
        const size_t index = std::uniform_int_distribution<size_t>(0, m_HeldPins.size() - 1)(random);
        CComPtr<IPin> pin = m_HeldPins[index];
        if (release)
            m_HeldPins.erase(m_HeldPins.begin() + static_cast<std::ptrdiff_t>(index));
        return pin;
    }

    static constexpr size_t kHeldPinsAtMost = 4;

    OggBytes m_Good;
    OggBytes m_Refused;
    PlayedStream m_Stream;
    TessalineGraph m_Graph;
    CComPtr<IMediaSeeking> m_FilterSeeking;
    CComPtr<ICorvaneParam> m_Param;
    // Shared by the calls that use a pin or need one connected; a rebuild takes it alone.
    std::shared_mutex m_Connection;
    // Output pins the host holds (the last release of some of them comes
    // after the filter has retired them).
    std::mutex m_HeldLock;
    std::vector<CComPtr<IPin>> m_HeldPins;
};

TEST_P(TessalineStormTest, EveryRoundLeavesWholeSegmentsAndTheGraphStillPlays)
{
    const char *seconds = std::getenv("TL_STORM_SECONDS");
    const long long budget = seconds ? std::atoll(seconds) : 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(budget);
    StormFigures figures;
    unsigned seed = 1;
    do {
        Round(seed++, figures);
        if (HasFailure())
            break;
    } while (budget > 0 ? std::chrono::steady_clock::now() < end : figures.rounds < kShortRounds);

    long long operations = 0;
    for (long long count : figures.operations)
        operations += count;
    std::printf("[ storm    ] %s: %lld rounds, %lld operations (run %lld, pause %lld, stop %lld, filter seek %lld, "
                "pin seek %lld, get %lld, set %lld, memory seek %lld, good %lld, refused %lld, disconnect %lld, "
                "hold pin %lld, use held pin %lld, release held pin %lld, stop filter alone %lld, "
                "disconnect one side %lld), %lld segments, %lld samples checked\n",
                GetParam().name, figures.rounds, operations, figures.operations[0], figures.operations[1],
                figures.operations[2], figures.operations[3], figures.operations[4], figures.operations[5],
                figures.operations[6], figures.operations[7], figures.operations[8], figures.operations[9],
                figures.operations[10], figures.operations[11], figures.operations[12], figures.operations[13],
                figures.operations[14], figures.operations[15], figures.segments, figures.samples);

    // Afterwards a fresh connection plays the whole stream from the start.
    std::atomic<int> failures{0};
    Reconnect(&m_Good, true, failures);
    ASSERT_EQ(0, failures.load());
    for (DWORD id : {101u, 102u, 103u})
        m_Param->SetParam(id, 0);
    m_Graph.chain.recorder->ClearLog();
    m_Graph.chain.recorder->SetSampleDelay(0);
    Watchdog watchdog(kRoundGuardSeconds);
    ASSERT_EQ(S_OK, m_Graph.PlayToEnd());
    const Verdict verdict = CheckPcmLog(SinkLog(m_Graph.chain.sink), m_Stream);
    EXPECT_TRUE(verdict.ok) << verdict.what;
    EXPECT_EQ(0, verdict.lastSegmentStart);
    EXPECT_EQ(static_cast<int>(m_Stream.packets.size()), verdict.lastSegmentSamples);
    EXPECT_TRUE(verdict.lastSegmentEnded);
}

INSTANTIATE_TEST_SUITE_P(Sinks, TessalineStormTest,
                         ::testing::Values(StormCase{"FastSink", 0, false, 2}, StormCase{"SlowSink", 2, false, 3},
                                           StormCase{"FastSinkWithMemorySeeks", 0, true, 2},
                                           StormCase{"SlowSinkWithMemorySeeks", 2, true, 3}),
                         [](const ::testing::TestParamInfo<StormCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The checker itself, on hand-made logs: it must refuse each kind of broken stream.

constexpr REFERENCE_TIME kPacket = kUnitsPerSecond / 4;
constexpr LONG kPacketLength = static_cast<LONG>(kPacket * kStereoBytesPerSecond / kUnitsPerSecond);
constexpr int kCheckPackets = 20;

PlayedStream CheckStream()
{
    PlayedStream stream;
    for (int i = 0; i < kCheckPackets; ++i)
        stream.Add(PlayedPacket{kPacket * (i + 1), kPacket * (i + 2), kPacketLength});
    return stream;
}
TlSinkEvent Segment(REFERENCE_TIME start)
{
    TlSinkEvent e;
    e.kind = TL_SINK_NEW_SEGMENT;
    e.segmentStart = start;
    e.rate = 1.0;
    return e;
}
TlSinkEvent Marker(TlSinkEventKind kind)
{
    TlSinkEvent e;
    e.kind = kind;
    return e;
}
// Packet index of the check stream, as a sink receives it in a segment at segmentStart.
TlSinkEvent Sample(int index, REFERENCE_TIME segmentStart, LONG length = kPacketLength)
{
    TlSinkEvent e;
    e.kind = TL_SINK_SAMPLE;
    e.actualLength = length;
    e.hasStart = e.hasStop = true;
    e.start = kPacket * (index + 1) - segmentStart;
    e.stop = e.start + DurationOf(length);
    return e;
}

TEST(TessalineStormCheckTest, RefusesEachKindOfBrokenStream)
{
    const PlayedStream stream = CheckStream();
    const REFERENCE_TIME at = 5 * kPacket;
    const TlSinkEvent flush = Marker(TL_SINK_BEGIN_FLUSH);
    const TlSinkEvent endFlush = Marker(TL_SINK_END_FLUSH);
    const TlSinkEvent eos = Marker(TL_SINK_END_OF_STREAM);
    std::vector<TlSinkEvent> whole = {Segment(0)};
    for (int i = 0; i < kCheckPackets; ++i)
        whole.push_back(Sample(i, 0));
    whole.push_back(eos);
    const Verdict wholeVerdict = CheckPcmLog(whole, stream);
    EXPECT_TRUE(wholeVerdict.ok) << wholeVerdict.what;
    EXPECT_EQ(kCheckPackets, wholeVerdict.lastSegmentSamples);
    EXPECT_TRUE(wholeVerdict.lastSegmentEnded);

    TlSinkEvent mislength = Sample(1, 0);
    mislength.actualLength = 100;
    TlSinkEvent untimed = Sample(0, 0);
    untimed.hasStart = false;
    TlSinkEvent eosInFlush = eos;
    eosInFlush.duringFlush = true;
    const struct {
        const char *name;
        std::vector<TlSinkEvent> log;
        bool ok;
    } cases[] = {
        {"seek with flush",
         {Segment(0), Sample(0, 0), Sample(1, 0), flush, endFlush, Segment(at), Sample(4, at)},
         true},
        {"a gap", {Segment(0), Sample(0, 0), Sample(2, 0)}, false},
        {"a repeat", {Segment(0), Sample(0, 0), Sample(1, 0), Sample(2, 0), Sample(2, 0)}, false},
        {"the first page's packet held for the next page, stamped from it",
         {Segment(0), Sample(1, 0), Sample(1, 0), Sample(2, 0), Sample(3, 0)},
         false},
        {"a first packet shortened by a pre-skip carried past a seek",
         {Segment(at), Sample(4, at, kPacketLength / 2), Sample(5, at), Sample(6, at)},
         false},
        {"a time between two packets", {Segment(0), Sample(0, 0), Sample(1, kPacket / 2)}, false},
        {"a sample too long for the stream", {Segment(0), Sample(0, 0, kPacketLength * 2)}, false},
        {"out of order", {Segment(0), Sample(1, 0), Sample(0, 0)}, false},
        {"first packet far from the segment start", {Segment(at), Sample(12, at)}, false},
        {"not rebased", {Segment(at), Sample(5, 0)}, false},
        {"wrong length", {Segment(0), Sample(0, 0), mislength}, false},
        {"without times", {Segment(0), untimed}, false},
        {"segment without flush", {Segment(0), Sample(0, 0), Segment(at), Sample(4, at)}, false},
        {"old sample after the flush", {Segment(0), Sample(0, 0), flush, endFlush, Segment(at), Sample(3, 0)}, false},
        {"sample during the flush", {Segment(0), Sample(0, 0), flush, Sample(1, 0), endFlush}, false},
        {"sample before any segment", {Sample(0, 0)}, false},
        {"sample after the end of stream",
         {Segment(18 * kPacket), Sample(18, 18 * kPacket), Sample(19, 18 * kPacket), eos, Sample(0, 0)},
         false},
        {"early end of stream", {Segment(0), Sample(0, 0), eos}, false},
        {"empty segment at the start ended", {Segment(0), eos}, false},
        {"empty segment past the end", {Segment(21 * kPacket), eos}, true},
        {"a packet past the last",
         {Segment(18 * kPacket), Sample(18, 18 * kPacket), Sample(19, 18 * kPacket), Sample(20, 18 * kPacket)},
         false},
        {"a cycle without a segment after a flush",
         {Segment(0), Sample(0, 0), flush, endFlush, Sample(5, at), Sample(6, at), flush},
         false},
        {"an end of stream after a flush", {Segment(0), Sample(0, 0), flush, endFlush, eos}, false},
        {"an end of stream before any segment", {eos}, false},
        {"a second end of stream", {Segment(21 * kPacket), eos, eos}, false},
        {"an end of stream during a flush", {Segment(0), Sample(0, 0), flush, eosInFlush, endFlush, Segment(at)}, true},
        {"ended, then sought", {Segment(21 * kPacket), eos, flush, endFlush, Segment(at), Sample(4, at)}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = CheckPcmLog(c.log, stream);
        EXPECT_EQ(c.ok, verdict.ok) << verdict.what;
    }

    // The uninterrupted play: from 0, touching, to the duration. The old
    // stamping (from each page's end) starts a packet late, and a delivered
    // padding ends past the duration.
    const REFERENCE_TIME duration = kPacket * kCheckPackets;
    const auto played = [](REFERENCE_TIME first, const std::vector<REFERENCE_TIME> &lengths) {
        PlayedStream made;
        REFERENCE_TIME start = first;
        for (REFERENCE_TIME length : lengths) {
            made.Add(PlayedPacket{start, start + length, kPacketLength});
            start += length;
        }
        return made;
    };
    const std::vector<REFERENCE_TIME> even(kCheckPackets, kPacket);
    std::vector<REFERENCE_TIME> padded = even;
    padded.back() += kPacket / 10;
    PlayedStream gapped = played(0, even);
    gapped.packets[3].start += 1;
    const struct {
        const char *name;
        PlayedStream play;
        bool ok;
    } plays[] = {
        {"from 0 to the duration", played(0, even), true},
        {"stamped from the page ends", played(kPacket, even), false},
        {"the padding delivered", played(0, padded), false},
        {"packets that do not touch", gapped, false},
        {"nothing", PlayedStream(), false},
    };
    for (const auto &c : plays) {
        SCOPED_TRACE(c.name);
        std::string why;
        EXPECT_EQ(c.ok, IsPlayedFromZeroToTheDuration(c.play, duration, &why)) << why;
    }

    // The shape alone, as after memory seeks.
    const struct {
        const char *name;
        std::vector<TlSinkEvent> log;
        bool ok;
    } shapes[] = {
        {"times of another segment", {Segment(at), Sample(0, 0), Sample(12, 0), Sample(3, 0)}, true},
        {"packets after the end of stream", {Segment(0), Sample(0, 0), eos, Sample(5, 0)}, false},
        {"a second end of stream", {Segment(0), Sample(0, 0), eos, eos}, false},
        {"ended, then sought", {Segment(0), Sample(0, 0), eos, flush, endFlush, Segment(at), Sample(3, 0)}, true},
        {"a sample between a flush and the next segment", {Segment(0), flush, endFlush, Sample(1, 0)}, false},
        {"after a stop's flush", {Segment(0), Sample(0, 0), flush, endFlush, Sample(1, 0), eos}, false},
        {"segment without flush", {Segment(0), Sample(0, 0), Segment(at)}, false},
        {"sample during the flush", {Segment(0), flush, Sample(1, 0), endFlush}, false},
        {"sample before any segment", {Sample(0, 0)}, false},
        {"wrong length", {Segment(0), mislength}, false},
        {"without times", {Segment(0), untimed}, false},
    };
    for (const auto &c : shapes) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = CheckPcmLog(c.log, stream, false);
        EXPECT_EQ(c.ok, verdict.ok) << verdict.what;
    }
}

}  // namespace
