// The hosting guide's tables of the filter's answers, read from
// docs/hosting.md and asked of the filter itself: the host parameters
// (a new filter's GetParam, SetParam(id, 3), then GetParam again; and the
// calls that differ from their row's rule) and the output pin's media type.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tessaline/tessaline.h"
#include "tests/docs/guide_tables.h"
#include "tests/opus/tessaline_harness.h"

namespace {

// Marks a LONG that GetParam did not write.
constexpr LONG kUntouched = 0x5a5a5a5a;
// True where a pointer is wider than a LONG; ForThisBuild uses it to choose which half of a
// two-width cell applies.
constexpr bool k64BitModule = sizeof(void *) > sizeof(LONG);

// What a GetParam cell says: the return value and the LONGs written.
struct ParamRead {
    LONG result = 0;
    // In the order GetParam stores them; empty when it wrote nothing.
    std::vector<LONG> written;
};

// "1, writes 0", "1, writes 0 and 0", "0, writes nothing"; or, for the
// "then" column, "3", "0 and 0", "nothing". "X (64-bit), Y (32-bit)" cells
// give the value of this build's width.
std::string ForThisBuild(const std::string &cell)
{
    const std::string wide = " (64-bit), ", narrow = " (32-bit)";
    // The cell is split only if it holds the 64-bit marker and also ends with the 32-bit one;
    // otherwise it comes back whole. For "2 (64-bit), 1 (32-bit)" split is 1, so a 64-bit build
    // gets "2" and a 32-bit build the one character left between the markers, "1".
    const size_t split = cell.find(wide);
    if (split == std::string::npos || cell.size() < narrow.size() ||
        cell.compare(cell.size() - narrow.size(), narrow.size(), narrow) != 0)
        return cell;
    return k64BitModule ? cell.substr(0, split)
                        : cell.substr(split + wide.size(), cell.size() - narrow.size() - split - wide.size());
}

std::vector<LONG> Written(const std::string &text)
{
    std::vector<LONG> written;
    if (text != "nothing")
        for (long v : NumbersIn(text))
            written.push_back(LONG(v));
    return written;
}

ParamRead GetCell(const std::string &cell)
{
    const std::string text = ForThisBuild(cell), writes = ", writes ";
    ParamRead read;
    // The length test needs at least one character after ", writes ", so the later substr has
    // something to read. "1, writes 0 and 0" passes and becomes result 1 with the LONGs 0 and 0.
    const bool form = text.size() > 1 + writes.size() && (text[0] == '0' || text[0] == '1') &&
                      text.compare(1, writes.size(), writes) == 0;
    // A malformed cell fails the test here but still yields a default ParamRead, since a gtest
    // ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(form) << "GetParam cell: " << cell;
    if (form) {
        read.result = text[0] - '0';
        read.written = Written(text.substr(1 + writes.size()));
    }
    return read;
}

// The ids of a row: "101", or "120 to 127, 130".
std::vector<DWORD> Ids(const std::string &cell)
{
    std::vector<DWORD> ids;
    const std::vector<long> numbers = NumbersIn(cell);
    size_t next = 0;
    // Only the first two numbers can form a range, so a range has to come first in its cell. "120
    // to 127, 130" gives the eight ids 120 to 127, then 130.
    if (cell.find(" to ") != std::string::npos && numbers.size() >= 2) {
        for (long id = numbers[0]; id <= numbers[1]; ++id)
            ids.push_back(DWORD(id));
        // Steps over both ends of the range, which the loop above has already added.
        next = 2;
    }
    for (; next < numbers.size(); ++next)
        ids.push_back(DWORD(numbers[next]));
    return ids;
}

// The caller declares the holder before the returned pointer, so the pointer is destroyed first
// and releases its interface while the holder still exists.
CComPtr<ICorvaneParam> NewParam(TessalineInstance *holder)
{
    *holder = NewTessaline();
    CComPtr<ICorvaneParam> param;
    EXPECT_EQ(holder->filter->QueryInterface(IID_ICorvaneParam, param.ppv()), S_OK);
    return param;
}

// GetParam into three marked LONGs: its result and the LONGs it wrote.
ParamRead Get(ICorvaneParam *param, DWORD id)
{
    // Two LONGs are the most an answer may write; the third is a guard that shows a write beyond
    // them.
    LONG values[3] = {kUntouched, kUntouched, kUntouched};
    ParamRead read;
    read.result = param->GetParam(id, values);
    EXPECT_EQ(values[2], kUntouched) << "GetParam(" << id << ") wrote more than two LONGs";
    // Counting stops at the first LONG that still has the mark, so the result is the unbroken run
    // written from the start.
    for (int i = 0; i < 2 && values[i] != kUntouched; ++i)
        read.written.push_back(values[i]);
    return read;
}

void ExpectRead(const ParamRead &actual, const ParamRead &expected, const std::string &what)
{
    EXPECT_EQ(actual.result, expected.result) << what << ": the return value";
    EXPECT_EQ(actual.written, expected.written) << what << ": the LONGs written";
}

TEST(HostingGuide, ParameterTablesAreTheFiltersAnswers)
{
    const auto rows = GuideTable({"id", "constant", "unit", "new filter: GetParam", "SetParam(id, 3)"});
    ASSERT_FALSE(rows.empty()) << "the guide's parameter table";
    std::vector<DWORD> covered;
    for (const GuideRow &row : rows) {
        ASSERT_GE(row.size(), 6u);
        // Cells are read up to row[5], one more than the five headings looked up, hence the length
        // check before any indexing.
        const ParamRead fresh = GetCell(row[3]);
        const LONG setResult = LONG(std::stol(ForThisBuild(row[4])));
        // The 1 is only a filler: the comparison below takes just the LONGs from here and the
        // return value from fresh.
        const ParamRead after{1, Written(ForThisBuild(row[5]))};
        for (DWORD id : Ids(row[0])) {
            covered.push_back(id);
            SCOPED_TRACE("parameter " + std::to_string(id));
            // Each id gets its own filter, so a value set for one parameter cannot show up in the
            // answer for another.
            TessalineInstance holder;
            CComPtr<ICorvaneParam> param = NewParam(&holder);
            ExpectRead(Get(param, id), fresh, "a new filter's GetParam");
            EXPECT_EQ(param->SetParam(id, 3), setResult) << "SetParam(id, 3)";
            // SetParam may change the LONGs but not GetParam's return value, which must equal the
            // one from before the call.
            ExpectRead(Get(param, id), ParamRead{fresh.result, after.written}, "GetParam after SetParam(id, 3)");
        }
    }
    // Every id from 101 to 131 has its row.
    std::sort(covered.begin(), covered.end());
    // Comparing the whole sorted list catches a missing id, an id outside the range and an id
    // listed in two rows.
    std::vector<DWORD> all;
    for (DWORD id = 101; id <= 131; ++id)
        all.push_back(id);
    EXPECT_EQ(covered, all);

    const auto odd = GuideTable({"call", "returns", "then GetParam"});
    ASSERT_FALSE(odd.empty()) << "the guide's table of the odd answers";
    for (const GuideRow &row : odd) {
        const std::vector<long> args = NumbersIn(row[0]);
        // rfind from position 0 is a starts-with test. Both arguments must be present before
        // args[0] and args[1] are indexed.
        ASSERT_TRUE(row[0].rfind("SetParam(", 0) == 0 && args.size() == 2) << row[0];
        const DWORD id = DWORD(args[0]);
        SCOPED_TRACE(row[0]);
        TessalineInstance holder;
        CComPtr<ICorvaneParam> param = NewParam(&holder);
        // Read before SetParam, because this table has no column for GetParam's return value; the
        // later read must return the same.
        const LONG readResult = Get(param, id).result;
        EXPECT_EQ(param->SetParam(id, LONG(args[1])), LONG(std::stol(row[1])));
        ExpectRead(Get(param, id), ParamRead{readResult, Written(row[2])}, "GetParam after it");
    }
}

// "C × 96000" for C channels, or a plain number.
long FieldValue(const std::string &cell, long channels)
{
    // The prefix is cut off by its length in bytes, so the multi-byte sign does no harm. With 2
    // channels "C × 96000" gives 192000, with 6 it gives 576000.
    const std::string product = "C × ";
    if (cell == "C")
        return channels;
    if (cell.rfind(product, 0) == 0)
        return channels * std::stol(cell.substr(product.size()));
    if (cell == "TRUE")
        return 1;
    if (cell == "FALSE")
        return 0;
    // Any other text that does not start with a number makes stol throw, which gtest reports as a
    // failure.
    return std::stol(cell);
}

TEST(HostingGuide, OutputTypeIsTheGuidesTable)
{
    const auto rows = GuideTable({"field", "value"});
    ASSERT_FALSE(rows.empty()) << "the guide's output type table";
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        // 1 and 2 channels are mapping family 0; 5.1 needs a family 1 header.
        const OggBytes stream =
            channels <= 2 ? BuildOpusStream(Head(uint8_t(channels)), Stereo())
                          : BuildOpusStream(CorpusAudio(channels, 1.0).head, CorpusAudio(channels, 1.0).packets);
        const Opened opened = OpenBytes(stream);
        ASSERT_EQ(opened.hr, S_OK);
        CMediaType type;
        ASSERT_TRUE(OutputType(opened.tessaline.object, &type));
        // Fatal, because the cast below reads a WAVEFORMATEX from the format block. Equality also
        // rules out a longer, extended format, even for 6 channels.
        ASSERT_EQ(type.cbFormat, sizeof(WAVEFORMATEX));
        const WAVEFORMATEX *format = reinterpret_cast<const WAVEFORMATEX *>(type.pbFormat);
        // Everything is widened to long so that one loop can compare fields of different types
        // with FieldValue.
        const struct {
            const char *field;
            long value;
        } numeric[] = {
            {"bFixedSizeSamples", long(type.bFixedSizeSamples)},
            {"bTemporalCompression", long(type.bTemporalCompression)},
            {"lSampleSize", long(type.lSampleSize)},
            {"cbFormat", long(type.cbFormat)},
            {"wFormatTag", long(format->wFormatTag)},
            {"nChannels", long(format->nChannels)},
            {"nSamplesPerSec", long(format->nSamplesPerSec)},
            {"nAvgBytesPerSec", long(format->nAvgBytesPerSec)},
            {"nBlockAlign", long(format->nBlockAlign)},
            {"wBitsPerSample", long(format->wBitsPerSample)},
            {"cbSize", long(format->cbSize)},
        };
        // The table gives a GUID by its constant's name, so each entry pairs that name with the
        // constant and with the value found in the type.
        const struct {
            const char *field;
            const char *name;
            const GUID &guid;
            const GUID &actual;
        } guids[] = {
            {"majortype", "MEDIATYPE_Audio", MEDIATYPE_Audio, type.majortype},
            {"subtype", "MEDIASUBTYPE_PCM", MEDIASUBTYPE_PCM, type.subtype},
            {"formattype", "FORMAT_WaveFormatEx", FORMAT_WaveFormatEx, type.formattype},
        };
        // Counts matches between rows and fields, for the two completeness checks after the loop.
        size_t checked = 0;
        for (const GuideRow &row : rows) {
            for (const auto &n : numeric)
                if (row[0] == n.field) {
                    EXPECT_EQ(n.value, FieldValue(row[1], channels)) << n.field;
                    ++checked;
                }
            for (const auto &g : guids)
                if (row[0] == g.field) {
                    EXPECT_EQ(row[1], g.name) << g.field;
                    EXPECT_TRUE(IsEqualGUID(g.actual, g.guid)) << g.field;
                    ++checked;
                }
        }
        EXPECT_EQ(checked, rows.size()) << "every row of the table names a field the test knows";
        // There are eleven numeric fields and three GUIDs, so checked must be 14. A row with an
        // unknown field fails the check above; a single missing or repeated row fails this one.
        EXPECT_EQ(checked, std::size(numeric) + std::size(guids)) << "every field has its row";
    }
}

}  // namespace
