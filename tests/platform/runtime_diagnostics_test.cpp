// Contract of the per-thread last error and of OutputDebugStringW, which
// writes to standard error only while TL_DEBUG_OUTPUT is set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tessaline/platform/win32.h"

namespace {

// Checks that one thread's last error does not leak into another, and that debug text reaches
// standard error as UTF-8 only when switched on. The output test points the process's standard
// error descriptor at a file, runs a callback, restores the descriptor and compares what the file
// holds.
TEST(RuntimeLastError, IsKeptPerThread)
{
    SetLastError(ERROR_FILE_NOT_FOUND);
    // Starts non-zero, so the expected ERROR_SUCCESS can only come from the new thread's own
    // value.
    DWORD seenInThread = 1;
    std::thread other([&] {
        seenInThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    EXPECT_EQ(seenInThread, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Standard error captured into a file for the duration of a call.
std::string CaptureStderr(void (*action)())
{
    const std::string path = std::string(TL_TEST_TMPDIR) + "/debug_output_" + std::to_string(getpid()) + ".txt";
    // Text already buffered has to go out first, or it would land in the capture file.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    close(fd);
    action();
    // Flushed while the descriptor still points at the file, before the original is put back.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::filesystem::remove(path);
    return content.str();
}

TEST(RuntimeDebugOutput, WritesUtf8ToStandardErrorOnlyWhenEnabled)
{
    unsetenv("TL_DEBUG_OUTPUT");
    EXPECT_EQ(CaptureStderr([] { OutputDebugStringW(L"silent\n"); }), "");
    // Set but empty counts as off.
    setenv("TL_DEBUG_OUTPUT", "", 1);
    EXPECT_EQ(CaptureStderr([] { OutputDebugStringW(L"silent\n"); }), "");
    setenv("TL_DEBUG_OUTPUT", "1", 1);
    EXPECT_EQ(CaptureStderr([] {
                  OutputDebugStringW(L"CBaseSplitterFilter \u3010x\u3011\n");
                  // A null string adds nothing to the expected output.
                  OutputDebugStringW(nullptr);
              }),
              "CBaseSplitterFilter \xe3\x80\x90x\xe3\x80\x91\n");
    unsetenv("TL_DEBUG_OUTPUT");
}

}  // namespace
