// CAsyncFileReader: reads against the length now and at open, the interface
// table and its one reference count, the asynchronous methods it does not
// offer, and the faces that tell which file is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "platform/base/com_ptr.h"
#include "source/async_file_reader.h"
#include "tessaline/corvane_param.h"
#include "tests/fixtures/graph_fixture.h"
#include "tests/fixtures/ref_count.h"
#include "tests/source/source_files.h"

namespace {

// Builds readers over scratch files of known bytes, a single path or a list of parts, and compares
// what the reader's interfaces return with those bytes. In every test hr starts at a value other
// than the expected one, so the check on it proves that the constructor wrote it. A reader starts
// with no reference and lives on those its smart pointers hold, so the order of releases decides
// when its files close. Tests that look inside the object go through ProbeReader. Times are
// REFERENCE_TIME, in units of 100 ns: 10,000,000 make one second.
constexpr REFERENCE_TIME kSecond = 10000000;

// The reader with its own members in view.
class ProbeReader : public CAsyncFileReader {
public:
    using CAsyncFileReader::CAsyncFileReader;
    using CAsyncFileReader::m_hCancelEvent;
    using CAsyncFileReader::m_llLengthAtOpen;
    using CAsyncFileReader::m_pTimeOffsetOut;
};

// A new reader over the path, its one reference held by the pointer.
CComPtr<IAsyncReader> NewReader(const std::wstring &path, HRESULT *hr, ProbeReader **object = nullptr)
{
    // The object comes back even when hr reports a failure, so a test can still inspect it.
    auto *reader = new ProbeReader(path.c_str(), hr);
    // This raw pointer holds no reference: it is good only as long as some interface pointer keeps
    // the reader alive.
    if (object)
        *object = reader;
    return CComPtr<IAsyncReader>(reader);
}

class AsyncFileReaderTest : public ::testing::Test {
protected:
    // A fixture member outlives the locals of a test body, so readers declared in a test are
    // released before this goes.
    ScratchFiles files;
    // The positions in the tests rest on this length of 100: the valid bytes are 0 to 99, and a
    // read may end at 100 at most.
    const std::vector<BYTE> bytes = PatternBytes(100, 21);
};

TEST_F(AsyncFileReaderTest, ReadsEndingAtTheEndSucceedAndOneByteMoreFails)
{
    HRESULT hr = E_UNEXPECTED;
    CComPtr<IAsyncReader> reader = NewReader(files.Write("a.bin", bytes), &hr);
    ASSERT_EQ(S_OK, hr);

    std::vector<BYTE> buffer(41, 0xcc);
    EXPECT_EQ(S_OK, reader->SyncRead(60, 40, buffer.data()));
    // The read fills 40 bytes, so the 41st is left out of the comparison.
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 60, bytes.end()), std::vector<BYTE>(buffer.begin(), buffer.end() - 1));

    // The length is 100. 60 + 41 = 101 is one too many, and 150 fails on its position alone, as no
    // bytes are asked for. The negative length needs a check of its own: 10 - 5 = 5 lies inside
    // the file, so testing the sum alone would let it through.
    struct Case {
        const char *what;
        LONGLONG position;
        LONG length;
    } const refused[] = {
        {"one byte past the end", 60, 41}, {"starting at the end", 100, 1}, {"starting past the end", 150, 0},
        {"a negative position", -1, 1},    {"a negative length", 10, -5},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        std::vector<BYTE> untouched(41, 0xcc);
        EXPECT_EQ(E_FAIL, reader->SyncRead(c.position, c.length, untouched.data()));
        // A refused read must not write even the bytes that do exist, such as the 40 before the
        // end in the first case.
        EXPECT_EQ(std::vector<BYTE>(41, 0xcc), untouched);
    }

    // Nothing at positions up to the end.
    EXPECT_EQ(S_OK, reader->SyncRead(0, 0, buffer.data()));
    // Position 100 with length 0 ends exactly at the length and passes, unlike position 150 above.
    EXPECT_EQ(S_OK, reader->SyncRead(100, 0, buffer.data()));
    // Every read seeks first: an earlier read leaves no position behind.
    EXPECT_EQ(S_OK, reader->SyncRead(5, 3, buffer.data()));
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 5, bytes.begin() + 8),
              std::vector<BYTE>(buffer.begin(), buffer.begin() + 3));
}

