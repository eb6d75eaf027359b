// CMultiFiles: an ordered list of files, its parts, read as one contiguous,
// read-only byte range through a small file-like interface. A source opened
// from one name is a thin layer over one Win32 handle whose length follows
// the file as it grows; a source opened from a part list records each part's
// size and time offset, keeps at most one part open and switches parts as
// seeks and reads need. Nothing is buffered: every read goes to the system,
// one system read per part touched.
//
// Every failure is reported by a return value (false, fewer bytes, a seek
// result other than the requested position); nothing raises or logs. No lock:
// one thread at a time uses a source.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "platform/sdk.h"
#include "source/file_part.h"

class CMultiFiles {
public:
    CMultiFiles() = default;
    virtual ~CMultiFiles();
    CMultiFiles(const CMultiFiles &) = delete;
    CMultiFiles &operator=(const CMultiFiles &) = delete;

    // The source becomes the one named file, opened at once.
    virtual bool Open(LPCWSTR name);
    // The source becomes the listed parts, in list order; an empty list opens
    // nothing and succeeds. With more than one part none stays open.
    virtual bool OpenParts(const std::list<FilePart> &parts);
    // The new position in the joined range. Where the position cannot be
    // reached, a value other than the requested one (see SeekFailed).
    virtual ULONGLONG Seek(LONGLONG offset, DWORD origin);
    virtual ULONGLONG GetLength();
    // Up to count bytes at the current position; the number placed.
    virtual UINT Read(BYTE *buffer, UINT count);
    virtual void Close();

protected:
    virtual bool SelectPart(int n);
    virtual void ReleasePart();
    virtual void ClearParts();

    // Where the time offset of each part that becomes open is written (not owned).
    REFERENCE_TIME *m_pTimeOffsetOut = nullptr;
    std::vector<std::wstring> m_PartNames;
    // Both empty for a one-name source, else one entry per name.
    std::vector<ULONGLONG> m_PartSizes;
    std::vector<REFERENCE_TIME> m_PartTimeOffsets;
    HANDLE m_hPart = INVALID_HANDLE_VALUE;
    int m_nPart = -1;
    ULONGLONG m_llTotal = 0;

private:
    // The answer of a seek that cannot land on target: never target itself.
    static ULONGLONG SeekFailed(ULONGLONG target);
    ULONGLONG SeekParts(ULONGLONG target);
};
