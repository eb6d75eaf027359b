// Contract of the file functions: creation dispositions, reads, writes,
// seeking, sizes that follow a growing file, share modes, the read count of
// the test view, and the Win32 error codes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tessaline/platform/win32.h"
#include "platform/runtime/win32/files_view.h"

namespace {

namespace fs = std::filesystem;

// Checks the file functions against real files in a directory that is made fresh for each test and
// removed after it. The fixture's helpers wrap opening, reading, writing, seeking and sizing, and
// check that each call succeeds, except that opening hands back whatever handle it got. Tests of
// failure therefore call the functions directly, or open through the helper and then read the last
// error before another call can change it. Each handle keeps its own position, which many expected
// values depend on.
class RuntimeFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep parallel runs apart. Anything left under the same name is
        // removed before the directory is made.
        m_dir = fs::path(TL_TEST_TMPDIR) / ("runtime_files_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Built by hand: std::filesystem would convert through the C locale.
    std::wstring PathOf(const std::wstring &name) const
    {
        const std::string dir = m_dir.string();
        // Each byte of the directory becomes one wide character, which is right only for ASCII
        // paths. The name is already wide and may hold any character.
        return std::wstring(dir.begin(), dir.end()) + L"/" + name;
    }

    // Shares everything, so a sharing violation in a test that uses this helper comes from the
    // other handle's share mode.
    HANDLE Open(const std::wstring &name, DWORD access, DWORD creation)
    {
        return CreateFileW(PathOf(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // A failed ASSERT leaves only this helper, and the calling test carries on.
    void WriteAll(HANDLE h, const std::vector<BYTE> &data)
    {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
        ASSERT_EQ(written, data.size());
    }

    // The result is cut to the number of bytes really read, so a short read gives a shorter vector
    // and a read at the end of the file an empty one.
    std::vector<BYTE> Read(HANDLE h, DWORD count)
    {
        std::vector<BYTE> data(count);
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(h, data.data(), count, &read, nullptr));
        data.resize(read);
        return data;
    }

    static LONGLONG SizeOf(HANDLE h)
    {
        LARGE_INTEGER size{};
        EXPECT_TRUE(GetFileSizeEx(h, &size));
        return size.QuadPart;
    }

    // Returns the new position as reported by the call, counted from the start of the file
    // whatever the origin was.
    static LONGLONG Seek(HANDLE h, LONGLONG distance, DWORD method)
    {
        LARGE_INTEGER d{}, position{};
        d.QuadPart = distance;
        EXPECT_TRUE(SetFilePointerEx(h, d, &position, method));
        return position.QuadPart;
    }

    // Values rise by 7 and wrap at 256: from start 0 they run 0, 7, 14, and index 37 gives 259 -
    // 256 = 3. They repeat only after 256 bytes, so data read from a wrong offset nearby does not
    // match.
    static std::vector<BYTE> Pattern(size_t n, BYTE start = 0)
    {
        std::vector<BYTE> data(n);
        for (size_t i = 0; i < n; ++i)
            data[i] = static_cast<BYTE>(start + i * 7);
        return data;
    }

    fs::path m_dir;
};

TEST_F(RuntimeFile, WrittenBytesReadBackInOrder)
{
    const std::vector<BYTE> data = Pattern(1000);
    HANDLE w = Open(L"a.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    WriteAll(w, data);
    EXPECT_TRUE(CloseHandle(w));

    HANDLE r = Open(L"a.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SizeOf(r), 1000);
    EXPECT_EQ(Read(r, 400), std::vector<BYTE>(data.begin(), data.begin() + 400));
    // 1000 bytes are asked for, but only 600 remain after the first read.
    EXPECT_EQ(Read(r, 1000), std::vector<BYTE>(data.begin() + 400, data.end()));  // short read at the end
    EXPECT_TRUE(Read(r, 10).empty());                                             // at the end: success, nothing
    CloseHandle(r);
}

TEST_F(RuntimeFile, SeekMovesFromEachOriginAndReportsThePosition)
{
    const std::vector<BYTE> data = Pattern(100);
    HANDLE h = Open(L"seek.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteAll(h, data);
    EXPECT_EQ(Seek(h, 10, FILE_BEGIN), 10);
    EXPECT_EQ(Read(h, 5), std::vector<BYTE>(data.begin() + 10, data.begin() + 15));
    // The read of 5 bytes moved the position from 10 to 15, so 5 further is 20, and 3 back from
    // there is 17.
    EXPECT_EQ(Seek(h, 5, FILE_CURRENT), 20);
    EXPECT_EQ(Seek(h, -3, FILE_CURRENT), 17);
    // One before the end of 100 bytes is 99, where a read of 10 yields the single last byte.
    EXPECT_EQ(Seek(h, -1, FILE_END), 99);
    EXPECT_EQ(Read(h, 10), std::vector<BYTE>(1, data[99]));
    EXPECT_EQ(Seek(h, 150, FILE_BEGIN), 150);  // past the end is allowed
    EXPECT_TRUE(Read(h, 10).empty());

    LARGE_INTEGER d{};
    d.QuadPart = -1;
    SetLastError(0);
    // A target before the start of the file is refused with an error of its own.
    EXPECT_FALSE(SetFilePointerEx(h, d, nullptr, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    d.QuadPart = 0;
    // 7 is none of the three origins.
    EXPECT_FALSE(SetFilePointerEx(h, d, nullptr, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(SetFilePointerEx(h, d, nullptr, FILE_BEGIN));  // the new position is optional
    CloseHandle(h);
}

TEST_F(RuntimeFile, SizeFollowsAFileThatGrows)
{
    HANDLE w = Open(L"grow.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    WriteAll(w, Pattern(64));
    HANDLE r = Open(L"grow.bin", GENERIC_READ, OPEN_EXISTING);  // shared with the writer
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SizeOf(r), 64);
    // Asks for more than is there, which leaves the reader's position at 64, the current end.
    EXPECT_EQ(Read(r, 100).size(), 64u);
    const std::vector<BYTE> more = Pattern(36, 99);
    WriteAll(w, more);
    EXPECT_EQ(SizeOf(r), 100);
    // The reader continues from 64 and gets just the 36 new bytes, with no need to reopen or seek.
    EXPECT_EQ(Read(r, 100), more);
    CloseHandle(w);
    CloseHandle(r);
}

TEST_F(RuntimeFile, CreationDispositions)
{
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    SetLastError(0);
    EXPECT_EQ(Open(L"missing.bin", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Truncating needs an existing file and does not create one.
    EXPECT_EQ(Open(L"missing.bin", rw, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE h = Open(L"d.bin", rw, OPEN_ALWAYS);  // created
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The failed open just before left ERROR_FILE_NOT_FOUND, so a successful creation has to reset
    // the last error.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    WriteAll(h, Pattern(10));
    CloseHandle(h);

    h = Open(L"d.bin", rw, OPEN_ALWAYS);  // opened, contents kept
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The open succeeded. The last error is how a caller learns that the file was there already.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(SizeOf(h), 10);
    CloseHandle(h);

    EXPECT_EQ(Open(L"d.bin", rw, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

    h = Open(L"d.bin", rw, CREATE_ALWAYS);  // truncated
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(SizeOf(h), 0);
    WriteAll(h, Pattern(5));
    CloseHandle(h);

    h = Open(L"d.bin", GENERIC_WRITE, TRUNCATE_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The 5 bytes written through the previous handle are gone.
    EXPECT_EQ(SizeOf(h), 0);
    CloseHandle(h);

    EXPECT_EQ(Open(L"d.bin", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);  // needs write access
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 0 is not a valid creation disposition.
    EXPECT_EQ(Open(L"d.bin", GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(RuntimeFile, PathErrorsAreTold)
{
    EXPECT_EQ(Open(L"no_dir/x.bin", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // A missing directory is told apart from a missing file, which gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    fs::create_directories(m_dir / "sub");
    // A directory exists under this name but cannot be opened as a file.
    EXPECT_EQ(Open(L"sub", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An empty path gives a different error from a null one.
    EXPECT_EQ(CreateFileW(L"", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(RuntimeFile, AccessModeIsEnforced)
{
    HANDLE w = Open(L"mode.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    BYTE byte = 0;
    // Starts at 99 so that the zero expected below must have been stored by the refused read.
    DWORD count = 99;
    SetLastError(0);
    EXPECT_FALSE(ReadFile(w, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(count, 0u);
    CloseHandle(w);

    HANDLE r = Open(L"mode.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(r, &byte, 1, &count, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(r);
}

// A second open of a file already open: allowed exactly when each handle
// shares what the other one uses, as on Windows.
TEST_F(RuntimeFile, ShareModesOfOpenHandlesAreEnforced)
{
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, ALL = SR | SW | FILE_SHARE_DELETE;
    // Describes two opens of the same file and whether the second succeeds. The test works in both
    // directions: in the second row the first handle shares reading, which the second needs, but
    // the second does not share writing, which the first uses, so it is refused.
    struct Case {
        const char *what;
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool opens;
    } const cases[] = {
        {"a writer sharing read, then a reader sharing everything", W, SR, R, ALL, true},
        {"a writer sharing read, then a reader sharing only read", W, SR, R, SR, false},
        {"a writer sharing read, then a second writer", W, SR, W, ALL, false},
        {"a reader sharing nothing, then a reader", R, 0, R, ALL, false},
        {"a reader sharing read, then a reader sharing read", R, SR, R, SR, true},
        {"a reader sharing read, then a writer sharing everything", R, SR, R | W, ALL, false},
        {"a reader sharing everything, then a writer sharing only write", R, ALL, W, SW, false},
        {"a reader sharing everything, then a writer sharing read", R, ALL, W, SR, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring path = PathOf(L"shared.bin");
        // Creates the file in the first case and reuses it in later ones. The second open uses
        // OPEN_EXISTING, so only sharing can decide its outcome.
        HANDLE first = CreateFileW(path.c_str(), c.firstAccess, c.firstShare, nullptr, OPEN_ALWAYS, 0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(0);
        HANDLE second = CreateFileW(path.c_str(), c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(c.opens, second != INVALID_HANDLE_VALUE);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        CloseHandle(first);
        // Once the first handle is closed, nothing stands in the way.
        HANDLE again = CreateFileW(path.c_str(), c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
        // The same arguments as the second open now succeed, which shows that the refusal came
        // from the first handle alone.
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST_F(RuntimeFile, RefusedOpenLeavesTheFileAsItWas)
{
    HANDLE h = Open(L"keep.bin", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteAll(h, Pattern(16));
    HANDLE locked = CreateFileW(PathOf(L"keep.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The writer did share reading, but this open shares nothing and so conflicts with the write
    // access already in use.
    EXPECT_EQ(locked, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    HANDLE reader = CreateFileW(PathOf(L"keep.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // A refused truncation leaves the bytes.
    EXPECT_EQ(Open(L"keep.bin", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    // The size is still 16, so sharing has to be checked before CREATE_ALWAYS empties the file.
    EXPECT_EQ(SizeOf(reader), 16);
    CloseHandle(reader);
}

TEST_F(RuntimeFile, ReadCallsAreCounted)
{
    HANDLE h = Open(L"count.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteAll(h, Pattern(8));
    // Only the difference is compared, since earlier reads in the same process may already have
    // been counted.
    const LONG before = TlFileReadCalls();
    BYTE buffer[8];
    DWORD count = 0;
    EXPECT_TRUE(ReadFile(h, buffer, 8, &count, nullptr));
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 8, &count, nullptr));
    // The read on the invalid handle counts as well, so the counter tracks calls and not
    // successes.
    EXPECT_EQ(TlFileReadCalls() - before, 2);
    CloseHandle(h);
}

TEST_F(RuntimeFile, WideNamesReachTheFileSystemAsUtf8)
{
    const std::wstring name = L"t\u00e9st_\u00fc_\u6f22.bin";
    HANDLE h = Open(name, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WriteAll(h, Pattern(3));
    CloseHandle(h);
    // The same name spelled out in UTF-8 bytes: U+00E9 becomes c3 a9, U+00FC becomes c3 bc and
    // U+6F22 becomes e6 bc a2. Opening it with fopen checks the name on disk without going through
    // the functions under test.
    const std::string utf8 = (m_dir / "t\xc3\xa9st_\xc3\xbc_\xe6\xbc\xa2.bin").string();
    FILE *f = std::fopen(utf8.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST_F(RuntimeFile, HandlesThatAreNotFilesAreRefused)
{
    // A live handle of the wrong kind, which the file functions have to refuse just like a closed
    // one.
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = Open(L"c.bin", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    CloseHandle(closed);
    BYTE buffer[4];
    DWORD count = 0;
    LARGE_INTEGER size{};
    // The cast gives nullptr the same type as the other elements, which a braced list in a
    // range-for needs.
    for (HANDLE h : {ev, closed, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(ReadFile(h, buffer, 4, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(WriteFile(h, buffer, 4, &count, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(GetFileSizeEx(h, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // A file is no waitable object.
    HANDLE file = Open(L"c.bin", GENERIC_READ, OPEN_EXISTING);
    EXPECT_EQ(WaitForSingleObject(file, 0), WAIT_FAILED);
    // The handle is good and readable here, so the missing count pointer alone causes the failure.
    EXPECT_FALSE(ReadFile(file, buffer, 4, nullptr, nullptr));  // the count pointer is required
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetFileSizeEx(file, nullptr));
    CloseHandle(file);
    CloseHandle(ev);
}

}  // namespace
