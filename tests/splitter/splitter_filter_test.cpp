// The splitter filter object: its interface table, reference counts, pin set
// (output pins first, the input pin last), the input pin's contract, the
// input connection sequence (outputs built by the format, custom duration,
// statistics reset, the "Corvane Source" lookup, the kept ISyncReader),
// RegisterOutputPin, RemoveOutputs with its retired pins, reconnection and
// destruction. Driven through the test format CTestSplitter in runtime graphs
// (memory source -> splitter -> recording sinks) and through a stand-in
// upstream pin.
#include <gtest/gtest.h>

#include <future>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/com_ptr.h"
#include "tests/fixtures/fake_host_source.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/splitter/fake_reader_pin.h"
#include "tests/splitter/splitter_core_helpers.h"
#include "tests/splitter/splitter_graph_test.h"

using namespace core_test;

namespace {

// Audio 0, video 5 and subtitle 7 with a few packets each; 5 s long.
TestStream ThreeTrackStream()
{
    TestStream stream;
    stream.duration = 5 * SECOND;
    // Pins are built in this order, so track 0 becomes output 0, track 5 output 1 and track 7
    // output 2. The gaps between the numbers let a test tell a lookup by track number from one by
    // pin index.
    stream.AddTrack(0, TestTrackKind::Audio, 4096)
        .AddTrack(5, TestTrackKind::Video, 8192)
        .AddTrack(7, TestTrackKind::Subtitle, 256);
    for (uint32_t i = 0; i < 3; ++i) {
        // The starts are 0, 1 and 2 s, so the last packet ends at 3 s. A duration of 5 s seen
        // after connecting can therefore only come from the stream's own duration field, not from
        // the packet times.
        const REFERENCE_TIME t = SECOND * i;
        stream.AddSequencedPacket(0, t, t + SECOND, TEST_PACKET_SYNC, i, 64);
        stream.AddSequencedPacket(5, t, t + SECOND, TEST_PACKET_SYNC, i, 128);
        stream.AddSequencedPacket(7, t, t + SECOND, TEST_PACKET_SYNC, i, 16);
    }
    return stream;
}

// The smallest stream that still yields an output pin: audio track 3 with a single packet from 0
// to 1 s. The 2 s duration differs from the packet's end, so the two cannot be mistaken for each
// other in a check.
TestStream OneTrackStream()
{
    TestStream stream;
    stream.duration = 2 * SECOND;
    stream.AddTrack(3, TestTrackKind::Audio, 1024);
    stream.AddSequencedPacket(3, 0, SECOND, TEST_PACKET_SYNC, 0, 32);
    return stream;
}

// Sets the major type alone; the input pin accepts any type, so the subtype and format block do
// not matter to the connections made with it.
CMediaType StreamType()
{
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Stream);
    return mt;
}

// Reads the count without changing it: Release returns what is left after the temporary AddRef is
// undone. The caller must already hold a reference, because otherwise this Release would be the
// last one and destroy the object.
LONG RefCount(IUnknown *unknown)
{
    unknown->AddRef();
    return static_cast<LONG>(unknown->Release());
}

// Runs the call on its own thread; false when it has not returned within the
// hang guard (the thread is then left behind so that the test fails instead of hanging).
bool ReturnsInTime(std::function<void()> call)
{
    // The promise is shared because the thread may outlive this function. After a timeout the
    // local pointer goes away, and the thread's copy keeps the promise valid for a late set_value.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // Detaching is what allows giving up: join would hang along with the call, and destroying a
    // joinable std::thread terminates the process. A future taken from a promise does not block in
    // its destructor either, unlike one from std::async.
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::milliseconds(HANG_GUARD_MS)) == std::future_status::ready;
}

// Adds nothing to the base fixture, whose Build, graph and splitter members the tests use; it
// gives this group of tests its own suite name.
class SplitterFilterTest : public SplitterGraphTest {};

// ---- interface table and reference counts -----------------------------------

