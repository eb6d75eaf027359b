// Where the decoded PCM goes: a raw stream (a file or standard output) or a
// WAV file. Bytes arrive as the filter delivers them: signed 16-bit
// little-endian, channels interleaved, in pieces of any length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class PcmOutput {
public:
    virtual ~PcmOutput() = default;
    // False with *error set when the bytes cannot be written.
    virtual bool Write(const uint8_t *data, size_t length, std::string *error) = 0;
    // Completes the output (a WAV header's sizes) and closes it.
    virtual bool Finish(std::string *error) = 0;
    // Bytes handed to Write so far.
    virtual uint64_t BytesWritten() const = 0;
};

// Raw PCM exactly as delivered, to standard output or a new file.
class RawPcmOutput final : public PcmOutput {
public:
    // Standard output (not closed by Finish).
    static std::unique_ptr<RawPcmOutput> ToStandardOutput();
    // A new file (truncated if it exists); null with *error set on failure.
    static std::unique_ptr<RawPcmOutput> ToFile(const std::string &path, std::string *error);

    ~RawPcmOutput() override;
    bool Write(const uint8_t *data, size_t length, std::string *error) override;
    bool Finish(std::string *error) override;
    uint64_t BytesWritten() const override { return m_nBytes; }

private:
    RawPcmOutput(std::FILE *file, bool owned, std::string name);

    std::FILE *m_pFile;
    bool m_bOwned;
    std::string m_Name;
    uint64_t m_nBytes = 0;
};

// Describes the last C library error on a named output, for error lines.
std::string OutputErrorText(const std::string &what, const std::string &name, int error);
