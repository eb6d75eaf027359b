// The framework's file-source mode over the test format: Load and GetCurFile
// with their failures, the custom duration, the part-list and chapter hooks,
// the reader's lifetime under the filter, and a run through a graph without a
// source filter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/log_capture.h"
#include "tests/fixtures/ref_count.h"
#include "tests/fixtures/test_splitter.h"
#include "tests/metadata/alloc_failure.h"
#include "tests/source/file_source_filters.h"
#include "tests/source/file_source_graph.h"
#include "tests/source/source_files.h"

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

// One audio track of 12 sequenced packets of 100 ms.
TestStream Script() { return SequencedStream({TestTrack{}}, 12, kSecond / 10, 64); }

// What GetCurFile hands out, freed again; "<failed>" when it fails.
std::wstring CurFile(IFileSourceFilter *filter)
{
    LPOLESTR name = nullptr;
    if (FAILED(filter->GetCurFile(&name, nullptr)) || !name)
        return L"<failed>";
    std::wstring copy(name);
    CoTaskMemFree(name);
    return copy;
}

// The bytes of every packet of the script, in order.
std::vector<BYTE> PacketBytes(const TestStream &stream)
{
    std::vector<BYTE> bytes;
    for (const TestPacket &packet : stream.packets)
        bytes.insert(bytes.end(), packet.data.begin(), packet.data.end());
    return bytes;
}

std::vector<BYTE> SampleBytes(const std::vector<TlSinkEvent> &samples)
{
    std::vector<BYTE> bytes;
    for (const TlSinkEvent &sample : samples)
        bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
    return bytes;
}

class FileSourceModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        filter = CFileSourceTestSplitter::Create();
        ASSERT_EQ(S_OK, filter->removeInputResult);
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IFileSourceFilter, source.ppv()));
        script = Script().Serialize();
    }

    ScratchFiles files;
    CComPtr<CFileSourceTestSplitter> filter;
    CComPtr<IFileSourceFilter> source;
    std::vector<BYTE> script;
};

