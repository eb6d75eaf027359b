/*
 * Swaps a byte source between an open file and a private copy of a buffer, and serves lengths and
 * reads from whichever was set last. Length and Read copy the shared pointers and the fault
 * settings under m_lock, then work without it. A slow read therefore blocks neither the setters
 * nor other reads, and replacing the source cannot close a descriptor still being read. Read takes
 * the lock again at the end to count and log its outcome.
 */
#include "platform/runtime/graph/source_data.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "platform/runtime/win32/wide_text.h"

using tl::runtime::WideToUtf8;

namespace {

DWORD OpenError(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

}  // namespace

// Runs when the last shared_ptr goes, which may be in a Read that outlived a LoadFile or
// SetBuffer.
CSourceData::File::~File() { close(fd); }

HRESULT CSourceData::LoadFile(LPCOLESTR path)
{
    if (!path)
        return E_POINTER;
    try {
        const std::string utf8 = WideToUtf8(path);
        const int fd = open(utf8.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return HRESULT_FROM_WIN32(OpenError(errno));
        struct stat st;
        // POSIX lets a directory be opened read-only, so it has to be refused here.
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        }
        auto file = std::make_shared<File>(fd);
        // Copied before the lock, so an allocation failure leaves the previous source in place;
        // the swap below cannot throw.
        std::wstring name(path);
        std::lock_guard<std::mutex> lock(m_lock);
        m_pFile = std::move(file);
        m_pMemory.reset();
        m_strFileName.swap(name);
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CSourceData::SetBuffer(const BYTE *data, LONGLONG length)
{
    if (length < 0)
        return E_INVALIDARG;
    // Null with length 0 passes and makes an empty buffer, which still counts as loaded data for
    // HasData.
    if (!data && length > 0)
        return E_POINTER;
    try {
        // The bytes are copied, so the caller may free its buffer after the call.
        auto memory = std::make_shared<const std::vector<BYTE>>(data, data + length);
        std::lock_guard<std::mutex> lock(m_lock);
        m_pMemory = std::move(memory);
        m_pFile.reset();
        m_strFileName.clear();
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error &) {
        return E_OUTOFMEMORY;
    }
}

bool CSourceData::HasData() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pMemory || m_pFile;
}

std::wstring CSourceData::FileName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_strFileName;
}

LONGLONG CSourceData::SizeOf(const std::shared_ptr<const std::vector<BYTE>> &memory, const std::shared_ptr<File> &file)
{
    if (memory)
        return static_cast<LONGLONG>(memory->size());
    if (file) {
        // Asked each time, so that a growing file shows its new length.
        struct stat st;
        if (fstat(file->fd, &st) == 0)
            return static_cast<LONGLONG>(st.st_size);
    }
    return -1;
}

HRESULT CSourceData::Length(LONGLONG *total, LONGLONG *available)
{
    if (!total || !available)
        return E_POINTER;
    std::shared_ptr<const std::vector<BYTE>> memory;
    std::shared_ptr<File> file;
    Faults faults;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        memory = m_pMemory;
        file = m_pFile;
        faults = m_Faults;
    }
    // The injected failure wins over the lie, and both come before the check for data, so they
    // work with nothing loaded.
    if (FAILED(faults.lengthFailure))
        return faults.lengthFailure;
    if (faults.lieTotal >= 0) {
        *total = faults.lieTotal;
        *available = faults.lieAvailable;
        return S_OK;
    }
    if (!memory && !file)
        return VFW_E_WRONG_STATE;
    const LONGLONG size = SizeOf(memory, file);
    if (size < 0)
        return E_FAIL;
    *total = size;
    *available = size;
    return S_OK;
}

HRESULT CSourceData::ReadFileBytes(const File &file, LONGLONG position, LONG length, BYTE *buffer, LONG *delivered)
{
    LONG done = 0;
    while (done < length) {
        // pread takes its own position, so concurrent reads can share the descriptor without
        // moving a common offset.
        const ssize_t n = pread(file.fd, buffer + done, static_cast<size_t>(length - done), position + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *delivered = done;
            return E_FAIL;
        }
        // End of file is still S_OK here; Read compares the byte count and turns it into S_FALSE.
        if (n == 0)
            break;
        done += static_cast<LONG>(n);
    }
    *delivered = done;
    return S_OK;
}

