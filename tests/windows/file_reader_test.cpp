// tl_win_file_reader FILE SCRATCH_DIR
//
// The file reader the filter opens in its file-source mode, used directly on
// the system's own file functions: FILE read whole through SyncRead equals
// its bytes; in SCRATCH_DIR, a file under a name outside ASCII, a file that a
// second handle holds open for writing while sharing only reading (the
// system enforces the sharing), a file that grows, and a file cut in two
// parts read across the cut.
#include "platform/sdk.h"
#include "platform/base/com_ptr.h"
#include "source/async_file_reader.h"
#include "tests/windows/wine_check.h"

#include <list>
#include <string>
#include <vector>

using namespace wine_check;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

// A xorshift generator fills the vector, so the same count and seed give the same bytes again and
// no data file is needed. The added 1 keeps seed 0 from giving state 0, which the three shifts
// would leave at 0 for good.
std::vector<uint8_t> Pattern(size_t count, uint32_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Reads the whole reader in 4096-byte steps.
std::vector<uint8_t> ReadAll(IAsyncReader *reader, LONGLONG length)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    // The last step is cut to what remains: a length of 5000 is read as 4096 bytes at 0 and 904 at
    // 4096. A failed step gives an empty vector, which the caller's comparison then reports as a
    // mismatch.
    for (LONGLONG at = 0; at < length; at += 4096) {
        const LONG step = static_cast<LONG>(length - at < 4096 ? length - at : 4096);
        if (FAILED(reader->SyncRead(at, step, bytes.data() + at)))
            return {};
    }
    return bytes;
}

// Compares the reader with what ReadBytes gives for the same file, then probes its end. The file
// must hold at least one byte, since the last read starts at total - 1.
void CheckWholeFile(const std::wstring &path)
{
    std::vector<uint8_t> expected;
    if (!Check(ReadBytes(path, expected), "the given file is readable"))
        return;
    // Starting from a failure code shows that the constructor itself reports success: if it left
    // hr alone, the check for S_OK would fail.
    HRESULT hr = E_UNEXPECTED;
    CComPtr<IAsyncReader> reader(new CAsyncFileReader(path.c_str(), &hr));
    if (!CheckHr(hr, S_OK, "the reader opens the given file"))
        return;
    LONGLONG total = -1, available = -1;
    CheckHr(reader->Length(&total, &available), S_OK, "Length");
    Check(total == static_cast<LONGLONG>(expected.size()) && available == total, "Length is the file's size",
          std::to_string(total) + " of " + std::to_string(expected.size()));
    CheckSameBytes(ReadAll(reader, total), expected, "SyncRead in steps gives the file's bytes");
    // The 0xcc fill shows whether a refused read still copied the one byte that exists. With a
    // file of 10 bytes the read asks for bytes 9 and 10, and 10 is past the end.
    std::vector<uint8_t> buffer(2, 0xcc);
    CheckHr(reader->SyncRead(total - 1, 2, buffer.data()), E_FAIL, "a read one byte past the end");
    Check(buffer[0] == 0xcc && buffer[1] == 0xcc, "leaves the buffer untouched");
}

void CheckHeldForWriting(const std::wstring &dir)
{
    const std::wstring path = dir + L"\\recording \u00e9t\u00e9 \u6f22\u5b57.bin";
    const std::vector<uint8_t> bytes = Pattern(1000, 3);
    if (!Check(WriteBytes(path, bytes), "a file under a name outside ASCII is written"))
        return;
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!Check(writer != INVALID_HANDLE_VALUE, "a second handle holds it open for writing, sharing reading"))
        return;
    // The system refuses a reader that does not let the writer go on writing.
    HANDLE narrow = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    Check(narrow == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION,
          "a reader sharing only reading is refused meanwhile");
    if (narrow != INVALID_HANDLE_VALUE)
        CloseHandle(narrow);

    HRESULT hr = E_UNEXPECTED;
    CComPtr<IAsyncReader> reader(new CAsyncFileReader(path.c_str(), &hr));
    CheckHr(hr, S_OK, "the file reader opens the file being written");
    if (SUCCEEDED(hr))
        CheckSameBytes(ReadAll(reader, 1000), bytes, "and reads it");

    // The writer adds to the file: SyncRead follows, Length stays at open.
    const std::vector<uint8_t> more = Pattern(300, 4);
    // A distance of 0 from FILE_END puts the write at offset 1000, directly after the first
    // pattern. A new handle's position is 0, so without the move the 300 bytes would overwrite the
    // start.
    LARGE_INTEGER end;
    end.QuadPart = 0;
    DWORD written = 0;
    Check(SetFilePointerEx(writer, end, nullptr, FILE_END) &&
              WriteFile(writer, more.data(), static_cast<DWORD>(more.size()), &written, nullptr) &&
              written == more.size(),
          "the writer appends 300 bytes");
    if (SUCCEEDED(hr)) {
        LONGLONG total = -1;
        reader->Length(&total, nullptr);
        Check(total == 1000, "Length stays at the size at open", std::to_string(total));
        std::vector<uint8_t> grown(300);
        CheckHr(reader->SyncRead(1000, 300, grown.data()), S_OK, "SyncRead reaches the appended bytes");
        CheckSameBytes(grown, more, "which are the writer's");
    }
    // The writer is closed before the delete because it was opened without FILE_SHARE_DELETE, and
    // Windows refuses to delete a file while such a handle is open.
    CloseHandle(writer);
    reader.Release();
    DeleteFileW(path.c_str());
}