TEST_F(AsyncFileReaderTest, LengthStaysAtOpenWhileReadsFollowTheGrownFile)
{
    HRESULT hr = E_UNEXPECTED;
    CComPtr<IAsyncReader> reader = NewReader(files.Write("grow.bin", bytes), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, reader->Length(nullptr, nullptr));

    const std::vector<BYTE> more = PatternBytes(20, 22);
    // The file grows from 100 to 120 bytes while the reader has it open.
    files.Append("grow.bin", more);
    // No length is negative, so -1 shows whether the call wrote the value.
    LONGLONG total = -1, available = -1;
    EXPECT_EQ(S_OK, reader->Length(&total, &available));
    EXPECT_EQ(100, total);
    EXPECT_EQ(100, available);
    LONGLONG only = -1;
    EXPECT_EQ(S_OK, reader->Length(nullptr, &only));
    EXPECT_EQ(100, only);

    std::vector<BYTE> buffer(20);
    EXPECT_EQ(S_OK, reader->SyncRead(100, 20, buffer.data()));
    EXPECT_EQ(more, buffer);
    // 100 + 21 = 121 is one past the grown file's 120 bytes: reads are still bounded, but by the
    // present length and not by the 100 that Length reports.
    EXPECT_EQ(E_FAIL, reader->SyncRead(100, 21, buffer.data()));
}

TEST_F(AsyncFileReaderTest, MissingFilesFailConstruction)
{
    HRESULT hr = S_OK;
    ProbeReader *object = nullptr;
    CComPtr<IAsyncReader> reader = NewReader(files.Path("missing.bin"), &hr, &object);
    EXPECT_EQ(E_FAIL, hr);
    // After a failed open the length is all ones, which cannot be mistaken for the 0 of an empty
    // file.
    EXPECT_EQ(~0ULL, object->m_llLengthAtOpen);

    // The first part exists and only the second is missing, so opening the first alone is not
    // enough for construction to succeed.
    std::list<FilePart> parts{FilePart{files.Write("first.bin", bytes), 0, kSecond},
                              FilePart{files.Path("missing.bin"), kSecond, 2 * kSecond}};
    hr = S_OK;
    CComPtr<IAsyncReader> list(new CAsyncFileReader(parts, &hr));
    EXPECT_EQ(E_FAIL, hr);
}

TEST_F(AsyncFileReaderTest, AnswersExactlyItsFourInterfacesOnOneCount)
{
    HRESULT hr = E_UNEXPECTED;
    auto *object = new CAsyncFileReader(files.Write("qi.bin", bytes).c_str(), &hr);
    // A new object has no reference; the creator takes the first.
    EXPECT_EQ(1u, object->NonDelegatingAddRef());
    CComPtr<IUnknown> owner;
    // Attach takes over the reference added above without adding another. The counts below rely on
    // owner holding exactly one.
    owner.Attach(object->NonDelegatingUnknown());
    ASSERT_EQ(S_OK, hr);

    struct Face {
        const char *name;
        const IID &iid;
    } const faces[] = {{"IUnknown", IID_IUnknown},
                       {"IAsyncReader", IID_IAsyncReader},
                       {"ISyncReader", IID_ISyncReader},
                       {"IFileHandle", IID_IFileHandle}};
    // Keeping every face held makes the count climb by one a turn: 2 after the first, 5 after the
    // fourth.
    std::vector<CComPtr<IUnknown>> held;
    for (const Face &face : faces) {
        SCOPED_TRACE(face.name);
        held.emplace_back();
        ASSERT_EQ(S_OK, owner->QueryInterface(face.iid, held.back().ppv()));
        ASSERT_TRUE(held.back());
        // Every face counts on the one object.
        EXPECT_EQ(1 + held.size(), RefCount(owner));
        // COM identity: asking any face for IUnknown must give the same pointer. This reference
        // ends with the turn, so it does not disturb the next count.
        CComPtr<IUnknown> back;
        ASSERT_EQ(S_OK, held.back()->QueryInterface(IID_IUnknown, back.ppv()));
        EXPECT_EQ(owner.Get(), back.Get());
    }
    held.clear();
    EXPECT_EQ(1u, RefCount(owner));

    const IID refused[] = {IID_IBaseFilter, IID_IMediaSeeking, IID_IFileSourceFilter, IID_IPin, IID_ICorvaneParam};
    for (const IID &iid : refused) {
        // Starts non-null, so that a null afterwards proves the failed query cleared it.
        void *out = reinterpret_cast<void *>(1);
        EXPECT_EQ(E_NOINTERFACE, owner->QueryInterface(iid, &out));
        EXPECT_EQ(nullptr, out);
    }
    EXPECT_EQ(E_POINTER, owner->QueryInterface(IID_IAsyncReader, nullptr));
    // Neither the refused queries nor the null pointer may leave a reference behind.
    EXPECT_EQ(1u, RefCount(owner));
}

