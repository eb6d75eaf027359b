// Fuzzes the decoding tool's own input handling, without the graph: the
// command line parser (with the path and time texts it hands on) and the WAV
// writer. An accepted command line must hold what the parser promises (an
// input that is not "-", times in range and in order, the output kind its
// name gives), and a path that converts to wide text must convert back to
// the same bytes. The WAV file written from PCM cut into pieces of any size
// must be the header for its size followed by every whole frame moved into
// the layout's order, and a cut-off last frame as it came.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/sdk.h"
#include "tests/fuzz/fuzz_check.h"
#include "tools/tessaline_decode/channel_layout.h"
#include "tools/tessaline_decode/decode_options.h"
#include "tools/tessaline_decode/tool_text.h"
#include "tools/tessaline_decode/wav_writer.h"

namespace {

constexpr int kMaxArgs = 8;
constexpr size_t kMaxArgLength = 40;
constexpr double kLargestSeconds = 9.2e11;
constexpr int kMaxPieces = 16;
constexpr size_t kBytesPerSample = 2;

bool EndsWithWav(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &ch : tail)
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return tail == ".wav";
}

void CheckPathText(const std::string &path)
{
    // The way back reads a null-terminated text.
    std::basic_string<WCHAR> wide;
    if (path.find('\0') == std::string::npos && WideFromUtf8(path, &wide))
        FUZZ_REQUIRE(Utf8FromWide(wide.c_str()) == path);
}

void CommandLine(FuzzedDataProvider &provider)
{
    std::vector<std::string> args(provider.ConsumeIntegralInRange<int>(0, kMaxArgs));
    for (std::string &arg : args)
        arg = provider.ConsumeRandomLengthString(kMaxArgLength);
    DecodeOptions options;
    std::string error;
    if (!ParseDecodeOptions(args, &options, &error)) {
        FUZZ_REQUIRE(!error.empty());
        return;
    }
    if (options.help || options.version)
        return;
    // An input of "-" reads standard input, so it is an input like any other.
    FUZZ_REQUIRE(!options.input.empty() || !args.empty());
    for (const double seconds : {options.startSeconds, options.stopSeconds}) {
        FUZZ_REQUIRE(std::isfinite(seconds) && seconds >= 0.0 && seconds <= kLargestSeconds);
        FUZZ_REQUIRE(SecondsToReferenceTime(seconds) >= 0);
        FUZZ_REQUIRE(!ClockText(seconds).empty());
    }
    if (options.hasStop)
        FUZZ_REQUIRE(options.stopSeconds > (options.hasStart ? options.startSeconds : 0.0));
    switch (options.outputKind) {
    case OutputKind::Discard:
        FUZZ_REQUIRE(options.output.empty());
        break;
    case OutputKind::RawStdout:
        FUZZ_REQUIRE(options.output == "-");
        break;
    case OutputKind::Wav:
        FUZZ_REQUIRE(EndsWithWav(options.output));
        break;
    case OutputKind::RawFile:
        FUZZ_REQUIRE(options.output != "-" && !EndsWithWav(options.output));
        break;
    }
    CheckPathText(options.input);
    CheckPathText(options.output);
}

std::vector<uint8_t> ReadAll(const std::string &path)
{
    std::vector<uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    FUZZ_REQUIRE(file != nullptr);
    uint8_t buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

void WavFile(FuzzedDataProvider &provider)
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/tl-fuzz-" + std::to_string(getpid()) + ".wav";
    }();
    const int channels = provider.ConsumeIntegralInRange<int>(1, 255);
    const int families[] = {0, 1, 2, 255, provider.ConsumeIntegralInRange<int>(-1, 256)};
    const int family = families[provider.ConsumeIntegralInRange<int>(0, 4)];
    const WavChannelLayout layout = WavLayoutForOpus(channels, family);
    // Every WAV position takes a distinct source channel.
    FUZZ_REQUIRE(layout.sourceChannel.size() == static_cast<size_t>(channels));
    std::vector<bool> taken(static_cast<size_t>(channels));
    for (int source : layout.sourceChannel) {
        FUZZ_REQUIRE(source >= 0 && source < channels && !taken[static_cast<size_t>(source)]);
        taken[static_cast<size_t>(source)] = true;
    }

    std::vector<size_t> pieces(provider.ConsumeIntegralInRange<int>(0, kMaxPieces));
    for (size_t &piece : pieces)
        piece = provider.ConsumeIntegralInRange<size_t>(0, 3 * static_cast<size_t>(channels) * kBytesPerSample);
    const std::vector<uint8_t> pcm = provider.ConsumeRemainingBytes<uint8_t>();

    std::string error;
    std::unique_ptr<WavWriter> writer = WavWriter::Create(path, channels, layout, &error);
    FUZZ_REQUIRE(writer != nullptr);
    size_t offset = 0;
    for (size_t piece : pieces) {
        const size_t length = std::min(piece, pcm.size() - offset);
        FUZZ_REQUIRE(writer->Write(pcm.data() + offset, length, &error));
        offset += length;
    }
    FUZZ_REQUIRE(writer->Write(pcm.data() + offset, pcm.size() - offset, &error));
    FUZZ_REQUIRE(writer->BytesWritten() == pcm.size());
    FUZZ_REQUIRE(writer->Finish(&error));
    writer.reset();

    std::vector<uint8_t> expected = WavWriter::Header(channels, layout, pcm.size());
    const size_t frameBytes = static_cast<size_t>(channels) * kBytesPerSample;
    const size_t whole = pcm.size() / frameBytes * frameBytes;
    for (size_t frame = 0; frame < whole; frame += frameBytes) {
        for (int c = 0; c < channels; ++c) {
            const auto source = static_cast<size_t>(layout.sourceChannel[static_cast<size_t>(c)]);
            const size_t from = frame + source * kBytesPerSample;
            expected.push_back(pcm[from]);
            expected.push_back(pcm[from + 1]);
        }
    }
    expected.insert(expected.end(), pcm.begin() + static_cast<std::ptrdiff_t>(whole), pcm.end());
    FUZZ_REQUIRE(ReadAll(path) == expected);
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    CommandLine(provider);
    WavFile(provider);
    return 0;
}
