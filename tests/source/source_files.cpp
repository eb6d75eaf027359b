/*
 * Gives each test a scratch directory of its own and the wide paths of files inside it. The
 * constructor clears and creates the directory and the destructor removes it, so paths handed out
 * are useful only while the ScratchFiles object lives. Names are joined to the directory as UTF-8,
 * which the file streams open directly, and are widened only for the caller. A failed write
 * throws, which ends the test at its cause.
 */
#include "tests/source/source_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/fixtures/opus_corpus.h"

namespace fs = std::filesystem;

ScratchFiles::ScratchFiles()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "outside-a-test";
    // Parameterized tests have slashes in their names, which would otherwise nest directories.
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    // The process id keeps test processes running at the same time apart.
    m_dir = TestTempDir() + "/source/" + std::to_string(getpid()) + "-" + name;
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
}

ScratchFiles::~ScratchFiles()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::wstring ScratchFiles::Write(const std::string &name, const std::vector<BYTE> &bytes)
{
    std::ofstream out(Utf8Path(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + Utf8Path(name));
    return Path(name);
}

void ScratchFiles::Append(const std::string &name, const std::vector<BYTE> &bytes)
{
    std::ofstream out(Utf8Path(name), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot append to " + Utf8Path(name));
}

std::wstring ScratchFiles::Path(const std::string &name) const { return WideFromUtf8(Utf8Path(name)); }

std::string ScratchFiles::Utf8Path(const std::string &name) const { return m_dir + "/" + name; }

std::wstring WideFromUtf8(const std::string &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
        // The mask keeps the lead byte's payload bits: c3 a9 has one extra byte, so c3 & 1f = 3,
        // and 3 << 6 | 29 gives e9.
        uint32_t code = extra == 0 ? lead : lead & (0x3f >> extra);
        if (i + static_cast<size_t>(extra) >= text.size())
            throw std::invalid_argument("truncated UTF-8");
        for (int k = 1; k <= extra; ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3f);
        out.push_back(static_cast<wchar_t>(code));
        i += 1 + static_cast<size_t>(extra);
    }
    return out;
}

TwoParts WriteTwoParts(ScratchFiles &files, const std::string &name, const std::vector<BYTE> &bytes, size_t cut)
{
    // The cut must not exceed the size; at 0 or at the size, one part is an empty file.
    const auto middle = bytes.begin() + static_cast<std::ptrdiff_t>(cut);
    TwoParts parts;
    parts.first = files.Write(name + ".1", std::vector<BYTE>(bytes.begin(), middle));
    parts.second = files.Write(name + ".2", std::vector<BYTE>(middle, bytes.end()));
    return parts;
}