TEST_F(SplitterFilterTest, AnswersItsInterfaceTableWithTheMatchingFaces)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    CTestSplitter *f = filter;
    // The face is kept as void *, so the comparison is on the exact address of the interface's
    // subobject. With multiple inheritance a wrong cast in QueryInterface gives another address,
    // even though the object is the same.
    struct Face {
        const char *name;
        const IID &iid;
        void *face;
    };
    // Some interfaces share a face. IMediaFilter and IPersist are bases of IBaseFilter and are
    // answered with its pointer, and IPropertyBag2 is answered with the IDSMPropertyBag one.
    // IPropertyBag has its own cast path through IDSMPropertyBagImpl.
    const Face answered[] = {
        {"IMediaSeeking", IID_IMediaSeeking, static_cast<IMediaSeeking *>(f)},
        {"IAMOpenProgress", IID_IAMOpenProgress, static_cast<IAMOpenProgress *>(f)},
        {"IAMMediaContent", IID_IAMMediaContent, static_cast<IAMMediaContent *>(f)},
        {"IAMExtendedSeeking", IID_IAMExtendedSeeking, static_cast<IAMExtendedSeeking *>(f)},
        {"IKeyFrameInfo", IID_IKeyFrameInfo, static_cast<IKeyFrameInfo *>(f)},
        {"IBufferInfo", IID_IBufferInfo, static_cast<IBufferInfo *>(f)},
        {"IPropertyBag", IID_IPropertyBag, static_cast<IPropertyBag *>(static_cast<IDSMPropertyBagImpl *>(f))},
        {"IPropertyBag2", IID_IPropertyBag2, static_cast<IDSMPropertyBag *>(f)},
        {"IDSMPropertyBag", IID_IDSMPropertyBag, static_cast<IDSMPropertyBag *>(f)},
        {"IDSMResourceBag", IID_IDSMResourceBag, static_cast<IDSMResourceBag *>(f)},
        {"IDSMChapterBag", IID_IDSMChapterBag, static_cast<IDSMChapterBag *>(f)},
        {"ITimePosition", IID_ITimePosition, static_cast<ITimePosition *>(f)},
        {"IBaseFilter", IID_IBaseFilter, static_cast<IBaseFilter *>(f)},
        {"IMediaFilter", IID_IMediaFilter, static_cast<IBaseFilter *>(f)},
        {"IPersist", IID_IPersist, static_cast<IBaseFilter *>(f)},
        {"IAMovieSetup", IID_IAMovieSetup, static_cast<IAMovieSetup *>(f)},
        {"ICorvaneParam", IID_ICorvaneParam, static_cast<ICorvaneParam *>(f)},
        {"IUnknown", IID_IUnknown, f->NonDelegatingUnknown()},
    };
    // Counts are read through the non-delegating IUnknown, so a reference taken through any face
    // in the table has to show up in this one count.
    IUnknown *identity = f->NonDelegatingUnknown();
    const LONG before = RefCount(identity);
    for (const Face &c : answered) {
        SCOPED_TRACE(c.name);
        void *out = nullptr;
        // A successful QueryInterface hands out one reference: the count goes from before to
        // before + 1, and returns to before after the Release below. ASSERT stops here on failure,
        // because out would then be unusable.
        ASSERT_EQ(S_OK, filter->QueryInterface(c.iid, &out));
        EXPECT_EQ(c.face, out);
        EXPECT_EQ(before + 1, RefCount(identity));
        // The pointer has lost its type, but a COM interface's method table begins with the
        // IUnknown methods, so Release can be reached through this cast whichever face was
        // returned.
        static_cast<IUnknown *>(out)->Release();
        EXPECT_EQ(before, RefCount(identity));
    }

    // Declared ahead of the table because the last entry binds a reference to it, and it must live
    // as long as the loop below runs.
    const GUID unknownIid = {0x1d5e1f6a, 0x0c4b, 0x4b0e, {0x8f, 0x2a, 0x55, 0x10, 0x33, 0x7c, 0x41, 0x9e}};
    const struct {
        const char *name;
        const IID &iid;
    } refused[] = {
        {"IFileSourceFilter", IID_IFileSourceFilter},
        {"IAsyncReader", IID_IAsyncReader},
        {"IPin", IID_IPin},
        {"IMemInputPin", IID_IMemInputPin},
        {"IBitRateInfo", IID_IBitRateInfo},
        {"ISyncReader", IID_ISyncReader},
        {"IFileHandle", IID_IFileHandle},
        {"ISwitcherInputPin", IID_ISwitcherInputPin},
        {"IMediaEventSink", IID_IMediaEventSink},
        {"an unknown interface", unknownIid},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        // The output starts out non-null so that the null check proves QueryInterface cleared it.
        // Starting from nullptr, the check would pass even if a refusal left the caller's pointer
        // untouched.
        LONG sentinel = 0;
        void *out = &sentinel;
        EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(c.iid, &out));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(before, RefCount(identity));
    }
    EXPECT_EQ(E_POINTER, filter->QueryInterface(IID_IBaseFilter, nullptr));
}

// A pin reference is counted on the filter: AddRef on the input pin takes the filter from 1 to 2,
// and Release takes it back to 1. Holding the input pin thus keeps the whole filter alive.
TEST_F(SplitterFilterTest, CreatorHoldsTheOnlyReferenceAndPinsCountOnTheFilter)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    IUnknown *identity = filter->NonDelegatingUnknown();
    // The filter must not hold a reference to itself through its own input pin; the count would
    // then start above 1 and the creator's Release would never destroy it.
    EXPECT_EQ(1, RefCount(identity));
    CBasePin *input = filter->GetPin(0);
    ASSERT_NE(nullptr, input);
    static_cast<IPin *>(input)->AddRef();
    EXPECT_EQ(2, RefCount(identity));
    static_cast<IPin *>(input)->Release();
    EXPECT_EQ(1, RefCount(identity));
}

// ---- pins ------------------------------------------------------------------

TEST_F(SplitterFilterTest, NewFilterHasOnlyItsInputPin)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    // With no outputs the input pin is at index 0. Its index equals the number of outputs, so it
    // moves when outputs are added, and an index outside the range on either side gives a null
    // pin.
    EXPECT_EQ(1, filter->GetPinCount());
    CBasePin *input = filter->GetPin(0);
    ASSERT_NE(nullptr, input);
    EXPECT_EQ(filter->m_pInputPin.get(), input);
    EXPECT_STREQ(L"Input", input->Name());
    EXPECT_EQ(PINDIR_INPUT, input->Direction());
    EXPECT_EQ(nullptr, filter->GetPin(1));
    EXPECT_EQ(nullptr, filter->GetPin(-1));

    // FindPin hands out a counted reference, which the smart pointer releases at the end of the
    // test.
    CComPtr<IPin> found;
    EXPECT_EQ(S_OK, filter->FindPin(L"Input", &found));
    EXPECT_EQ(static_cast<IPin *>(input), found.Get());
}