void CheckTwoParts(const std::wstring &dir)
{
    const std::vector<uint8_t> bytes = Pattern(5000, 5);
    const std::wstring first = dir + L"\\part 1.bin", second = dir + L"\\part 2.bin";
    // The cut at 3001 is no multiple of ReadAll's 4096-byte step, so its first read, bytes 0 to
    // 4095, crosses from one file into the other too.
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 3001), tail(bytes.begin() + 3001, bytes.end());
    if (!Check(WriteBytes(first, head) && WriteBytes(second, tail), "two part files are written"))
        return;
    HRESULT hr = E_UNEXPECTED;
    auto *object = new CAsyncFileReader(std::list<FilePart>{FilePart{first, 0, 3 * kSecond},
                                                            FilePart{second, 3 * kSecond, 5 * kSecond}},
                                        &hr);
    CComPtr<IAsyncReader> reader(object);
    if (!CheckHr(hr, S_OK, "the reader opens the two parts"))
        return;
    CComPtr<ISyncReader> sync;
    CComPtr<IFileHandle> file;
    CheckHr(reader->QueryInterface(IID_ISyncReader, sync.ppv()), S_OK, "the reader offers ISyncReader");
    CheckHr(reader->QueryInterface(IID_IFileHandle, file.ppv()), S_OK, "and IFileHandle");
    // The reader is handed the address of this local and writes to it later, so the variable has
    // to outlive the reader's use of it. The -1 is a value that neither part has as its start.
    REFERENCE_TIME offset = -1;
    if (sync)
        sync->SetTimeOffsetTarget(&offset);

    std::vector<uint8_t> across(100);
    // Of these 100 bytes 51 come from the first file (2950 to 3000) and 49 from the second, whose
    // byte 0 is byte 3001 of the pattern.
    CheckHr(reader->SyncRead(2950, 100, across.data()), S_OK, "a read across the cut");
    CheckSameBytes(across, std::vector<uint8_t>(bytes.begin() + 2950, bytes.begin() + 3050), "gives both parts' bytes");
    Check(offset == 3 * kSecond, "the second part's time offset is written as it opens");
    if (file) {
        Check(std::wstring(file->GetCurrentFileName()) == second, "IFileHandle names the second part");
        Check(file->GetHandle() != INVALID_HANDLE_VALUE, "and gives its handle");
    }
    LONGLONG total = -1;
    reader->Length(&total, nullptr);
    CheckSameBytes(ReadAll(reader, total), bytes, "the joined range is the whole file");
    // The three pointers hold their own references to the same object, so they are released
    // together before the files are deleted; one left over would keep the reader alive.
    file.Release();
    sync.Release();
    reader.Release();
    DeleteFileW(first.c_str());
    DeleteFileW(second.c_str());
}

}  // namespace

int main(int argc, char **argv)
{
    SetProgramName("tl_win_file_reader");
    if (argc != 3) {
        Check(false, "usage: tl_win_file_reader FILE SCRATCH_DIR");
        return Finish();
    }
    const std::wstring dir = Widen(argv[2]);
    CreateDirectoryW(dir.c_str(), nullptr);
    CheckWholeFile(Widen(argv[1]));
    CheckHeldForWriting(dir);
    CheckTwoParts(dir);

    // Here hr starts as S_OK, the reverse of the other checks, so that a constructor that failed
    // without writing hr would be noticed.
    HRESULT hr = S_OK;
    CComPtr<IAsyncReader> missing(new CAsyncFileReader((dir + L"\\missing.bin").c_str(), &hr));
    CheckHr(hr, E_FAIL, "a missing file fails the reader's construction");
    return Finish();
}
