// Runs tessaline-decode as a child process (a fresh process per run, so its
// dither generator starts at 22222) and collects what it wrote.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct ToolRun {
    int exitCode = -1;  // -1 when it did not exit normally
    std::vector<uint8_t> stdoutBytes;
    std::string stderrText;

    std::vector<std::string> StderrLines() const;
};

// Runs the tool with the arguments (each quoted for the shell) and optional
// extra shell text appended to the command (a pipe, say).
ToolRun RunDecodeTool(const std::vector<std::string> &args, const std::string &shellSuffix = "");

// The tool's path (from the build).
std::string DecodeToolPath();

// The parts joined (appending, which keeps g++ 12's -Wrestrict quiet where
// `"text" + std::string` does not).
std::string Cat(std::initializer_list<std::string_view> parts);

// Quotes text for the shell.
std::string ShellQuote(const std::string &text);

// Interleaved 16-bit little-endian samples from bytes.
std::vector<int16_t> SamplesFromBytes(const std::vector<uint8_t> &bytes, size_t offset = 0);

// A path under the test directory unique to this call.
std::string UniqueTestPath(const std::string &stem, const std::string &extension);
