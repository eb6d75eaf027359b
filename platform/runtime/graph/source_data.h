// CSourceData: the bytes behind the runtime's source filter (a file or a
// memory buffer), read with the injected faults of ITlSourceFaults, counted
// and, while logging is on, logged read by read. Thread-safe: the reader's callers read from their own
// threads while tests change the faults.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessaline/platform/async_source_control.h"
#include "platform/sdk.h"

#pragma GCC visibility push(hidden)

class CSourceData {
public:
    CSourceData() = default;
    CSourceData(const CSourceData &) = delete;
    CSourceData &operator=(const CSourceData &) = delete;

    // Serves the file from now on. The Win32 error of a failed open as an HRESULT.
    HRESULT LoadFile(LPCOLESTR path);
    HRESULT SetBuffer(const BYTE *data, LONGLONG length);
    bool HasData() const;
    // The loaded file's path; empty for a memory buffer or nothing.
    std::wstring FileName() const;

    // The total and available lengths (the lie when one is set).
    HRESULT Length(LONGLONG *total, LONGLONG *available);

    // Reads length bytes at position into buffer, delivering *delivered of
    // them: S_OK for all, S_FALSE for fewer (end of data or a short read),
    // the injected result at the failing offset, E_INVALIDARG for a negative
    // position or length, VFW_E_WRONG_STATE with no data loaded, E_FAIL when
    // the file cannot be read.
    HRESULT Read(LONGLONG position, LONG length, BYTE *buffer, TlReadKind kind, LONG *delivered);

    // ITlSourceFaults
    void SetFailReadAt(LONGLONG offset, HRESULT hr);
    void SetShortReads(bool enable);
    void SetReadDelay(DWORD milliseconds);
    void SetLengthLie(LONGLONG total, LONGLONG available);
    void SetLengthFailure(HRESULT hr);
    void SetReadLogging(bool enable);
    ULONG ReadCount() const;
    HRESULT GetReadLog(TlReadRecord *records, ULONG capacity, ULONG *count) const;
    void ClearReadLog();

private:
    // A read-only file descriptor, closed with its last user.
    struct File {
        explicit File(int fd) : fd(fd) {}
        ~File();
        File(const File &) = delete;
        File &operator=(const File &) = delete;
        const int fd;
    };

    struct Faults {
        LONGLONG failAt = -1;
        HRESULT failResult = E_FAIL;
        bool shortReads = false;
        DWORD delay = 0;
        LONGLONG lieTotal = -1;
        LONGLONG lieAvailable = -1;
        HRESULT lengthFailure = S_OK;
    };

    // The size of the data now, or -1 when it cannot be known.
    static LONGLONG SizeOf(const std::shared_ptr<const std::vector<BYTE>> &memory, const std::shared_ptr<File> &file);
    static HRESULT ReadFileBytes(const File &file, LONGLONG position, LONG length, BYTE *buffer, LONG *delivered);

    mutable std::mutex m_lock;
    std::shared_ptr<const std::vector<BYTE>> m_pMemory;
    std::shared_ptr<File> m_pFile;
    std::wstring m_strFileName;
    Faults m_Faults;
    ULONG m_nReadCount = 0;
    bool m_bLogReads = false;
    std::vector<TlReadRecord> m_ReadLog;
};

#pragma GCC visibility pop