// Accepting even an empty type leaves the real decision to the format, which reads the data while
// the connection completes. Data is pulled through IAsyncReader, so flush calls from upstream have
// no place here and return E_UNEXPECTED.
TEST_F(SplitterFilterTest, InputPinTakesAnyTypeAndRefusesFlushes)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    CBasePin *input = filter->GetPin(0);
    ASSERT_NE(nullptr, input);
    const CMediaType empty;
    const CMediaType audio = TestTrackMediaType(TestTrack{});
    const CMediaType stream = StreamType();
    EXPECT_EQ(S_OK, input->CheckMediaType(&empty));
    EXPECT_EQ(S_OK, input->CheckMediaType(&audio));
    EXPECT_EQ(S_OK, input->CheckMediaType(&stream));
    EXPECT_EQ(E_UNEXPECTED, static_cast<IPin *>(input)->BeginFlush());
    EXPECT_EQ(E_UNEXPECTED, static_cast<IPin *>(input)->EndFlush());
}

TEST_F(SplitterFilterTest, ConnectionBuildsThePinsOutputsFirstInputLast)
{
    // Build also connects the outputs to the recording sinks, which is why the output pins are
    // expected to be connected below.
    Build(ThreeTrackStream());
    EXPECT_EQ(1, splitter->BuildCalls());
    // Three outputs plus the input make 4. Valid indices are 0 to 3, with the input at 3, and 4 is
    // the first index that gives null.
    ASSERT_EQ(4, splitter->GetPinCount());
    const GUID majors[] = {MEDIATYPE_Audio, MEDIATYPE_Video, MEDIATYPE_TestSubtitle};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        CBasePin *pin = splitter->GetPin(i);
        ASSERT_NE(nullptr, pin);
        EXPECT_EQ(PINDIR_OUTPUT, pin->Direction());
        EXPECT_EQ(splitter->OutputPin(static_cast<size_t>(i)), pin);
        EXPECT_TRUE(pin->IsConnected());
        // Type 0 is the first one the pin offers; its major type must follow the order in which
        // the tracks were added to the stream.
        CMediaType mt;
        ASSERT_EQ(S_OK, pin->GetMediaType(0, &mt));
        EXPECT_EQ(majors[i], mt.majortype);
    }
    EXPECT_EQ(splitter->m_pInputPin.get(), splitter->GetPin(3));
    EXPECT_EQ(nullptr, splitter->GetPin(4));
    EXPECT_EQ(nullptr, splitter->GetPin(-1));

    // Tracks route to their pins; the video pin is the buffering pin.
    ASSERT_EQ(3u, splitter->m_TrackPins.size());
    EXPECT_EQ(splitter->OutputPin(0), splitter->m_TrackPins.at(0));
    EXPECT_EQ(splitter->OutputPin(1), splitter->m_TrackPins.at(5));
    EXPECT_EQ(splitter->OutputPin(2), splitter->m_TrackPins.at(7));
    EXPECT_EQ(splitter->OutputPin(1), splitter->m_pBufferPin.load());
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"TrueBuffer: Set m_pBufferPin = " + Hex(splitter->OutputPin(1))));
    EXPECT_EQ(5 * SECOND, splitter->m_rtDuration.load());
    // The runtime's reader has no ISyncReader face.
    EXPECT_FALSE(splitter->m_pSyncReader);
}

TEST_F(SplitterFilterTest, ConnectionResetsTheDeliveryStatistics)
{
    // The counters get distinct non-zero values before connecting, so the zeros checked afterwards
    // must have been written by the connection and cannot be left from construction.
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    filter->m_nVideoPacketsDelivered.store(7);
    filter->m_nAudioPacketsDelivered.store(8);
    filter->m_nSubtitlePacketsDelivered.store(9);
    filter->m_nLastVideoTime.store(10);
    // The upstream pin lives on the stack and is declared after the filter, so it is destroyed
    // first. The Disconnect at the end must run before that, so that the filter gives up its
    // references while the pin still exists.
    CFakeReaderPin upstream(OneTrackStream().Serialize(), false);
    const CMediaType mt = StreamType();
    // Calling ReceiveConnection directly runs the input side of the connection without a graph, so
    // the test has full control over the upstream pin.
    ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
    EXPECT_EQ(0, filter->m_nVideoPacketsDelivered.load());
    EXPECT_EQ(0, filter->m_nAudioPacketsDelivered.load());
    EXPECT_EQ(0, filter->m_nSubtitlePacketsDelivered.load());
    EXPECT_EQ(0, filter->m_nLastVideoTime.load());
    EXPECT_EQ(S_OK, filter->m_pInputPin->Disconnect());
}

TEST_F(SplitterFilterTest, ConnectionSortsTheChaptersTheFormatAppended)
{
    TestSplitterOptions options;
    // The starts are given as 3, 1, 5 and 2 s and must come back as 1, 2, 3 and 5 s. The chapters
    // at 3 and 5 s lie past the stream's 2 s duration and are still listed, so sorting does not
    // drop them.
    options.chapters = {{3 * SECOND, L"third"}, {SECOND, L"first"}, {5 * SECOND, L"last"}, {2 * SECOND, L"second"}};
    CComPtr<CTestSplitter> filter = CTestSplitter::Create(options);
    CFakeReaderPin upstream(OneTrackStream().Serialize(), false);
    const CMediaType mt = StreamType();
    ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));

    const std::vector<std::pair<REFERENCE_TIME, std::wstring>> sorted = {{SECOND, L"first"},
                                                                         {2 * SECOND, L"second"},
                                                                         {3 * SECOND, L"third"},
                                                                         {5 * SECOND, L"last"}};
    std::vector<std::pair<REFERENCE_TIME, std::wstring>> got;
    for (DWORD i = 0; i < filter->GetChapterCount(); ++i) {
        // A start of -1 matches none of the expected times, so a call that returned S_OK without
        // writing it would be noticed. The name is a BSTR owned by the caller; SysFreeString also
        // accepts null.
        REFERENCE_TIME start = -1;
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, filter->GetChapter(i, &start, &name));
        got.emplace_back(start, name ? name : L"");
        SysFreeString(name);
    }
    EXPECT_EQ(sorted, got);
    EXPECT_EQ(S_OK, filter->m_pInputPin->Disconnect());
}

