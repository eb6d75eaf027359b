// CMultiFiles over real files: one growing file, a file another program is
// writing, and part lists (the position mapping, reads across part
// boundaries counted in system reads, time offsets, missing and empty lists,
// seeks that cannot land).
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "platform/runtime/win32/files_view.h"
#include "source/multi_files.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/source/source_files.h"

namespace {

// REFERENCE_TIME counts units of 100 ns, so ten million of them make one second.
constexpr REFERENCE_TIME kSecond = 10000000;

// The source with its open part in view.
class ProbeMultiFiles : public CMultiFiles {
public:
    using CMultiFiles::m_hPart;
    using CMultiFiles::m_nPart;
    using CMultiFiles::m_pTimeOffsetOut;
};

// Shrinks the buffer to the count Read returned, so a short read gives a shorter vector and fails
// the caller's comparison. A seek that lands elsewhere is recorded as a failure, but the read
// still takes place.
std::vector<BYTE> ReadAt(CMultiFiles &source, ULONGLONG position, UINT count)
{
    std::vector<BYTE> bytes(count);
    EXPECT_EQ(position, source.Seek(static_cast<LONGLONG>(position), FILE_BEGIN));
    bytes.resize(source.Read(bytes.data(), count));
    return bytes;
}

// The caller keeps from + count within the vector, as the iterators are not checked against its
// end.
std::vector<BYTE> Slice(const std::vector<BYTE> &bytes, size_t from, size_t count)
{
    return std::vector<BYTE>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                             bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

class MultiFilesTest : public ::testing::Test {
protected:
    // Parts of 100, 50 and 30 bytes cut from one pattern, lasting 10 s, 5 s and 3 s.
    std::list<FilePart> ThreeParts()
    {
        std::list<FilePart> parts;
        size_t from = 0;
        // The parts run from 7 to 17 s, 18 to 23 s and 24 to 27 s. Neither the late start nor the
        // 1 s gaps may show in the time offsets, which are sums of durations: 0, 10 and 15 s.
        REFERENCE_TIME start = 7 * kSecond;  // only the durations count
        const size_t sizes[] = {100, 50, 30};
        for (size_t i = 0; i < 3; ++i) {
            const std::wstring path = files.Write("part" + std::to_string(i), Slice(joined, from, sizes[i]));
            const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(sizes[i] / 10) * kSecond;
            parts.push_back(FilePart{path, start, start + duration});
            from += sizes[i];
            start += duration + kSecond;
        }
        return parts;
    }

    ScratchFiles files;
    // Must hold at least 100 + 50 + 30 bytes, the sizes ThreeParts cuts from it, or Slice would
    // run past its end.
    const std::vector<BYTE> joined = PatternBytes(180, 7);
};

TEST_F(MultiFilesTest, OneNameReadsSeeksAndFollowsAGrowingFile)
{
    const std::vector<BYTE> bytes = PatternBytes(64, 3);
    const std::wstring path = files.Write("one.bin", bytes);
    ProbeMultiFiles source;
    ASSERT_TRUE(source.Open(path.c_str()));
    EXPECT_EQ(0, source.m_nPart);
    EXPECT_EQ(64u, source.GetLength());
    EXPECT_EQ(Slice(bytes, 10, 20), ReadAt(source, 10, 20));
    // The read asked past the end gets what remains.
    EXPECT_EQ(Slice(bytes, 50, 14), ReadAt(source, 50, 100));
    // The system's own origins pass through.
    EXPECT_EQ(60u, source.Seek(-4, FILE_END));
    // Counts from the 60 that the seek before it reached.
    EXPECT_EQ(62u, source.Seek(2, FILE_CURRENT));

    const std::vector<BYTE> more = PatternBytes(36, 4);
    files.Append("one.bin", more);
    // The source was not reopened after the append, so 64 + 36 = 100 shows that the length is not
    // a value kept from Open.
    EXPECT_EQ(100u, source.GetLength());
    EXPECT_EQ(more, ReadAt(source, 64, 36));
}

TEST_F(MultiFilesTest, FileHeldOpenForWritingBySomeoneElseOpensAndReads)
{
    const std::vector<BYTE> bytes = PatternBytes(32, 5);
    const std::wstring path = files.Write("recording.bin", bytes);
    // Another program records into the file and lets others only read it.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    CMultiFiles source;
    // The writer's handle shares reading only. Under CreateFileW's sharing rules the source must
    // therefore ask for read access alone and itself allow others to write, or its open would be
    // refused.
    EXPECT_TRUE(source.Open(path.c_str()));
    EXPECT_EQ(bytes, ReadAt(source, 0, 32));
    // A part list opens its parts the same way.
    CMultiFiles parts;
    EXPECT_TRUE(parts.OpenParts({FilePart{path, 0, kSecond}}));
    EXPECT_EQ(bytes, ReadAt(parts, 0, 32));
    CloseHandle(writer);
}

TEST_F(MultiFilesTest, MissingFileOpensNothing)
{
    ProbeMultiFiles source;
    EXPECT_FALSE(source.Open(files.Path("missing.bin").c_str()));
    EXPECT_EQ(-1, source.m_nPart);
    EXPECT_EQ(INVALID_HANDLE_VALUE, source.m_hPart);
    EXPECT_EQ(0u, source.GetLength());
    // A marker value: with nothing open, Read must return 0 and leave the buffer untouched.
    BYTE byte = 0x5a;
    EXPECT_EQ(0u, source.Read(&byte, 1));
    EXPECT_EQ(0x5a, byte);
}

// Where the joined position lands: the part that holds it, or nowhere.
TEST_F(MultiFilesTest, PositionsMapOntoThePartThatHoldsThem)
{
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts(ThreeParts()));
    // Opening a list of several parts leaves none of them current; the first seek chooses one. The
    // joined length is known before that.
    EXPECT_EQ(-1, source.m_nPart);
    EXPECT_EQ(180u, source.GetLength());

    // Part 0 holds positions 0 to 99, part 1 holds 100 to 149 and part 2 holds 150 to 179, so most
    // targets sit on an edge. The order goes back and forth, which makes the source return to
    // parts it has already left.
    struct Case {
        ULONGLONG target;
        int part;
    } const cases[] = {{100, 1}, {99, 0}, {0, 0}, {149, 1}, {150, 2}, {179, 2}, {120, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(c.target, source.Seek(static_cast<LONGLONG>(c.target), FILE_BEGIN));
        EXPECT_EQ(c.part, source.m_nPart);
        BYTE byte = 0;
        // Reading a byte checks the position inside the part as well as the part number: target
        // 120 must give byte 20 of part 1.
        ASSERT_EQ(1u, source.Read(&byte, 1));
        EXPECT_EQ(joined[c.target], byte);
    }
}

TEST_F(MultiFilesTest, SeeksThatCannotLandAnswerAnotherPosition)
{
    ProbeMultiFiles parts;
    ASSERT_TRUE(parts.OpenParts(ThreeParts()));
    const std::wstring path = files.Write("one.bin", PatternBytes(10));
    ProbeMultiFiles one;
    ASSERT_TRUE(one.Open(path.c_str()));
    ProbeMultiFiles missing;
    EXPECT_FALSE(missing.Open(files.Path("missing.bin").c_str()));
    ProbeMultiFiles empty;
    ASSERT_TRUE(empty.OpenParts({}));

    struct Case {
        const char *what;
        CMultiFiles *source;
        LONGLONG offset;
    } const cases[] = {
        {"parts: at the end", &parts, 180},
        {"parts: past the end", &parts, 5000},
        {"parts: before the start", &parts, -1},
        {"one file: before the start", &one, -1},
        {"one file: far before the start", &one, -50},
        {"one file that did not open", &missing, 0},
        {"no parts", &empty, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Only a difference from the requested position is required, which lets a caller detect a
        // failed seek by comparing. No single error value would do for every row: offset -1 casts
        // to the largest ULONGLONG, so all ones would look like success there, and 0 would look
        // like success for the missing file and the empty list.
        EXPECT_NE(static_cast<ULONGLONG>(c.offset), c.source->Seek(c.offset, FILE_BEGIN));
    }
}

TEST_F(MultiFilesTest, ReadsSpanPartsWithOneSystemReadPerPartTouched)
{
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts(ThreeParts()));

    // The read of 70 at 90 takes 10 bytes from the first part, all 50 of the second and 10 of the
    // third, hence three system reads. The last row ends exactly on a boundary: the third part is
    // neither opened nor read, so the second stays current.
    struct Case {
        ULONGLONG position;
        UINT count;
        UINT placed;
        LONG systemReads;
        int partAfter;
    } const cases[] = {
        {95, 10, 10, 2, 1},   // 5 from the first part, 5 from the second
        {10, 20, 20, 1, 0},   // inside one part
        {90, 70, 70, 3, 2},   // through the whole second part into the third
        {170, 30, 10, 1, 2},  // a short read at the end of the range
        {100, 50, 50, 1, 1},  // exactly the second part
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(c.position, source.Seek(static_cast<LONGLONG>(c.position), FILE_BEGIN));
        std::vector<BYTE> bytes(c.count);
        // The counter keeps running, so it is sampled after the seek and compared right after Read
        // to count that one call.
        const LONG before = TlFileReadCalls();
        ASSERT_EQ(c.placed, source.Read(bytes.data(), c.count));
        EXPECT_EQ(c.systemReads, TlFileReadCalls() - before);
        EXPECT_EQ(Slice(joined, c.position, c.placed), Slice(bytes, 0, c.placed));
        EXPECT_EQ(c.partAfter, source.m_nPart);
    }
}

TEST_F(MultiFilesTest, EachPartThatOpensWritesItsTimeOffset)
{
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts(ThreeParts()));
    REFERENCE_TIME offset = -1;
    source.m_pTimeOffsetOut = &offset;

    std::vector<BYTE> bytes(10);
    ASSERT_EQ(95u, source.Seek(95, FILE_BEGIN));
    EXPECT_EQ(0, offset);
    // The read switches to the second part: the first part's duration.
    ASSERT_EQ(10u, source.Read(bytes.data(), 10));
    EXPECT_EQ(10 * kSecond, offset);
    ASSERT_EQ(160u, source.Seek(160, FILE_BEGIN));
    // The durations of the two parts before it, 10 s + 5 s, and not the 24 s at which the third
    // part's own entry starts.
    EXPECT_EQ(15 * kSecond, offset);
    // Moving inside the open part opens nothing.
    offset = -1;
    ASSERT_EQ(165u, source.Seek(165, FILE_BEGIN));
    EXPECT_EQ(-1, offset);
    // Going back opens the first part again, so its offset of 0 replaces the -1.
    ASSERT_EQ(5u, source.Seek(5, FILE_BEGIN));
    EXPECT_EQ(0, offset);
}

TEST_F(MultiFilesTest, ListWithAMissingPartFailsToOpen)
{
    std::list<FilePart> parts = ThreeParts();
    // Only the middle part is missing, yet OpenParts itself has to fail instead of leaving the
    // error to a later seek into that part. No handle may stay open afterwards.
    std::next(parts.begin())->strFile = files.Path("missing.bin");
    ProbeMultiFiles source;
    EXPECT_FALSE(source.OpenParts(parts));
    EXPECT_EQ(-1, source.m_nPart);
    EXPECT_EQ(INVALID_HANDLE_VALUE, source.m_hPart);
}

TEST_F(MultiFilesTest, EmptyListOpensNothing)
{
    ProbeMultiFiles source;
    // An empty list counts as opened, unlike a missing file, although there is nothing to measure
    // or read.
    EXPECT_TRUE(source.OpenParts({}));
    EXPECT_EQ(-1, source.m_nPart);
    EXPECT_EQ(0u, source.GetLength());
    BYTE byte = 0;
    EXPECT_EQ(0u, source.Read(&byte, 1));
}

TEST_F(MultiFilesTest, SinglePartListStaysOpen)
{
    const std::vector<BYTE> bytes = PatternBytes(40, 9);
    const std::wstring path = files.Write("single.bin", bytes);
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts({FilePart{path, 0, kSecond}}));
    // A lone part is current straight after OpenParts, whereas a longer list waits for the first
    // seek.
    EXPECT_EQ(0, source.m_nPart);
    EXPECT_EQ(40u, source.GetLength());
    EXPECT_EQ(Slice(bytes, 30, 10), ReadAt(source, 30, 10));
}

