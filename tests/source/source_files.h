// Files for the byte-source tests: a scratch directory per test, files
// written and grown by name, and the wide paths the sources are given. Names
// are UTF-8 in the test code; the wide path is built by hand (not through the
// C locale), so names outside ASCII reach the sources as written.
#pragma once

#include <string>
#include <vector>

#include "platform/sdk.h"

class ScratchFiles {
public:
    // A fresh directory named after the running test, under the test scratch directory.
    ScratchFiles();
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles &) = delete;
    ScratchFiles &operator=(const ScratchFiles &) = delete;

    // Writes (replaces) the file; its wide path.
    std::wstring Write(const std::string &name, const std::vector<BYTE> &bytes);
    // Adds bytes at the end of the file.
    void Append(const std::string &name, const std::vector<BYTE> &bytes);
    std::wstring Path(const std::string &name) const;
    std::string Utf8Path(const std::string &name) const;

private:
    std::string m_dir;
};

// UTF-8 text as wide characters (one per code point where wchar_t holds it).
std::wstring WideFromUtf8(const std::string &text);

// The wide path cut into two files at byte `cut`: "<name>.1" and "<name>.2".
struct TwoParts {
    std::wstring first;
    std::wstring second;
};
TwoParts WriteTwoParts(ScratchFiles &files, const std::string &name, const std::vector<BYTE> &bytes, size_t cut);