TEST_F(AsyncFileReaderTest, TheLastReleaseDestroysTheReaderAndClosesItsFile)
{
    const std::wstring path = files.Write("life.bin", bytes);
    // Other objects may be alive already, so the test compares with this count and not with zero.
    const LONG before = CBaseObject::ObjectsActive();
    HRESULT hr = E_UNEXPECTED;
    {
        CComPtr<IAsyncReader> reader = NewReader(path, &hr);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(before + 1, CBaseObject::ObjectsActive());
        // While it is open, nobody may open the file sharing nothing.
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    EXPECT_EQ(before, CBaseObject::ObjectsActive());
    // Share mode 0 fails while any other handle to the file is open, so success here means the
    // reader has closed its own.
    HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, alone);
    CloseHandle(alone);
}

TEST_F(AsyncFileReaderTest, AsynchronousMethodsAreNotOffered)
{
    HRESULT hr = E_UNEXPECTED;
    CComPtr<IAsyncReader> reader = NewReader(files.Write("async.bin", bytes), &hr);
    ASSERT_EQ(S_OK, hr);
    IMemAllocator *actual = nullptr;
    ALLOCATOR_PROPERTIES props{};
    IMediaSample *sample = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(E_NOTIMPL, reader->RequestAllocator(nullptr, &props, &actual));
    EXPECT_EQ(E_NOTIMPL, reader->Request(nullptr, 0));
    EXPECT_EQ(E_NOTIMPL, reader->WaitForNext(0, &sample, &user));
    EXPECT_EQ(E_NOTIMPL, reader->SyncReadAligned(nullptr));
    EXPECT_EQ(E_NOTIMPL, reader->BeginFlush());
    EXPECT_EQ(E_NOTIMPL, reader->EndFlush());
    EXPECT_EQ(nullptr, actual);
}

TEST_F(AsyncFileReaderTest, SyncReaderFaceKeepsTheEventAndTheOffsetTarget)
{
    HRESULT hr = E_UNEXPECTED;
    ProbeReader *object = nullptr;
    CComPtr<IAsyncReader> reader = NewReader(files.Write("sync.bin", bytes), &hr, &object);
    ASSERT_EQ(S_OK, hr);
    CComPtr<ISyncReader> sync;
    ASSERT_EQ(S_OK, reader->QueryInterface(IID_ISyncReader, sync.ppv()));

    EXPECT_EQ(nullptr, object->m_hCancelEvent);
    // The test creates this event and must close it.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sync->SetCancelEvent(event);
    EXPECT_EQ(event, object->m_hCancelEvent);
    REFERENCE_TIME offset = 0;
    // The reader keeps the address, not the value, so offset has to stay alive until the target is
    // replaced or the reader is gone.
    sync->SetTimeOffsetTarget(&offset);
    EXPECT_EQ(&offset, object->m_pTimeOffsetOut);
    sync->SetTimeOffsetTarget(nullptr);
    EXPECT_EQ(nullptr, object->m_pTimeOffsetOut);
    EXPECT_FALSE(sync->HasOsError());
    sync->ClearOsError();
    EXPECT_FALSE(sync->HasOsError());

    // Both pointers count on the one object, so both must go before the reader is destroyed. From
    // here on object dangles.
    sync.Release();
    reader.Release();
    // The event is the owner's: the reader's end leaves it open.
    EXPECT_TRUE(CloseHandle(event));
}

