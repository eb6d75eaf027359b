// CMultiFiles: opening, part switching, seeking and reading over the Win32
// file functions.
#include "source/multi_files.h"

#include <new>

namespace {

// Every part is opened for reading while other programs may still read, write
// or delete it (a file being recorded stays readable).
constexpr DWORD PART_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Serves two ends: passed to SeekFailed it means that no target is known, and returned from a seek
// it is the usual failure answer.
constexpr ULONGLONG NO_POSITION = ~0ULL;

}  // namespace

// A virtual call made from a destructor does not reach an override in a derived class: the
// ReleasePart that runs here is this class's own.
CMultiFiles::~CMultiFiles() { ReleasePart(); }

bool CMultiFiles::Open(LPCWSTR name)
{
    ClearParts();
    if (!name)
        return false;
    try {
        m_PartNames.emplace_back(name);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return SelectPart(0);
}

bool CMultiFiles::OpenParts(const std::list<FilePart> &parts)
{
    ClearParts();
    REFERENCE_TIME offset = 0;
    int n = 0;
    try {
        for (const FilePart &part : parts) {
            m_PartNames.push_back(part.strFile);
            // The name is recorded first because SelectPart checks n against m_PartNames.
            if (!SelectPart(n))
                return false;
            LARGE_INTEGER size;
            // A part whose size cannot be read counts as 0 bytes, so SeekParts never lands in it.
            const ULONGLONG bytes = GetFileSizeEx(m_hPart, &size) ? static_cast<ULONGLONG>(size.QuadPart) : 0;
            m_PartSizes.push_back(bytes);
            m_llTotal += bytes;
            m_PartTimeOffsets.push_back(offset);
            // Each part starts where the durations before it end: parts spanning 0-10 s and 5-25 s
            // get offsets 0 and 10 s, and a third would get 30 s.
            offset += part.rtPartStop - part.rtPartStart;
            ++n;
        }
    } catch (const std::bad_alloc &) {
        // A list only partly recorded would break the one-entry-per-name rule.
        ReleasePart();
        ClearParts();
        return false;
    }
    // With no part open, reads and FILE_CURRENT seeks fail until a seek from the start or the end
    // has selected one.
    if (m_PartNames.size() > 1)
        ReleasePart();
    return true;
}

ULONGLONG CMultiFiles::Seek(LONGLONG offset, DWORD origin)
{
    if (m_PartNames.size() == 1) {
        // Only a seek from the start knows its target before the system answers.
        const ULONGLONG target = origin == FILE_BEGIN ? static_cast<ULONGLONG>(offset) : NO_POSITION;
        LARGE_INTEGER distance, position;
        distance.QuadPart = offset;
        if (m_hPart == INVALID_HANDLE_VALUE || !SetFilePointerEx(m_hPart, distance, &position, origin))
            return SeekFailed(target);
        return static_cast<ULONGLONG>(position.QuadPart);
    }

    // Several parts: FILE_CURRENT and FILE_END are resolved against the
    // joined range and then seek from its start.
    ULONGLONG base = 0;
    if (origin == FILE_CURRENT) {
        if (m_nPart < 0)
            return SeekFailed(NO_POSITION);
        LARGE_INTEGER zero, position;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(m_hPart, zero, &position, FILE_CURRENT))
            return SeekFailed(NO_POSITION);
        // With parts of 100 and 50 bytes and part 1 open at byte 20, the base is 100 + 20 = 120.
        for (int i = 0; i < m_nPart; ++i)
            base += m_PartSizes[static_cast<size_t>(i)];
        base += static_cast<ULONGLONG>(position.QuadPart);
    } else if (origin == FILE_END) {
        base = m_llTotal;
    } else if (origin != FILE_BEGIN) {
        return SeekFailed(NO_POSITION);
    }
    // A negative offset works through unsigned wrap-around: 150 bytes in total and -10 from the
    // end give 140. A result before the start wraps to a huge value, which no part holds.
    return SeekParts(base + static_cast<ULONGLONG>(offset));
}

