// Win32 file access over POSIX descriptors. Share modes are enforced among
// the handles of this process, as Windows enforces them among all handles
// (POSIX has no mandatory sharing); errors map to Win32 codes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/runtime/win32/files_view.h"
#include "platform/runtime/win32/handles.h"
#include "platform/runtime/win32/wide_text.h"

namespace tl::runtime {
namespace {

constexpr mode_t kCreateMode = 0666;  // narrowed by the umask, like any created file
// One system call moves at most this much; larger requests loop.
constexpr size_t kMaxTransfer = static_cast<size_t>(INT_MAX) & ~static_cast<size_t>(0xFFF);

std::atomic<LONG> g_nReadFileCalls{0};

// The access and share mode of every open file handle, by file identity.
struct OpenMode {
    DWORD access;
    DWORD share;
};
using FileKey = std::pair<dev_t, ino_t>;
using OpenModes = std::multimap<FileKey, OpenMode>;
// Never destroyed: handles still open at exit close after every other static.
std::mutex &g_sharingLock = *new std::mutex;
OpenModes &g_openModes = *new OpenModes;

// Whether a new open with this access and share mode is refused by the
// handles already open on the file (each side must share what the other uses).
bool SharingViolationLocked(const FileKey &key, DWORD access, DWORD share)
{
    const auto [first, last] = g_openModes.equal_range(key);
    for (auto it = first; it != last; ++it) {
        const OpenMode &open = it->second;
        if (((access & GENERIC_READ) && !(open.share & FILE_SHARE_READ)) ||
            ((access & GENERIC_WRITE) && !(open.share & FILE_SHARE_WRITE)) ||
            ((open.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) ||
            ((open.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)))
            return true;
    }
    return false;
}

class FileObject : public KernelObject {
public:
    // Takes the descriptor and the entry that records its open mode.
    FileObject(int fd, OpenModes::iterator mode) : m_fd(fd), m_mode(mode) {}
    ~FileObject() override
    {
        {
            std::lock_guard<std::mutex> lock(g_sharingLock);
            g_openModes.erase(m_mode);
        }
        close(m_fd);
    }
    int Fd() const { return m_fd; }

private:
    const int m_fd;
    const OpenModes::iterator m_mode;
};

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EINVAL:
    case EFAULT:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// Windows tells a missing directory from a missing file.
DWORD OpenError(int error, const std::string &path)
{
    if (error == ENOENT) {
        const size_t slash = path.rfind('/');
        struct stat parent;
        if (slash != std::string::npos && slash > 0 && stat(path.substr(0, slash).c_str(), &parent) != 0)
            return ERROR_PATH_NOT_FOUND;
    }
    return ErrorFromErrno(error);
}

// Open flags for the access and creation disposition; false when either is invalid.
bool OpenFlags(DWORD access, DWORD creation, int *flags)
{
    const bool read = (access & GENERIC_READ) != 0;
    const bool write = (access & GENERIC_WRITE) != 0;
    int f = O_CLOEXEC;
    f |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
    case CREATE_NEW:
        f |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        f |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        f |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!write)
            return false;
        f |= O_TRUNC;
        break;
    default:
        return false;
    }
    *flags = f;
    return true;
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace
}  // namespace tl::runtime

using namespace tl::runtime;

LONG TlFileReadCalls() { return g_nReadFileCalls.load(); }

EXTERN_C HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD creation,
                                   DWORD, HANDLE)
{
    int flags = 0;
    if (!fileName || !OpenFlags(access, creation, &flags)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!*fileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    try {
        const std::string path = WideToUtf8(fileName);
        // Held from the check to the record, so that two opens cannot both pass.
        std::unique_lock<std::mutex> sharing(g_sharingLock);
        struct stat before;
        const bool existed = stat(path.c_str(), &before) == 0;
        // Checked before opening: a refused open must not truncate the file.
        if (existed && SharingViolationLocked(FileKey(before.st_dev, before.st_ino), access, share)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        int fd;
        do {
            fd = open(path.c_str(), flags, kCreateMode);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            SetLastError(OpenError(errno, path));
            return INVALID_HANDLE_VALUE;
        }
        // Windows opens no directory without backup semantics.
        struct stat opened;
        if (fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode)) {
            close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        std::shared_ptr<FileObject> file;
        try {
            const auto mode = g_openModes.emplace(FileKey(opened.st_dev, opened.st_ino), OpenMode{access, share});
            try {
                file = std::make_shared<FileObject>(fd, mode);
            } catch (...) {
                g_openModes.erase(mode);
                throw;
            }
        } catch (...) {
            close(fd);
            throw;
        }
        sharing.unlock();
        HANDLE handle = InsertHandle(std::move(file));
        if (!handle)
            return INVALID_HANDLE_VALUE;
        // Windows reports an existing file that the disposition allowed to be opened.
        const bool reportExisting = existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS);
        SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

EXTERN_C BOOL WINAPI ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, void *overlapped)
{
    ++g_nReadFileCalls;
    if (read)
        *read = 0;
    if (overlapped || !read || (!buffer && toRead > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = ReferenceHandleAs<FileObject>(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    auto *out = static_cast<BYTE *>(buffer);
    DWORD done = 0;
    while (done < toRead) {
        const size_t ask = std::min<size_t>(toRead - done, kMaxTransfer);
        const ssize_t n = ::read(file->Fd(), out + done, ask);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *read = done;
            return Fail(errno == EIO ? ERROR_READ_FAULT : ErrorFromErrno(errno));
        }
        if (n == 0)
            break;  // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    *read = done;
    return TRUE;
}

EXTERN_C BOOL WINAPI WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, void *overlapped)
{
    if (written)
        *written = 0;
    if (overlapped || !written || (!buffer && toWrite > 0))
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = ReferenceHandleAs<FileObject>(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    const auto *in = static_cast<const BYTE *>(buffer);
    DWORD done = 0;
    while (done < toWrite) {
        const size_t ask = std::min<size_t>(toWrite - done, kMaxTransfer);
        const ssize_t n = ::write(file->Fd(), in + done, ask);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *written = done;
            return Fail(errno == EIO ? ERROR_WRITE_FAULT : ErrorFromErrno(errno));
        }
        done += static_cast<DWORD>(n);
    }
    *written = done;
    return TRUE;
}

EXTERN_C BOOL WINAPI SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method)
{
    int whence;
    switch (method) {
    case FILE_BEGIN:
        whence = SEEK_SET;
        break;
    case FILE_CURRENT:
        whence = SEEK_CUR;
        break;
    case FILE_END:
        whence = SEEK_END;
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto file = ReferenceHandleAs<FileObject>(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    const off_t position = lseek(file->Fd(), static_cast<off_t>(distance.QuadPart), whence);
    if (position < 0)
        return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
    if (newPosition)
        newPosition->QuadPart = position;
    return TRUE;
}

EXTERN_C BOOL WINAPI GetFileSizeEx(HANDLE h, PLARGE_INTEGER size)
{
    if (!size)
        return Fail(ERROR_INVALID_PARAMETER);
    auto file = ReferenceHandleAs<FileObject>(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    // Asked at every call, so a file that grows is followed.
    struct stat st;
    if (fstat(file->Fd(), &st) != 0)
        return Fail(ErrorFromErrno(errno));
    size->QuadPart = st.st_size;
    return TRUE;
}