TEST_F(SplitterFilterTest, CustomDurationIsAppliedAtTheConnection)
{
    // The custom value is in milliseconds and the durations in 100 ns units, so 5000 becomes 5000
    // * 10000 = 50000000, or 5 s, and is also set as both stop positions. With -1 the stream's own
    // 2 s stay and the stops remain 0. Zero is a real value: it gives a duration of 0 and a log
    // line.
    const struct {
        LONG custom;
        REFERENCE_TIME duration;
        REFERENCE_TIME stop;
        const wchar_t *message;
    } cases[] = {
        {-1, 2 * SECOND, 0, nullptr},
        {5000, 50000000, 50000000, L"Custom duration = 5000"},
        {0, 0, 0, L"Custom duration = 0"},
        {1, 10000, 10000, L"Custom duration = 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.custom);
        // The log capture is shared by the cases, so without clearing it the line count of one
        // case would include the lines of the cases before it.
        LogCapture::Instance().Clear();
        CComPtr<CTestSplitter> filter = CTestSplitter::Create();
        // The value has to be in place before ReceiveConnection, because the duration is worked
        // out during the connection.
        filter->m_nCustomDuration.store(c.custom);
        CFakeReaderPin upstream(OneTrackStream().Serialize(), false);
        const CMediaType mt = StreamType();
        ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
        EXPECT_EQ(c.duration, filter->m_rtDuration.load());
        EXPECT_EQ(c.stop, filter->m_rtStop.load());
        EXPECT_EQ(c.stop, filter->m_rtSeekStop.load());
        EXPECT_EQ(c.message ? 1u : 0u, LogCapture::Instance().CountPrefix(L"Custom duration = "));
        if (c.message) {
            EXPECT_TRUE(LogCapture::Instance().Contains(c.message));
        }
        // The host's value stays for later connections.
        EXPECT_EQ(c.custom, filter->m_nCustomDuration.load());
        EXPECT_EQ(S_OK, filter->m_pInputPin->Disconnect());
    }
}

// ---- the host's source filter ------------------------------------------------

TEST_F(SplitterFilterTest, FindsTheHostSourceInTheGraphOnce)
{
    SplitterGraphOptions options;
    options.addHostSource = true;
    Build(OneTrackStream(), {}, options);
    EXPECT_EQ(graph.host.Get(), splitter->m_pCorvaneSource.Get());
    EXPECT_FALSE(LogCapture::Instance().Contains(L"Find CorvaneSource Filter failed"));

    // Disconnected, the host taken out of the graph and connected again: the
    // filter keeps the host it found and does not look again.
    CComPtr<IPin> sourceOut = FindPin(graph.source, PINDIR_OUTPUT);
    // The graph's Disconnect acts on one pin only, so both ends need their own call; otherwise one
    // side would still count itself as connected and the later ConnectFilters would fail.
    ASSERT_EQ(S_OK, graph.graph->Disconnect(sourceOut));
    ASSERT_EQ(S_OK, graph.graph->Disconnect(splitter->m_pInputPin.get()));
    // With the host out of the graph a second lookup would fail and log its line, so the absence
    // of that line below shows that the pointer already held was used again.
    ASSERT_EQ(S_OK, graph.graph->RemoveFilter(graph.host));
    ASSERT_EQ(S_OK, ConnectFilters(graph.graph, graph.source, graph.Filter()));
    EXPECT_EQ(graph.host.Get(), splitter->m_pCorvaneSource.Get());
    EXPECT_FALSE(LogCapture::Instance().Contains(L"Find CorvaneSource Filter failed"));
    // The filter's reference is the one that keeps the host alive besides ours.
    EXPECT_EQ(2, RefCount(graph.host));
}

// The host is optional for the connection: a failed lookup costs one log line and leaves the
// pointer empty. An empty pointer is looked up again at the next connection, whereas a found one
// is kept.
TEST_F(SplitterFilterTest, MissingHostSourceIsLoggedAndTheConnectionSucceeds)
{
    Build(OneTrackStream());
    EXPECT_TRUE(splitter->m_pInputPin->IsConnected());
    EXPECT_FALSE(splitter->m_pCorvaneSource);
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Find CorvaneSource Filter failed"));

    // Still missing: the next connection asks the graph again and finds it now.
    CComPtr<CFakeHostSource> host = CFakeHostSource::Create();
    // Adding the host does not by itself update the filter; the lookup is part of the input
    // connection, so the input has to be disconnected and connected once more.
    ASSERT_EQ(S_OK, graph.graph->AddFilter(static_cast<IBaseFilter *>(host.Get()), L"Corvane Source"));
    CComPtr<IPin> sourceOut = FindPin(graph.source, PINDIR_OUTPUT);
    ASSERT_EQ(S_OK, graph.graph->Disconnect(sourceOut));
    ASSERT_EQ(S_OK, graph.graph->Disconnect(splitter->m_pInputPin.get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.graph, graph.source, graph.Filter()));
    EXPECT_EQ(static_cast<IBaseFilter *>(host.Get()), splitter->m_pCorvaneSource.Get());
    // The log is not cleared in this test, so a count of 1 is still the first failure; the second
    // connection added no line.
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Find CorvaneSource Filter failed"));
}

// A filter that was never added to a graph has nowhere to search. The lookup is skipped rather
// than failed, which is why the failure line must not appear either.
TEST_F(SplitterFilterTest, OutsideAGraphNoHostSourceIsLookedFor)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    CFakeReaderPin upstream(OneTrackStream().Serialize(), false);
    const CMediaType mt = StreamType();
    ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
    EXPECT_FALSE(filter->m_pCorvaneSource);
    EXPECT_FALSE(LogCapture::Instance().Contains(L"Find CorvaneSource Filter failed"));
    EXPECT_EQ(S_OK, filter->m_pInputPin->Disconnect());
}

