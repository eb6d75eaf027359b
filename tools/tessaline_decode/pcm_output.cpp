/*
 * Writes raw PCM through a buffered stdio stream, either standard output or a file the object
 * owns. The two factories create the object, Write appends and counts bytes, and Finish flushes,
 * closes an owned file and reports late errors.
 */
#include "tools/tessaline_decode/pcm_output.h"

#include <cerrno>
#include <cstring>

namespace {

// Large stdio buffers: deliveries are a few KiB each.
constexpr size_t kOutputBuffer = 1 << 16;

}  // namespace

std::string OutputErrorText(const std::string &what, const std::string &name, int error)
{
    return what + " '" + name + "': " + std::strerror(error);
}

RawPcmOutput::RawPcmOutput(std::FILE *file, bool owned, std::string name)
    : m_pFile(file), m_bOwned(owned), m_Name(std::move(name))
{
    // setvbuf must come before any other operation on the stream, hence in the constructor.
    std::setvbuf(m_pFile, nullptr, _IOFBF, kOutputBuffer);
}

RawPcmOutput::~RawPcmOutput()
{
    // Finish nulls the pointer, so a file is closed here only when Finish was never called.
    if (m_bOwned && m_pFile)
        std::fclose(m_pFile);
}

std::unique_ptr<RawPcmOutput> RawPcmOutput::ToStandardOutput()
{
    return std::unique_ptr<RawPcmOutput>(new RawPcmOutput(stdout, false, "standard output"));
}

std::unique_ptr<RawPcmOutput> RawPcmOutput::ToFile(const std::string &path, std::string *error)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = OutputErrorText("cannot create", path, errno);
        return nullptr;
    }
    return std::unique_ptr<RawPcmOutput>(new RawPcmOutput(file, true, path));
}

bool RawPcmOutput::Write(const uint8_t *data, size_t length, std::string *error)
{
    if (length == 0)
        return true;
    if (!m_pFile || std::fwrite(data, 1, length, m_pFile) != length) {
        *error = OutputErrorText("cannot write to", m_Name, errno);
        return false;
    }
    // Counts only writes that succeeded in full.
    m_nBytes += length;
    return true;
}

bool RawPcmOutput::Finish(std::string *error)
{
    if (!m_pFile)
        return true;
    bool ok = std::fflush(m_pFile) == 0;
    // Saved before fclose can overwrite errno; a flush error takes precedence over a later close
    // error.
    int code = errno;
    if (m_bOwned) {
        if (std::fclose(m_pFile) != 0 && ok) {
            ok = false;
            code = errno;
        }
    }
    m_pFile = nullptr;
    if (!ok)
        *error = OutputErrorText("cannot write to", m_Name, code);
    return ok;
}
