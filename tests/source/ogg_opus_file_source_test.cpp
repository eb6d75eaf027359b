// Ogg Opus through the file-source mode: a filter on CTessaline that removed
// its input pin opens the file itself and plays exactly what CTessaline plays
// behind the platform's file source, also from a file cut in two parts.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "opus/dither.h"
#include "opus/tessaline.h"
#include "platform/base/com_ptr.h"
#include "tests/fixtures/opus_corpus.h"
#include "tests/source/file_source_filters.h"
#include "tests/source/file_source_graph.h"
#include "tests/source/source_files.h"

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;
// The process-wide dither generator starts every run from here.
constexpr uint32_t kGeneratorStart = 0x2545f491u;

// CTessaline as the module creates it.
CComPtr<IBaseFilter> NewTessalineFilter()
{
    HRESULT hr = E_UNEXPECTED;
    CUnknown *unknown = CTessaline::CreateInstance(nullptr, &hr);
    CComPtr<IBaseFilter> filter;
    if (unknown && SUCCEEDED(hr) && FAILED(unknown->NonDelegatingQueryInterface(IID_IBaseFilter, filter.ppv())))
        delete unknown;
    return filter;
}

// The samples' bytes and times must agree one by one.
void ExpectSameSamples(const std::vector<TlSinkEvent> &expected, const std::vector<TlSinkEvent> &actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].bytes, actual[i].bytes);
        EXPECT_EQ(expected[i].start, actual[i].start);
        EXPECT_EQ(expected[i].stop, actual[i].stop);
    }
}

struct FileCase {
    const char *what;
    OpusCorpusRecipe recipe;
};
void PrintTo(const FileCase &c, std::ostream *out) { *out << c.what; }

class OggOpusFileSourceTest : public ::testing::TestWithParam<FileCase> {
protected:
    void SetUp() override
    {
        path = OpusCorpusFile(GetParam().recipe);
        bytes = ReadFileBytes(path);
        // CTessaline behind the platform's file source: what the file must give.
        CComPtr<IBaseFilter> tessaline = NewTessalineFilter();
        ASSERT_TRUE(tessaline);
        SetDitherGeneratorState(kGeneratorStart);
        ASSERT_EQ(S_OK, PlayThroughFileSource(path, tessaline, &expected));
        ASSERT_FALSE(expected.empty());
    }

    // Loads the path into a new file-source filter and plays it to the end.
    std::vector<TlSinkEvent> PlayLoaded(const std::wstring &loadPath, const std::list<FilePart> *parts = nullptr)
    {
        CComPtr<COggOpusFileSource> filter = COggOpusFileSource::Create();
        EXPECT_EQ(S_OK, filter->createResult);
        EXPECT_EQ(S_OK, filter->removeInputResult);
        if (parts) {
            filter->hooks.giveParts = true;
            filter->hooks.parts = *parts;
        }
        CComPtr<IFileSourceFilter> source;
        EXPECT_EQ(S_OK, filter->QueryInterface(IID_IFileSourceFilter, source.ppv()));
        if (!source)
            return {};
        EXPECT_EQ(S_OK, source->Load(loadPath.c_str(), nullptr));
        FileSourceGraph graph;
        EXPECT_EQ(S_OK, graph.Build(filter->Filter()));
        SetDitherGeneratorState(kGeneratorStart);
        EXPECT_EQ(S_OK, graph.PlayToEnd());
        return graph.Samples();
    }

    ScratchFiles files;
    std::string path;
    std::vector<BYTE> bytes;
    std::vector<TlSinkEvent> expected;
};

TEST_P(OggOpusFileSourceTest, LoadedFilePlaysAsThroughTheFileSource)
{
    ExpectSameSamples(expected, PlayLoaded(files.Write("\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2.opus", bytes)));
}

TEST_P(OggOpusFileSourceTest, FileCutInTwoPartsPlaysTheSame)
{
    // Not at a page boundary: pages and packets straddle the cut.
    const size_t cut = bytes.size() / 2 + 13;
    const TwoParts two = WriteTwoParts(files, "t\xc3\xaate.opus", bytes, cut);
    const std::list<FilePart> parts{FilePart{two.first, 0, kSecond}, FilePart{two.second, kSecond, 2 * kSecond}};
    ExpectSameSamples(expected, PlayLoaded(files.Path("t\xc3\xaate.opus"), &parts));
}

OpusCorpusRecipe Mono10ms()
{
    OpusCorpusRecipe recipe;
    recipe.channels = 1;
    recipe.seconds = 1.5;
    recipe.frameSizeMs = 10.0;
    return recipe;
}

INSTANTIATE_TEST_SUITE_P(Corpus, OggOpusFileSourceTest,
                         ::testing::Values(FileCase{"Stereo", OpusCorpusRecipe{}}, FileCase{"Mono10ms", Mono10ms()}),
                         [](const ::testing::TestParamInfo<FileCase> &info) { return std::string(info.param.what); });

TEST(OggOpusFileSourceFaces, OnlyTheFilterWithoutInputPinIsAFileSource)
{
    CComPtr<IBaseFilter> tessaline = NewTessalineFilter();
    ASSERT_TRUE(tessaline);
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, tessaline->QueryInterface(IID_IFileSourceFilter, &out));
    EXPECT_EQ(nullptr, out);

    CComPtr<COggOpusFileSource> fileSource = COggOpusFileSource::Create();
    CComPtr<IFileSourceFilter> source;
    EXPECT_EQ(S_OK, fileSource->QueryInterface(IID_IFileSourceFilter, source.ppv()));
    EXPECT_EQ(0, fileSource->GetPinCount());
}

}  // namespace
