/*
 * Runs the decoder through the shell and gathers its exit code and output for the tests.
 * RunDecodeTool quotes each argument, sends the streams to files named by UniqueTestPath, reads
 * them back after the command ends and deletes them. The other functions are helpers that tests
 * also call directly.
 */
#include "tests/tools/tool_runner.h"

#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <unistd.h>

#include "tests/fixtures/opus_corpus.h"

namespace fs = std::filesystem;

std::string ShellQuote(const std::string &text)
{
    std::string quoted = "'";
    for (char ch : text)
        quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string DecodeToolPath() { return TL_DECODE_TOOL; }

std::string UniqueTestPath(const std::string &stem, const std::string &extension)
{
    static std::atomic<unsigned> counter{0};
    const fs::path dir = fs::path(TestTempDir()) / "tool-runs";
    fs::create_directories(dir);
    // The process id separates concurrent test processes and the counter separates calls within
    // one.
    return (dir / (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + extension)).string();
}

std::string Cat(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

std::vector<std::string> ToolRun::StderrLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(stderrText);
    std::string line;
    // A final newline does not add an empty line, and empty text gives no lines.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

ToolRun RunDecodeTool(const std::vector<std::string> &args, const std::string &shellSuffix)
{
    const std::string out = UniqueTestPath("stdout", ".bin");
    const std::string err = UniqueTestPath("stderr", ".txt");
    std::string command = ShellQuote(DecodeToolPath());
    for (const std::string &arg : args) {
        command += ' ';
        command += ShellQuote(arg);
    }
    command += " </dev/null 2>";
    command += ShellQuote(err);
    command += shellSuffix;
    // With a suffix, standard output is left for the suffix to direct, and stdoutBytes stays
    // empty.
    if (shellSuffix.empty()) {
        command += " >";
        command += ShellQuote(out);
    }
    const int status = RunCommand(command);

    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::error_code ignored;
    if (fs::exists(out)) {
        run.stdoutBytes = ReadFileBytes(out);
        fs::remove(out, ignored);
    }
    if (fs::exists(err)) {
        const std::vector<uint8_t> text = ReadFileBytes(err);
        run.stderrText.assign(text.begin(), text.end());
        fs::remove(err, ignored);
    }
    return run;
}

std::vector<int16_t> SamplesFromBytes(const std::vector<uint8_t> &bytes, size_t offset)
{
    std::vector<int16_t> samples;
    // Without this check the subtraction below would wrap around to a huge size.
    if (offset > bytes.size())
        return samples;
    // An odd last byte is dropped: 5 bytes give 2 samples.
    samples.resize((bytes.size() - offset) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
    return samples;
}