TEST_F(FileSourceModeTest, OnlyAFilterWithoutInputPinIsAFileSource)
{
    EXPECT_EQ(0, filter->GetPinCount());
    EXPECT_EQ(nullptr, filter->GetPin(0));
    EXPECT_EQ(static_cast<IFileSourceFilter *>(filter.Get()), source.Get());

    CComPtr<CTestSplitter> splitter = CTestSplitter::Create();
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, splitter->QueryInterface(IID_IFileSourceFilter, &out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(FileSourceModeTest, ConnectedInputPinIsNotRemoved)
{
    SplitterGraph graph;
    ASSERT_EQ(S_OK, BuildSplitterGraph(script, {}, {}, &graph));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph.splitter->RemoveInputPin());
    EXPECT_TRUE(graph.splitter->m_pInputPin);
}

TEST_F(FileSourceModeTest, NullPointersAreRefused)
{
    EXPECT_EQ(E_POINTER, source->Load(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, source->GetCurFile(nullptr, nullptr));
    EXPECT_TRUE(filter->hooks.partQueries.empty());
}

TEST_F(FileSourceModeTest, MissingFileFailsAndIsForgotten)
{
    const LONG objects = CBaseObject::ObjectsActive();
    const std::wstring path = files.Path("missing.tspl");
    EXPECT_EQ(E_FAIL, source->Load(path.c_str(), nullptr));
    EXPECT_EQ(L"", CurFile(source));
    EXPECT_EQ(0, filter->GetPinCount());
    EXPECT_FALSE(filter->m_pSyncReader);
    EXPECT_EQ(nullptr, filter->OutputsReader());
    EXPECT_EQ(0, filter->BuildCalls());
    // The reader made for the attempt is gone again.
    EXPECT_EQ(objects, CBaseObject::ObjectsActive());
}

TEST_F(FileSourceModeTest, LoadBuildsTheOutputsFromTheFileAndKeepsThePathAsGiven)
{
    // Nothing in a path is interpreted: not its dots, spaces or percent signs.
    const std::string name = "./ a %s %d \xc3\xa9t\xc3\xa9.tspl";
    const std::wstring path = files.Write(name, script);
    ASSERT_NE(std::wstring::npos, path.find(L"/./"));
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0xab, sizeof mt);
    AM_MEDIA_TYPE untouched = mt;

    ASSERT_EQ(S_OK, source->Load(path.c_str(), &mt));
    EXPECT_EQ(0, std::memcmp(&mt, &untouched, sizeof mt));
    EXPECT_EQ(path, CurFile(source));
    LPOLESTR name2 = nullptr;
    ASSERT_EQ(S_OK, source->GetCurFile(&name2, &mt));
    EXPECT_EQ(0, std::memcmp(&mt, &untouched, sizeof mt));
    CoTaskMemFree(name2);

    EXPECT_EQ(1, filter->GetPinCount());
    EXPECT_EQ(1u, filter->OutputPinCount());
    EXPECT_EQ(Script().duration, filter->m_rtDuration.load());
    // The default hooks: one file, no chapters.
    EXPECT_EQ(std::vector<std::wstring>{path}, filter->hooks.partQueries);
    EXPECT_EQ(std::vector<std::wstring>{path}, filter->hooks.chapterQueries);
    EXPECT_EQ(std::vector<size_t>{0}, filter->hooks.chapterQueryParts);
    EXPECT_EQ(0u, filter->GetChapterCount());

    // The outputs read from the reader the filter keeps.
    ASSERT_TRUE(filter->m_pSyncReader);
    CComPtr<IAsyncReader> reader;
    ASSERT_EQ(S_OK, filter->m_pSyncReader->QueryInterface(IID_IAsyncReader, reader.ppv()));
    EXPECT_EQ(reader.Get(), filter->OutputsReader());
    EXPECT_EQ(path, filter->GetPartFileName(reader));
}

TEST_F(FileSourceModeTest, CurFileOutOfTaskMemoryIsReported)
{
    const std::wstring path = files.Write("a.tspl", script);
    ASSERT_EQ(S_OK, source->Load(path.c_str(), nullptr));
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    {
        CAllocFailure failure(0);
        EXPECT_EQ(E_OUTOFMEMORY, source->GetCurFile(&name, nullptr));
        EXPECT_EQ(1, failure.Refused());
    }
    EXPECT_EQ(path, CurFile(source));
}

TEST_F(FileSourceModeTest, CustomDurationReplacesTheStreamsOwn)
{
    LogCapture::Instance().Clear();
    filter->m_nCustomDuration.store(5000);
    ASSERT_EQ(S_OK, source->Load(files.Write("a.tspl", script).c_str(), nullptr));
    EXPECT_EQ(50000000, filter->m_rtDuration.load());
    EXPECT_EQ(50000000, filter->m_rtStop.load());
    EXPECT_EQ(50000000, filter->m_rtSeekStop.load());
    ASSERT_TRUE(LogCapture::Instance().IsInstalled());
    EXPECT_EQ(1u, LogCapture::Instance().Count(L"Custom duration = 5000"));
}

TEST_F(FileSourceModeTest, MarkedChaptersAreNamedInMarkOrderAndSorted)
{
    filter->hooks.giveMarks = true;
    filter->hooks.marks = {FileChapterMark{1, 30 * kSecond}, FileChapterMark{2, 10 * kSecond},
                           FileChapterMark{1, 20 * kSecond}};
    ASSERT_EQ(S_OK, source->Load(files.Write("a.tspl", script).c_str(), nullptr));

    ASSERT_EQ(2u, filter->GetChapterCount());
    struct Expected {
        REFERENCE_TIME time;
        const wchar_t *name;
    } const expected[] = {{20 * kSecond, L"Chapter 2"}, {30 * kSecond, L"Chapter 1"}};
    for (DWORD i = 0; i < 2; ++i) {
        REFERENCE_TIME time = -1;
        BSTR name = nullptr;
        ASSERT_EQ(S_OK, filter->GetChapter(i, &time, &name));
        EXPECT_EQ(expected[i].time, time);
        EXPECT_EQ(std::wstring(expected[i].name), std::wstring(name));
        SysFreeString(name);
    }
}

// A chapter hook runs after the outputs are built from the reader. When it
// fails, Load fails and destroys the reader: the outputs must then have no
// reader to read through, or the next run would read freed memory.
TEST_F(FileSourceModeTest, AChapterHookOutOfMemoryFailsTheLoadAndLeavesNoReader)
{
    filter->hooks.marksRunOutOfMemory = true;
    EXPECT_EQ(E_OUTOFMEMORY, source->Load(files.Write("a.tspl", script).c_str(), nullptr));
    EXPECT_EQ(L"", CurFile(source));
    EXPECT_EQ(nullptr, filter->OutputsReader());
    EXPECT_FALSE(filter->m_pSyncReader);
}

TEST_F(FileSourceModeTest, PartListHookOpensTheParts)
{
    const TwoParts cut = WriteTwoParts(files, "cut.tspl", script, 37);
    filter->hooks.giveParts = true;
    filter->hooks.parts = {FilePart{cut.first, 0, kSecond}, FilePart{cut.second, kSecond, 2 * kSecond}};
    const std::wstring path = files.Path("the name the host gave.tspl");

    ASSERT_EQ(S_OK, source->Load(path.c_str(), nullptr));
    EXPECT_EQ(path, CurFile(source));
    EXPECT_EQ(std::vector<size_t>{2}, filter->hooks.chapterQueryParts);
    EXPECT_EQ(1u, filter->OutputPinCount());
    LONGLONG total = 0;
    ASSERT_EQ(S_OK, filter->OutputsReader()->Length(&total, nullptr));
    EXPECT_EQ(static_cast<LONGLONG>(script.size()), total);
    // The part read last: the script's end lies in the second part.
    EXPECT_EQ(cut.second, filter->GetPartFileName(filter->OutputsReader()));

    FileSourceGraph graph;
    ASSERT_EQ(S_OK, graph.Build(static_cast<IBaseFilter *>(filter.Get())));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    EXPECT_EQ(PacketBytes(Script()), SampleBytes(graph.Samples()));
}

TEST_F(FileSourceModeTest, MissingPartFailsTheLoad)
{
    filter->hooks.giveParts = true;
    filter->hooks.parts = {FilePart{files.Write("one.tspl", script), 0, kSecond},
                           FilePart{files.Path("two.tspl"), kSecond, 2 * kSecond}};
    EXPECT_EQ(E_FAIL, source->Load(files.Path("whole.tspl").c_str(), nullptr));
    EXPECT_EQ(L"", CurFile(source));
    EXPECT_EQ(0, filter->GetPinCount());
}

TEST_F(FileSourceModeTest, RefusedScriptFailsTheLoad)
{
    CComPtr<CFileSourceTestSplitter> refusing = CFileSourceTestSplitter::Create({.buildResult = E_FAIL});
    CComPtr<IFileSourceFilter> refusingSource;
    ASSERT_EQ(S_OK, refusing->QueryInterface(IID_IFileSourceFilter, refusingSource.ppv()));
    EXPECT_EQ(E_FAIL, refusingSource->Load(files.Write("a.tspl", script).c_str(), nullptr));
    EXPECT_EQ(L"", CurFile(refusingSource));
    EXPECT_FALSE(refusing->m_pSyncReader);
    EXPECT_EQ(nullptr, refusing->OutputsReader());
}

TEST_F(FileSourceModeTest, LoadWhilePausedIsRefusedAndForgetsThePath)
{
    const std::wstring first = files.Write("first.tspl", script);
    ASSERT_EQ(S_OK, source->Load(first.c_str(), nullptr));
    FileSourceGraph graph;
    ASSERT_EQ(S_OK, graph.Build(static_cast<IBaseFilter *>(filter.Get())));
    ISyncReader *kept = filter->m_pSyncReader.Get();
    ASSERT_EQ(S_OK, graph.control->Pause());

    EXPECT_EQ(VFW_E_NOT_STOPPED, source->Load(files.Write("second.tspl", script).c_str(), nullptr));
    EXPECT_EQ(L"", CurFile(source));
    // The outputs built from the first file stay, with their reader.
    EXPECT_EQ(1u, filter->OutputPinCount());
    EXPECT_EQ(kept, filter->m_pSyncReader.Get());
    ASSERT_EQ(S_OK, graph.control->Stop());
}

// The filter's ISyncReader reference is the reader's only one: the reader
// lives from Load to RemoveOutputs.
TEST_F(FileSourceModeTest, ReaderLivesUntilTheOutputsAreRemoved)
{
    const LONG objects = CBaseObject::ObjectsActive();
    ASSERT_EQ(S_OK, source->Load(files.Write("a.tspl", script).c_str(), nullptr));
    CComPtr<ISyncReader> reader = filter->m_pSyncReader;
    ASSERT_TRUE(reader);
    EXPECT_EQ(2u, RefCount(reader));

    // A second Load replaces the outputs and the reader.
    ASSERT_EQ(S_OK, source->Load(files.Write("b.tspl", script).c_str(), nullptr));
    EXPECT_EQ(1u, RefCount(reader));
    EXPECT_NE(reader.Get(), filter->m_pSyncReader.Get());
    CComPtr<ISyncReader> second = filter->m_pSyncReader;
    EXPECT_EQ(2u, RefCount(second));
    reader.Release();

    ASSERT_EQ(S_OK, filter->RemoveOutputs());
    EXPECT_FALSE(filter->m_pSyncReader);
    EXPECT_EQ(nullptr, filter->OutputsReader());
    EXPECT_EQ(1u, RefCount(second));
    second.Release();
    // Only the filter's own objects remain: its old pin, held by nothing, is gone.
    EXPECT_EQ(objects, CBaseObject::ObjectsActive());
}

TEST_F(FileSourceModeTest, ReaderGoesWithTheFilter)
{
    const LONG objects = CBaseObject::ObjectsActive();
    ASSERT_EQ(S_OK, source->Load(files.Write("a.tspl", script).c_str(), nullptr));
    EXPECT_LT(objects, CBaseObject::ObjectsActive());
    source.Release();
    filter.Release();
    // The filter, its pins and its reader: all gone.
    EXPECT_GT(objects, CBaseObject::ObjectsActive());
}

TEST_F(FileSourceModeTest, PlaysTheFileThroughAGraphWithoutSource)
{
    ASSERT_EQ(S_OK, source->Load(files.Write("\xe6\xbc\xa2\xe5\xad\x97.tspl", script).c_str(), nullptr));
    FileSourceGraph graph;
    ASSERT_EQ(S_OK, graph.Build(static_cast<IBaseFilter *>(filter.Get())));
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    const std::vector<TlSinkEvent> samples = graph.Samples();
    EXPECT_EQ(PacketBytes(Script()), SampleBytes(samples));
    ASSERT_EQ(Script().packets.size(), samples.size());
    // And again after a stop: the worker reads the same reader afresh.
    graph.recorder->ClearLog();
    ASSERT_EQ(S_OK, graph.PlayToEnd());
    EXPECT_EQ(PacketBytes(Script()), SampleBytes(graph.Samples()));
}

}  // namespace