HRESULT CSourceData::Read(LONGLONG position, LONG length, BYTE *buffer, TlReadKind kind, LONG *delivered)
{
    *delivered = 0;
    std::shared_ptr<const std::vector<BYTE>> memory;
    std::shared_ptr<File> file;
    Faults faults;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        memory = m_pMemory;
        file = m_pFile;
        faults = m_Faults;
    }
    // Slept without the lock, and before the arguments are checked, so refused reads are delayed
    // too.
    if (faults.delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.delay));

    HRESULT hr = S_OK;
    LONG got = 0;
    if (position < 0 || length < 0) {
        hr = E_INVALIDARG;
    } else if (!memory && !file) {
        hr = VFW_E_WRONG_STATE;
    } else if (faults.failAt >= 0 && faults.failAt >= position && faults.failAt - position < length) {
        hr = faults.failResult;
    } else {
        // Rounds down: 5 bytes become 2, and a request for 1 delivers none with S_FALSE.
        const LONG wanted = faults.shortReads ? length / 2 : length;
        if (memory) {
            const LONGLONG size = static_cast<LONGLONG>(memory->size());
            // A position past the end leaves 0, not a negative count. With size 1000, position 900
            // and 200 wanted, 100 bytes are delivered.
            const LONGLONG left = position < size ? size - position : 0;
            got = static_cast<LONG>(std::min<LONGLONG>(wanted, left));
            if (got > 0)
                std::memcpy(buffer, memory->data() + position, static_cast<size_t>(got));
        } else {
            hr = ReadFileBytes(*file, position, wanted, buffer, &got);
        }
        if (SUCCEEDED(hr))
            hr = got == length ? S_OK : S_FALSE;
    }
    *delivered = got;

    std::lock_guard<std::mutex> lock(m_lock);
    // Failed reads count too. Entries follow the order in which reads finish, and hold the
    // requested length, not the halved one.
    ++m_nReadCount;
    if (m_bLogReads) {
        try {
            m_ReadLog.push_back(TlReadRecord{position, length, got, kind, hr});
        } catch (const std::bad_alloc &) {
            // The log misses this read; the read itself stands.
        }
    }
    return hr;
}

void CSourceData::SetFailReadAt(LONGLONG offset, HRESULT hr)
{
    // One lock covers both fields, so a read never pairs a new offset with an old result. A
    // negative offset turns the fault off.
    std::lock_guard<std::mutex> lock(m_lock);
    m_Faults.failAt = offset;
    m_Faults.failResult = hr;
}

void CSourceData::SetShortReads(bool enable)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_Faults.shortReads = enable;
}

void CSourceData::SetReadDelay(DWORD milliseconds)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_Faults.delay = milliseconds;
}

void CSourceData::SetLengthLie(LONGLONG total, LONGLONG available)
{
    // A negative total turns the lie off. Only Length looks at it; Read still goes by the real
    // data.
    std::lock_guard<std::mutex> lock(m_lock);
    m_Faults.lieTotal = total;
    m_Faults.lieAvailable = available;
}

void CSourceData::SetLengthFailure(HRESULT hr)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_Faults.lengthFailure = hr;
}

void CSourceData::SetReadLogging(bool enable)
{
    // Turning logging off keeps the entries already made, and reads are still counted.
    std::lock_guard<std::mutex> lock(m_lock);
    m_bLogReads = enable;
}

ULONG CSourceData::ReadCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nReadCount;
}

HRESULT CSourceData::GetReadLog(TlReadRecord *records, ULONG capacity, ULONG *count) const
{
    if (!count || (!records && capacity))
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *count = static_cast<ULONG>(m_ReadLog.size());
    // *count is the whole log, not the number copied: with 5 entries and capacity 3, it is 5 and
    // the oldest 3 are copied. Null records with capacity 0 just asks for the size.
    const ULONG n = std::min<ULONG>(capacity, *count);
    std::copy(m_ReadLog.begin(), m_ReadLog.begin() + n, records);
    return S_OK;
}

void CSourceData::ClearReadLog()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_ReadLog.clear();
    m_nReadCount = 0;
}
