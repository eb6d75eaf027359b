/*
 * Copies a descriptor into an unlinked temporary file and offers it again under a /proc path. Fill
 * must succeed before Path is used, and the object must outlive each use of that path, because its
 * destructor closes the descriptor that keeps the file alive.
 */
#include "tools/tessaline_decode/input_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kCopyStep = 1 << 16;

std::string TemporaryDirectory()
{
    const char *named = std::getenv("TMPDIR");
    return named && *named ? named : "/tmp";
}

}  // namespace

InputSpool::~InputSpool()
{
    if (m_nFile >= 0)
        ::close(m_nFile);
}

bool InputSpool::Fill(int input, std::string *error)
{
    std::string pattern = TemporaryDirectory() + "/tessaline-decode-stdin-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int file = ::mkostemp(name.data(), O_CLOEXEC);
    if (file < 0) {
        *error = "cannot create a temporary file for standard input in '" + TemporaryDirectory() +
                 "': " + std::strerror(errno);
        return false;
    }
    // Gone from the directory at once: nothing is left behind, whatever ends the process.
    ::unlink(name.data());
    // Kept before the copying starts, so the destructor closes the file even when Fill fails
    // halfway.
    m_nFile = file;
    m_Path = "/proc/self/fd/" + std::to_string(file);

    std::vector<char> buffer(kCopyStep);
    for (;;) {
        const ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            *error = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        // A write may take fewer bytes than offered: if 4096 of 65536 are taken, the next call
        // offers the remaining 61440 from offset 4096.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(m_nFile, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                *error = std::string("cannot copy standard input to a temporary file: ") + std::strerror(errno);
                return false;
            }
            done += put;
        }
    }
}