// ---- refused connections -------------------------------------------------------

TEST_F(SplitterFilterTest, PeerWithoutAsyncReaderIsRefused)
{
    // Another splitter's output pin is an output pin without IAsyncReader.
    Build(OneTrackStream());
    CComPtr<CTestSplitter> other = CTestSplitter::Create();
    const CMediaType mt = StreamType();
    IPin *output = splitter->OutputPin(0);
    ASSERT_NE(nullptr, output);
    // CheckConnect gives the same code, and BuildCalls stays 0: the peer is refused for its
    // missing IAsyncReader before the format is asked to build outputs, so there is nothing to
    // undo.
    EXPECT_EQ(E_NOINTERFACE, other->m_pInputPin->ReceiveConnection(output, &mt));
    EXPECT_EQ(E_NOINTERFACE, other->m_pInputPin->CheckConnect(output));
    EXPECT_FALSE(other->m_pInputPin->IsConnected());
    EXPECT_EQ(1, other->GetPinCount());
    EXPECT_EQ(0, other->BuildCalls());
    EXPECT_EQ(nullptr, other->m_pInputPin->AsyncReader());
}

// These calls bypass the pin to reach the filter's own checks. They run with no connection made,
// and none of them may get as far as building outputs.
TEST_F(SplitterFilterTest, FilterCompleteConnectChecksItsArguments)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    IPin *input = filter->m_pInputPin.get();
    EXPECT_EQ(E_POINTER, filter->CompleteConnect(PINDIR_INPUT, nullptr));
    // PINDIR_INPUT is 0 and PINDIR_OUTPUT is 1, so 2 is the first value outside the enumeration.
    // The pin passed is a valid one, which leaves the direction as the only reason for the error.
    EXPECT_EQ(E_UNEXPECTED, filter->CompleteConnect(static_cast<PIN_DIRECTION>(2), input));
    // No reader kept by the input pin.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, filter->CompleteConnect(PINDIR_INPUT, input));
    EXPECT_EQ(0, filter->BuildCalls());
}