TEST_F(AsyncFileReaderTest, FileHandleFaceNamesThePartBeingRead)
{
    const std::vector<BYTE> first = PatternBytes(30, 1), second = PatternBytes(20, 2);
    // The names hold a letter outside ASCII, written as UTF-8, so the comparisons of paths cover
    // such names too.
    const std::wstring firstPath = files.Write("p\xc3\xa4rt 1.bin", first);
    const std::wstring secondPath = files.Write("p\xc3\xa4rt 2.bin", second);
    HRESULT hr = E_UNEXPECTED;
    CComPtr<IAsyncReader> reader(new CAsyncFileReader(std::list<FilePart>{FilePart{firstPath, 0, 3 * kSecond},
                                                                          FilePart{secondPath, 0, 2 * kSecond}},
                                                      &hr));
    ASSERT_EQ(S_OK, hr);
    CComPtr<IFileHandle> file;
    ASSERT_EQ(S_OK, reader->QueryInterface(IID_IFileHandle, file.ppv()));
    CComPtr<ISyncReader> sync;
    ASSERT_EQ(S_OK, reader->QueryInterface(IID_ISyncReader, sync.ppv()));
    // Neither expected offset is -1, so a value of 3 seconds or 0 must have been written by a
    // read.
    REFERENCE_TIME offset = -1;
    sync->SetTimeOffsetTarget(&offset);

    // No part open yet: the first part's name and no handle.
    EXPECT_EQ(firstPath, file->GetCurrentFileName());
    EXPECT_EQ(INVALID_HANDLE_VALUE, file->GetHandle());
    LONGLONG total = 0;
    EXPECT_EQ(S_OK, reader->Length(&total, nullptr));
    // The total covers both parts, 30 + 20, before either has been opened for reading.
    EXPECT_EQ(50, total);

    std::vector<BYTE> buffer(10);
    ASSERT_EQ(S_OK, reader->SyncRead(25, 10, buffer.data()));
    // The read of 10 at 25 takes bytes 25 to 29 of the first part and then bytes 0 to 4 of the
    // second.
    std::vector<BYTE> expected(first.begin() + 25, first.end());
    expected.insert(expected.end(), second.begin(), second.begin() + 5);
    EXPECT_EQ(expected, buffer);
    EXPECT_EQ(secondPath, file->GetCurrentFileName());
    EXPECT_NE(INVALID_HANDLE_VALUE, file->GetHandle());
    // The second part's own times begin at 0, so the 3 seconds come from the first part before it.
    EXPECT_EQ(3 * kSecond, offset);

    // Going back to the first part must switch the name and the offset back as well.
    ASSERT_EQ(S_OK, reader->SyncRead(0, 1, buffer.data()));
    EXPECT_EQ(firstPath, file->GetCurrentFileName());
    EXPECT_EQ(0, offset);
    // Nothing lies at the end of a part list.
    EXPECT_EQ(E_FAIL, reader->SyncRead(50, 0, buffer.data()));
}

// A part that changed after the reader was opened: a read across it fails
// and leaves the caller's buffer as it was, whether the part now ends early
// (the next part's bytes would take its place), holds too little, or is gone.
TEST_F(AsyncFileReaderTest, AReadAcrossAPartChangedAfterOpeningFailsAndLeavesTheBuffer)
{
    const std::vector<BYTE> first = PatternBytes(30, 1), second = PatternBytes(20, 2);
    // The read of 10 at 25 needs five bytes from each part. A first part cut to 27 has two of them
    // left, an emptied one none; a second part cut to 3 has three of its five.
    const struct {
        const char *name;
        const char *changed;  // "1" or "2": the part that changes
        size_t keep;          // bytes it keeps; its file is removed when SIZE_MAX
    } cases[] = {
        {"the first part truncated", "1", 27},
        {"the first part emptied", "1", 0},
        {"the second part truncated", "2", 3},
        {"the second part removed", "2", SIZE_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew each turn, since the turn before cut or removed one of the parts.
        const std::wstring firstPath = files.Write("part.1", first);
        const std::wstring secondPath = files.Write("part.2", second);
        HRESULT hr = E_UNEXPECTED;
        CComPtr<IAsyncReader> reader(
            new CAsyncFileReader(std::list<FilePart>{FilePart{firstPath, 0, 0}, FilePart{secondPath, 0, kSecond}},
                                 &hr));
        ASSERT_EQ(S_OK, hr);
        std::vector<BYTE> buffer(10, 0xcc);
        // Opened as it was: the read across both parts holds both.
        ASSERT_EQ(S_OK, reader->SyncRead(25, 10, buffer.data()));
        // Back in the first part, so that the second is not open at the change.
        ASSERT_EQ(S_OK, reader->SyncRead(0, 1, buffer.data()));
        // The reads above left real bytes in the buffer; only a fresh fill lets the last check see
        // a write by the failing read.
        std::fill(buffer.begin(), buffer.end(), BYTE(0xcc));

        const std::string name = std::string("part.") + c.changed;
        const std::vector<BYTE> &was = *c.changed == '1' ? first : second;
        if (c.keep == SIZE_MAX)
            ASSERT_TRUE(std::filesystem::remove(files.Utf8Path(name)));
        else
            files.Write(name, std::vector<BYTE>(was.begin(), was.begin() + static_cast<std::ptrdiff_t>(c.keep)));
        // The same read succeeded before the change, so the failure comes from the changed part
        // and not from the range.
        EXPECT_EQ(E_FAIL, reader->SyncRead(25, 10, buffer.data()));
        EXPECT_EQ(std::vector<BYTE>(10, 0xcc), buffer);
    }
}

}  // namespace
