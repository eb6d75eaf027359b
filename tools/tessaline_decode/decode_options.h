// Command line of tessaline-decode, in the manner of opusdec:
//   tessaline-decode [options] INPUT.opus [OUTPUT]
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class OutputKind {
    Discard,    // no OUTPUT: decode and discard (for timing)
    Wav,        // OUTPUT ending in .wav (any case)
    RawStdout,  // OUTPUT "-": raw PCM to standard output
    RawFile,    // any other OUTPUT: raw PCM to that file
};

struct DecodeOptions {
    std::string input;
    std::string output;
    OutputKind outputKind = OutputKind::Discard;
    bool hasStart = false;
    double startSeconds = 0.0;
    bool hasStop = false;
    double stopSeconds = 0.0;
    bool info = false;
    bool log = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// INPUT "-": the stream comes on standard input.
constexpr const char *kStandardStream = "-";

// Parses the arguments after the program name. False with a one-line *error
// for an unknown option, a missing or bad value, a missing input, too many
// operands, or a stop not after the start; --help and --version need no input. "--" ends the options;
// "--start=5" and "--start 5" are both accepted.
bool ParseDecodeOptions(const std::vector<std::string> &args, DecodeOptions *options, std::string *error);

// A time as SECONDS ("90", "1.5"), M:SS ("1:30", "1:30.5") or H:MM:SS
// ("0:01:30"): no sign, the fields after the first of two digits and below
// 60, a fraction only on the seconds. False for anything else.
bool ParseTimeText(const std::string &text, double *seconds);

// Seconds to 100-nanosecond units, rounded to the nearest unit.
int64_t SecondsToReferenceTime(double seconds);

// The help text.
std::string DecodeUsage(const std::string &program);