TEST_F(SplitterFilterTest, MalformedScriptFailsTheConnectionWithoutPins)
{
    // The two scripts fail differently: one does not start like a stream at all, the other is
    // valid except for its missing last byte. Both must reach the format once and then undo the
    // connection with the same E_FAIL.
    const std::vector<std::vector<BYTE>> scripts = {
        {'N', 'O', 'P', 'E'},
        [] {
            std::vector<BYTE> bytes = OneTrackStream().Serialize();
            bytes.pop_back();  // truncated
            return bytes;
        }(),
    };
    for (const std::vector<BYTE> &bytes : scripts) {
        CComPtr<CTestSplitter> filter = CTestSplitter::Create();
        CFakeReaderPin upstream(bytes, false);
        const CMediaType mt = StreamType();
        EXPECT_EQ(E_FAIL, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
        EXPECT_EQ(1, filter->BuildCalls());
        EXPECT_EQ(1, filter->GetPinCount());
        EXPECT_FALSE(filter->m_pInputPin->IsConnected());
        // No reference may remain after the failure, neither for the connection nor for the
        // reader. The upstream pin is destroyed before the filter, so a leftover one would be
        // released on a dead object.
        EXPECT_EQ(0, upstream.References());
    }
}

TEST_F(SplitterFilterTest, FailedBuildLeavesNoOutputsAndFreesWhatItMade)
{
    // Live counts pins across filters, so the tests take a baseline first and compare against it
    // instead of expecting an absolute number.
    const int live = CTestOutputPin::Live();
    TestSplitterOptions options;
    options.buildResult = E_OUTOFMEMORY;
    // The format reports its error after the pins exist, so the filter has to remove outputs that
    // were already registered. E_OUTOFMEMORY differs from the E_FAIL of a malformed script, which
    // shows that the format's own code reaches the caller.
    options.buildFailsAfterPins = true;
    CComPtr<CTestSplitter> filter = CTestSplitter::Create(options);
    CFakeReaderPin upstream(ThreeTrackStream().Serialize(), false);
    const CMediaType mt = StreamType();
    EXPECT_EQ(E_OUTOFMEMORY, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
    EXPECT_EQ(1, filter->GetPinCount());
    EXPECT_TRUE(filter->m_TrackPins.empty());
    // Nothing ever held them: they are freed, not kept.
    EXPECT_EQ(0u, filter->RetiredPinCount());
    EXPECT_EQ(live, CTestOutputPin::Live());
    EXPECT_FALSE(filter->m_pInputPin->IsConnected());
}

// ---- RegisterOutputPin ------------------------------------------------------------

std::unique_ptr<CTestOutputPin> NewPin(CTestSplitter *filter, TestTrackKind kind)
{
    TestTrack track;
    track.kind = kind;
    HRESULT hr = S_OK;
    auto pin = std::make_unique<CTestOutputPin>(std::vector<CMediaType>{TestTrackMediaType(track)}, L"Pin", filter,
                                                filter, &hr, 1);
    // The constructor can report failure only through hr. EXPECT is used because the ASSERT macros
    // return void and cannot be used in a function that returns a value.
    EXPECT_EQ(S_OK, hr);
    return pin;
}

// A refused pin must leave no trace: the pin count stays at 1 for the input, and no track entry is
// made for number 1.
TEST_F(SplitterFilterTest, RegisterOutputPinRefusesANullPin)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    EXPECT_EQ(E_INVALIDARG, filter->RegisterOutputPin(1, nullptr));
    EXPECT_EQ(1, filter->GetPinCount());
    EXPECT_TRUE(filter->m_TrackPins.empty());
}

// Registering track 4 twice keeps both pins but one route. The first stays in the pin list at
// index 0, the map entry is replaced by the second, and the total is 2 outputs plus the input, 3
// pins.
TEST_F(SplitterFilterTest, RegisterOutputPinRoutesATrackToItsNewestPin)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    auto first = NewPin(filter, TestTrackKind::Audio);
    auto second = NewPin(filter, TestTrackKind::Audio);
    // The raw pointers are taken before the moves, since a moved-from unique_ptr is null. They
    // stay usable because the filter owns the pins from then on.
    CTestOutputPin *firstPin = first.get();
    CTestOutputPin *secondPin = second.get();
    EXPECT_EQ(S_OK, filter->RegisterOutputPin(4, std::move(first)));
    EXPECT_EQ(S_OK, filter->RegisterOutputPin(4, std::move(second)));
    ASSERT_EQ(2u, filter->OutputPinCount());
    EXPECT_EQ(firstPin, filter->OutputPin(0));
    EXPECT_EQ(secondPin, filter->OutputPin(1));
    ASSERT_EQ(1u, filter->m_TrackPins.size());
    EXPECT_EQ(secondPin, filter->m_TrackPins.at(4));
    EXPECT_EQ(3, filter->GetPinCount());
    // Audio pins are not buffering pins.
    EXPECT_EQ(nullptr, filter->m_pBufferPin.load());
    EXPECT_EQ(0u, LogCapture::Instance().CountPrefix(L"TrueBuffer: Set m_pBufferPin"));
}

// Each video registration replaces the buffering pin and logs the new address, while the audio
// registration between them changes nothing. Three registrations therefore give two log lines, in
// registration order.
TEST_F(SplitterFilterTest, TheLastVideoPinBecomesTheBufferingPin)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    auto video1 = NewPin(filter, TestTrackKind::Video);
    auto audio = NewPin(filter, TestTrackKind::Audio);
    auto video2 = NewPin(filter, TestTrackKind::Video);
    CTestOutputPin *v1 = video1.get();
    CTestOutputPin *v2 = video2.get();
    ASSERT_EQ(S_OK, filter->RegisterOutputPin(1, std::move(video1)));
    EXPECT_EQ(v1, filter->m_pBufferPin.load());
    ASSERT_EQ(S_OK, filter->RegisterOutputPin(2, std::move(audio)));
    EXPECT_EQ(v1, filter->m_pBufferPin.load());
    ASSERT_EQ(S_OK, filter->RegisterOutputPin(3, std::move(video2)));
    EXPECT_EQ(v2, filter->m_pBufferPin.load());
    const std::vector<CapturedLine> lines = LogCapture::Instance().WithPrefix(L"TrueBuffer: Set m_pBufferPin = ");
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(L"TrueBuffer: Set m_pBufferPin = " + Hex(v1), lines[0].text);
    EXPECT_EQ(L"TrueBuffer: Set m_pBufferPin = " + Hex(v2), lines[1].text);
}

// ---- RemoveOutputs, retired pins and reconnection ---------------------------------

