// Peak resident memory of tessaline-decode against the length decoded: the
// tool decodes stereo 128 kbit/s Ogg Opus files of 10 seconds, 10 minutes and
// an hour (or the lengths given in seconds on the command line) in a child
// process each, and the child's ru_maxrss is printed for each length with the
// spread between them (target: flat within 1 MiB, as nothing the tool keeps
// should grow with the audio). The files are made on first use with sox and
// opusenc in the build tree, piped so that no hour of WAV lands on disk.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/tool_child.h"

namespace fs = std::filesystem;

namespace {

constexpr int kBitrateKbps = 128;
constexpr long kFlatTargetKiB = 1024;
constexpr long kDefaultSeconds[] = {10, 600, 3600};

std::string BenchFile(long seconds)
{
    const fs::path dir = fs::path(TL_BENCH_DATA_DIR);
    fs::create_directories(dir);
    const std::string stem = "stereo-" + std::to_string(seconds) + "s-" + std::to_string(kBitrateKbps) + "k";
    const fs::path opus = dir / (stem + ".opus");
    if (fs::exists(opus))
        return opus.string();
    const fs::path part = dir / (stem + ".opus.part");
    // Pink noise under two tones (the content the decoding benchmark uses), as
    // raw PCM into the encoder: a WAV header on a pipe cannot carry its length.
    const std::string sox = "sox -R -D -n -r 48000 -c 2 -b 16 -e signed-integer -t raw - synth " +
                            std::to_string(seconds) + " pinknoise pinknoise synth sine mix 330 sine mix 495 vol 0.4";
    const std::string enc = "opusenc --quiet --serial 1234 --bitrate " + std::to_string(kBitrateKbps) +
                            " --raw --raw-rate 48000 --raw-chan 2 --raw-bits 16 - '" + part.string() + "'";
    std::fprintf(stderr, "making %s (once)\n", opus.string().c_str());
    // bash for pipefail: a failed sox must not leave a short file behind.
    if (std::system(("bash -o pipefail -c \"" + sox + " | " + enc + "\"").c_str()) != 0)
        throw std::runtime_error("cannot make " + opus.string() + " with sox and opusenc");
    fs::rename(part, opus);
    return opus.string();
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<long> lengths;
    for (int i = 1; i < argc; ++i) {
        char *end = nullptr;
        const long seconds = std::strtol(argv[i], &end, 10);
        if (!end || *end || seconds <= 0) {
            std::fprintf(stderr, "usage: %s [SECONDS...]\n", argv[0]);
            return 2;
        }
        lengths.push_back(seconds);
    }
    if (lengths.empty())
        lengths.assign(std::begin(kDefaultSeconds), std::end(kDefaultSeconds));

    try {
        long lowest = 0;
        long highest = 0;
        bool allDecoded = true;
        std::printf("tessaline-decode, stereo %d kbit/s, peak resident memory by length decoded:\n", kBitrateKbps);
        for (size_t i = 0; i < lengths.size(); ++i) {
            const std::string path = BenchFile(lengths[i]);
            const ChildRun run = RunToolChild(path);
            allDecoded = allDecoded && run.status == 0;
            lowest = i == 0 ? run.maxRssKiB : std::min(lowest, run.maxRssKiB);
            highest = i == 0 ? run.maxRssKiB : std::max(highest, run.maxRssKiB);
            std::printf("  %6ld s of audio: exit %d, %8.3f s, peak resident memory %8ld KiB (%.2f MiB)\n", lengths[i],
                        run.status, run.seconds, run.maxRssKiB, double(run.maxRssKiB) / 1024.0);
        }
        std::printf("spread: %ld KiB (target: within %ld KiB)%s%s\n", highest - lowest, kFlatTargetKiB,
                    highest - lowest <= kFlatTargetKiB ? "" : "  ABOVE TARGET",
                    allDecoded ? "" : "  (a decode FAILED)");
        return allDecoded ? 0 : 1;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