ULONGLONG CMultiFiles::SeekParts(ULONGLONG target)
{
    ULONGLONG before = 0;
    for (size_t n = 0; n < m_PartSizes.size(); ++n) {
        const ULONGLONG size = m_PartSizes[n];
        // Strictly greater, so a boundary belongs to the next part: with 100 and 50 bytes, target
        // 100 is byte 0 of part 1, and target 150 is in no part.
        if (before + size > target) {
            LARGE_INTEGER distance, position;
            distance.QuadPart = static_cast<LONGLONG>(target - before);
            if (!SelectPart(static_cast<int>(n)) || !SetFilePointerEx(m_hPart, distance, &position, FILE_BEGIN))
                return SeekFailed(target);
            return before + static_cast<ULONGLONG>(position.QuadPart);
        }
        before += size;
    }
    // At or past the end of the joined range: no part holds the target.
    return SeekFailed(target);
}

// Going to -1 from the start of the range makes the target itself all ones, so 0 is returned there
// to keep the answer different from the request.
ULONGLONG CMultiFiles::SeekFailed(ULONGLONG target) { return target == NO_POSITION ? 0 : NO_POSITION; }

ULONGLONG CMultiFiles::GetLength()
{
    if (m_PartNames.size() != 1)
        return m_llTotal;
    // Asked of the system each time, so a file that grows is followed.
    LARGE_INTEGER size;
    if (m_hPart == INVALID_HANDLE_VALUE || !GetFileSizeEx(m_hPart, &size))
        return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

UINT CMultiFiles::Read(BYTE *buffer, UINT count)
{
    UINT placed = 0;
    for (;;) {
        DWORD read = 0;
        const BOOL ok = ReadFile(m_hPart, buffer + placed, count - placed, &read, nullptr);
        placed += read;
        if (!ok || placed == count)
            return placed;
        // The open part has ended.
        if (m_nPart < 0 || static_cast<size_t>(m_nPart) + 1 >= m_PartNames.size())
            return placed;
        // Only where its size at opening says: a part that has shrunk since
        // ends early, and the next part's bytes would come out in its place.
        LARGE_INTEGER zero, position;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(m_hPart, zero, &position, FILE_CURRENT) ||
            static_cast<ULONGLONG>(position.QuadPart) != m_PartSizes[static_cast<size_t>(m_nPart)])
            return placed;
        if (!SelectPart(m_nPart + 1))
            return placed;
    }
}

void CMultiFiles::Close()
{
    ReleasePart();
    ClearParts();
}

bool CMultiFiles::SelectPart(int n)
{
    // The part already open keeps its handle and its file position; SeekParts therefore sets the
    // position itself.
    if (n == m_nPart)
        return true;
    // The old part goes before the new one is checked or opened, so a failed switch leaves no part
    // open and m_nPart at -1.
    ReleasePart();
    if (n < 0 || static_cast<size_t>(n) >= m_PartNames.size())
        return false;

    m_hPart = CreateFileW(m_PartNames[static_cast<size_t>(n)].c_str(), GENERIC_READ, PART_SHARING, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    if (m_hPart == INVALID_HANDLE_VALUE)
        return false;
    m_nPart = n;
    // A source opened by one name has no offsets, and OpenParts adds a part's offset only after
    // selecting it; in both cases nothing is written.
    if (m_pTimeOffsetOut && static_cast<size_t>(n) < m_PartTimeOffsets.size())
        *m_pTimeOffsetOut = m_PartTimeOffsets[static_cast<size_t>(n)];
    return true;
}

void CMultiFiles::ReleasePart()
{
    if (m_hPart != INVALID_HANDLE_VALUE)
        CloseHandle(m_hPart);
    // Handle and index are reset together, which makes a repeated call harmless.
    m_hPart = INVALID_HANDLE_VALUE;
    m_nPart = -1;
}

void CMultiFiles::ClearParts()
{
    m_PartNames.clear();
    m_PartSizes.clear();
    m_PartTimeOffsets.clear();
    m_llTotal = 0;
}