TEST_F(SplitterFilterTest, RemoveOutputsWhileStoppedFreesUnheldPinsAndClearsTheStores)
{
    const int live = CTestOutputPin::Live();
    Build(ThreeTrackStream());
    // Each store gets one entry first, so that the emptiness checked later is the work of
    // RemoveOutputs. The resource length of 2 covers the bytes of "ab" without the terminator.
    ASSERT_EQ(S_OK, splitter->SetPropertyText(L"TITL", L"x"));
    ASSERT_EQ(S_OK, splitter->AppendResource(L"r", L"d", L"m", reinterpret_cast<const BYTE *>("ab"), 2, 0));
    ASSERT_EQ(S_OK, splitter->AppendChapter(SECOND, L"c"));
    // Kept for its address alone. The pin is freed by RemoveOutputs, and Hex formats the pointer's
    // value without reading through it, so it can still be compared with the log afterwards.
    CTestOutputPin *video = splitter->OutputPin(1);
    LogCapture::Instance().Clear();

    // The graph has been built but not started, so the filter is stopped, which removal requires.
    // The input connection is left alone and a pin count of 1 remains.
    EXPECT_EQ(S_OK, splitter->RemoveOutputs());
    EXPECT_EQ(1, splitter->GetPinCount());
    EXPECT_EQ(splitter->m_pInputPin.get(), splitter->GetPin(0));
    EXPECT_TRUE(splitter->m_TrackPins.empty());
    // The sinks let go of them on disconnecting, and nothing else held them.
    EXPECT_EQ(0u, splitter->RetiredPinCount());
    EXPECT_EQ(live, CTestOutputPin::Live());
    EXPECT_EQ(nullptr, splitter->m_pBufferPin.load());
    EXPECT_TRUE(LogCapture::Instance().Contains(L"Buffer: Clear m_pBufferPin = " + Hex(video)));
    EXPECT_EQ(0, splitter->m_rtDuration.load());
    // Both ends of every output connection are gone.
    for (const CComPtr<IBaseFilter> &sink : graph.sinks) {
        CComPtr<IPin> in = FindPin(sink, PINDIR_INPUT);
        CComPtr<IPin> peer;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(&peer));
    }
    // The bags are empty.
    BSTR text = nullptr;
    EXPECT_EQ(E_FAIL, splitter->GetPropertyText(L"TITL", &text));
    EXPECT_EQ(0u, splitter->GetResourceCount());
    EXPECT_EQ(0u, splitter->GetChapterCount());
    // The input stays connected.
    EXPECT_TRUE(splitter->m_pInputPin->IsConnected());
}

TEST_F(SplitterFilterTest, RemoveOutputsWhilePausedIsRefusedButClearsTheBufferPinAndDuration)
{
    Build(ThreeTrackStream());
    CTestOutputPin *video = splitter->OutputPin(1);
    // Paused is already enough for the refusal; the graph does not have to be running.
    ASSERT_EQ(S_OK, graph.control->Pause());
    LogCapture::Instance().Clear();

    // The refusal is not free of effects: the buffering pin and the duration are reset even though
    // the call fails. The outputs, their routes and their connections stay, so a caller that gets
    // this error must not assume that nothing changed.
    EXPECT_EQ(VFW_E_NOT_STOPPED, splitter->RemoveOutputs());
    EXPECT_EQ(3u, splitter->OutputPinCount());
    EXPECT_EQ(3u, splitter->m_TrackPins.size());
    EXPECT_EQ(4, splitter->GetPinCount());
    EXPECT_EQ(nullptr, splitter->m_pBufferPin.load());
    EXPECT_EQ(0, splitter->m_rtDuration.load());
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Buffer: Clear m_pBufferPin = " + Hex(video)));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(splitter->OutputPin(i)->IsConnected());
}

TEST_F(SplitterFilterTest, DisconnectingFreesTheUnheldPinsAndTheNextSourceBuildsNewOnes)
{
    const int live = CTestOutputPin::Live();
    Build(ThreeTrackStream());
    // One counted reference to the video pin is held across the disconnection. It is the only
    // difference between that pin and the other two, and it decides which pin is retired and which
    // are freed.
    std::vector<CComPtr<IPin>> held;
    held.emplace_back(static_cast<IPin *>(splitter->OutputPin(1)));

    CComPtr<IPin> sourceOut = FindPin(graph.source, PINDIR_OUTPUT);
    ASSERT_EQ(S_OK, graph.graph->Disconnect(sourceOut));
    // RemoveOutputs is not called here; disconnecting the input pin is what takes the outputs down
    // and drops the reader.
    ASSERT_EQ(S_OK, graph.graph->Disconnect(splitter->m_pInputPin.get()));
    EXPECT_EQ(nullptr, splitter->m_pInputPin->AsyncReader());
    EXPECT_EQ(1, splitter->GetPinCount());
    // The one pin held here stays, retired; the two nothing holds are gone.
    EXPECT_EQ(1u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 1, CTestOutputPin::Live());
    PIN_INFO info = {};
    ASSERT_EQ(S_OK, held[0]->QueryPinInfo(&info));
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    EXPECT_EQ(static_cast<IBaseFilter *>(splitter), info.pFilter);
    // QueryPinInfo returns the filter with a reference added, so it has to be released here or the
    // filter would outlive the graph. The retired pin still names its filter although GetPin no
    // longer lists it.
    info.pFilter->Release();

    // A new source with one track: one new pin; the held one stays until released.
    CComPtr<IBaseFilter> source = CreateMemorySource(OneTrackStream().Serialize());
    ASSERT_EQ(S_OK, graph.graph->AddFilter(source, L"Second source"));
    // The retired pin plus the new source's single pin make live + 2. Retired pins are not part of
    // GetPinCount, so the filter reports one output and the input, 2 in all.
    ASSERT_EQ(S_OK, ConnectFilters(graph.graph, source, graph.Filter()));
    EXPECT_EQ(1u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 2, CTestOutputPin::Live());
    // Dropping the last outside reference is enough: the retired count falls to 0 and live + 2
    // becomes live + 1 without another RemoveOutputs or disconnection.
    held.clear();
    EXPECT_EQ(0u, splitter->RetiredPinCount());
    EXPECT_EQ(live + 1, CTestOutputPin::Live());
    EXPECT_EQ(2, splitter->GetPinCount());
    EXPECT_EQ(2, splitter->BuildCalls());
    EXPECT_EQ(2 * SECOND, splitter->m_rtDuration.load());
}

// ---- the kept readers --------------------------------------------------------------