TEST_F(MultiFilesTest, BeforeAnySeekAListReadsNothing)
{
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts(ThreeParts()));
    std::vector<BYTE> bytes(10, 0xee);
    // The length is already 180 here, but no part is current, so a list needs a Seek before its
    // first Read, even to start at position 0. The 0xee filling shows that the buffer was not
    // written.
    EXPECT_EQ(0u, source.Read(bytes.data(), 10));
    EXPECT_EQ(std::vector<BYTE>(10, 0xee), bytes);
}

TEST_F(MultiFilesTest, OtherOriginsOfAListResolveInTheJoinedRange)
{
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts(ThreeParts()));
    ASSERT_EQ(95u, source.Seek(95, FILE_BEGIN));
    // The origin is the joined position, not the offset inside the open part: 95 + 10 = 105
    // crosses into the second part. From the end, 180 - 10 = 170 falls in the third.
    EXPECT_EQ(105u, source.Seek(10, FILE_CURRENT));
    EXPECT_EQ(1, source.m_nPart);
    EXPECT_EQ(170u, source.Seek(-10, FILE_END));
    EXPECT_EQ(2, source.m_nPart);
    EXPECT_EQ(Slice(joined, 170, 10), ReadAt(source, 170, 10));
}

TEST_F(MultiFilesTest, CloseForgetsEverythingAndAllowsAnotherOpen)
{
    ProbeMultiFiles source;
    ASSERT_TRUE(source.OpenParts(ThreeParts()));
    ASSERT_EQ(120u, source.Seek(120, FILE_BEGIN));
    // Closed while the second part is current, so both the open part and the list have to go: the
    // length drops from 180 to 0.
    source.Close();
    EXPECT_EQ(-1, source.m_nPart);
    EXPECT_EQ(0u, source.GetLength());
    BYTE byte = 0;
    EXPECT_EQ(0u, source.Read(&byte, 1));

    const std::vector<BYTE> bytes = PatternBytes(8, 2);
    // The same object now takes a single file. Nothing of the old part mapping may remain, as
    // position 0 must mean the first byte of this file.
    ASSERT_TRUE(source.Open(files.Write("again.bin", bytes).c_str()));
    EXPECT_EQ(bytes, ReadAt(source, 0, 8));
}

TEST_F(MultiFilesTest, NamesOutsideAsciiOpen)
{
    const std::vector<BYTE> bytes = PatternBytes(24, 11);
    // The name mixes UTF-8 sequences of two, three and four bytes. A four-byte one becomes a
    // surrogate pair where wide characters have 16 bits, so the path conversion has to handle
    // pairs too.
    const std::wstring path = files.Write("\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x8e\xb5.opus", bytes);
    CMultiFiles source;
    ASSERT_TRUE(source.Open(path.c_str()));
    EXPECT_EQ(bytes, ReadAt(source, 0, 24));
}

}  // namespace