TEST_F(SplitterFilterTest, KeepsTheReadersSyncReaderFaceUntilTheOutputsGo)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    // The second argument makes this reader answer for ISyncReader as well, which adds a third
    // reference to the two a plain reader gets.
    CFakeReaderPin upstream(OneTrackStream().Serialize(), true);
    const CMediaType mt = StreamType();
    ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
    EXPECT_EQ(static_cast<ISyncReader *>(&upstream), filter->m_pSyncReader.Get());
    EXPECT_EQ(static_cast<IAsyncReader *>(&upstream), filter->m_pInputPin->AsyncReader());
    // The connection, the kept IAsyncReader and the ISyncReader face.
    EXPECT_EQ(3, upstream.References());

    // RemoveOutputs gives up the ISyncReader face alone, taking the count from 3 to 2. The input
    // remains connected with its IAsyncReader, and Disconnect releases those last two references.
    EXPECT_EQ(S_OK, filter->RemoveOutputs());
    EXPECT_FALSE(filter->m_pSyncReader);
    EXPECT_EQ(2, upstream.References());
    EXPECT_EQ(S_OK, filter->m_pInputPin->Disconnect());
    EXPECT_EQ(0, upstream.References());
}

// The ISyncReader face is optional: without it the connection still succeeds, with the pointer
// left empty and 2 references held, one for the connection and one for the reader.
TEST_F(SplitterFilterTest, ReaderWithoutSyncReaderLeavesNone)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    CFakeReaderPin upstream(OneTrackStream().Serialize(), false);
    const CMediaType mt = StreamType();
    ASSERT_EQ(S_OK, filter->m_pInputPin->ReceiveConnection(&upstream, &mt));
    EXPECT_FALSE(filter->m_pSyncReader);
    EXPECT_EQ(2, upstream.References());
    EXPECT_EQ(S_OK, filter->m_pInputPin->Disconnect());
    EXPECT_EQ(0, upstream.References());
}

// The name comes from the reader's file handle if it has one, and otherwise from the filter's own
// m_strFileName, which is empty at first. A null reader takes the same fallback instead of
// failing.
TEST_F(SplitterFilterTest, PartFileNameComesFromTheReadersFileHandle)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    // The scripts are empty because nothing is connected or parsed here; the readers are only
    // asked for their name.
    CFakeReaderPin named({}, false, L"C:\\media\\part2.ts");
    CFakeReaderPin plain({}, false);
    EXPECT_STREQ(L"C:\\media\\part2.ts", filter->GetPartFileName(&named));
    EXPECT_STREQ(L"", filter->GetPartFileName(&plain));
    filter->m_strFileName = L"D:\\movie.ogg";
    EXPECT_STREQ(L"D:\\movie.ogg", filter->GetPartFileName(&plain));
    EXPECT_STREQ(L"D:\\movie.ogg", filter->GetPartFileName(nullptr));
    // Asking for the name must not leave a reference behind, as the returned text is all the
    // caller gets.
    EXPECT_EQ(0, named.References());
}

// The lists start with 1 and 2 entries, so clearing or appending to either would show in its size.
// A false result means the caller's lists are still as they were passed in.
TEST_F(SplitterFilterTest, FileSourceHooksDefaultToFalseAndLeaveTheListsAlone)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    std::list<FilePart> parts(1);
    std::list<FileChapterMark> marks(2);
    EXPECT_FALSE(filter->GetFileParts(L"a.ogg", parts));
    EXPECT_FALSE(filter->GetFileChapters(L"a.ogg", parts, marks));
    EXPECT_EQ(1u, parts.size());
    EXPECT_EQ(2u, marks.size());
}

// ---- destruction ------------------------------------------------------------------

TEST_F(SplitterFilterTest, ReleasingAFilterWithARunningWorkerEndsTheWorker)
{
    CComPtr<CTestSplitter> filter = CTestSplitter::Create();
    ASSERT_EQ(S_OK, filter->Pause());
    ASSERT_TRUE(filter->ThreadExists());
    // Waiting for the first start makes sure the worker has really begun its work. Without it the
    // release could come before the thread got that far, and the test would not cover ending an
    // active worker.
    ASSERT_TRUE(WaitUntil([&] { return filter->StartCalls() == 1; }));
    // Detach gives up the smart pointer's ownership without releasing, so the Release on the
    // helper thread is the last one. Otherwise the filter would be released a second time at the
    // end of the test.
    CTestSplitter *raw = filter.Detach();
    EXPECT_TRUE(ReturnsInTime([raw] { raw->Release(); }));
}

TEST_F(SplitterFilterTest, ReleasingARunningGraphStopsAndFreesEverything)
{
    const int live = CTestOutputPin::Live();
    Build(ThreeTrackStream());
    ASSERT_EQ(S_OK, graph.control->Run());
    // End of stream at the first sink shows that data went through the graph before it is torn
    // down; the graph is still in the running state at this point.
    ASSERT_EQ(S_OK, graph.recorders[0]->WaitForEndOfStream(HANG_GUARD_MS));
    // Cleared before the graph goes, so that the fixture does not refer to the filter after the
    // graph has released it.
    splitter = nullptr;
    // Assigning an empty SplitterGraph drops the old graph's references on the helper thread. Stop
    // is never called, so the release itself has to end the streaming, and a deadlock there
    // becomes a failed check.
    EXPECT_TRUE(ReturnsInTime([this] { graph = SplitterGraph(); }));
    EXPECT_EQ(live, CTestOutputPin::Live());
}

}  // namespace
