#include "tools/tessaline_decode/decode_options.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace {

constexpr double kUnitsPerSecond = 10000000.0;
// Beyond this a time no longer fits the 64-bit 100 ns count (about 29000 years).
constexpr double kLargestSeconds = 9.2e11;

bool EndsWithWav(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& ch : tail)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".wav";
}

bool ParseSeconds(const std::string& option, const std::string& text, double* seconds, std::string* error)
{
    double value = 0.0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
        *error = option + " needs a number of seconds, not '" + text + "'";
        return false;
    }
    if (value < 0.0) {
        *error = option + " cannot be negative (" + text + ")";
        return false;
    }
    if (value > kLargestSeconds) {
        *error = option + " is too large (" + text + ")";
        return false;
    }
    *seconds = value;
    return true;
}

} // namespace

int64_t SecondsToReferenceTime(double seconds) { return int64_t(std::llround(seconds * kUnitsPerSecond)); }

bool ParseDecodeOptions(const std::vector<std::string>& args, DecodeOptions* options, std::string* error)
{
    DecodeOptions parsed;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        const size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        if (name == "--start" || name == "--stop") {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = name + " needs a number of seconds";
                    return false;
                }
                value = args[++i];
            }
            const bool start = name == "--start";
            if (!ParseSeconds(name, value, start ? &parsed.startSeconds : &parsed.stopSeconds, error))
                return false;
            (start ? parsed.hasStart : parsed.hasStop) = true;
            continue;
        }
        if (hasValue) {
            *error = "option " + name + " takes no value";
            return false;
        }
        if (name == "--info")
            parsed.info = true;
        else if (name == "--log")
            parsed.log = true;
        else if (name == "--quiet" || name == "-q")
            parsed.quiet = true;
        else if (name == "--help" || name == "-h")
            parsed.help = true;
        else {
            *error = "unknown option " + name;
            return false;
        }
    }

    if (parsed.help) {
        *options = parsed;
        return true;
    }
    if (operands.empty()) {
        *error = "no input file given";
        return false;
    }
    if (operands.size() > 2) {
        *error = "too many arguments (expected INPUT.opus [OUTPUT]): '" + operands[2] + "'";
        return false;
    }
    parsed.input = operands[0];
    if (parsed.input == "-") {
        *error = "reading from standard input is not supported: give the input file's path";
        return false;
    }
    if (operands.size() == 2) {
        parsed.output = operands[1];
        if (parsed.output == "-")
            parsed.outputKind = OutputKind::RawStdout;
        else if (EndsWithWav(parsed.output))
            parsed.outputKind = OutputKind::Wav;
        else
            parsed.outputKind = OutputKind::RawFile;
    }
    if (parsed.hasStop && parsed.stopSeconds <= (parsed.hasStart ? parsed.startSeconds : 0.0)) {
        *error = parsed.hasStart ? "--stop must be later than --start" : "--stop must be later than 0";
        return false;
    }
    *options = parsed;
    return true;
}

std::string DecodeUsage(const std::string& program)
{
    return "Usage: " + program + " [options] INPUT.opus [OUTPUT]\n"
           "\n"
           "Decodes an Ogg Opus file through the Tessaline DirectShow filter to 16-bit 48000 Hz PCM,\n"
           "exactly as the filter delivers it (no trimming, no resampling, no extra dither).\n"
           "\n"
           "OUTPUT:\n"
           "  NAME.wav          a WAV file (more than 2 channels: WAVE_FORMAT_EXTENSIBLE with the\n"
           "                    stream's speaker mask, channels in the mask's order)\n"
           "  -                 raw signed 16-bit little-endian PCM to standard output\n"
           "  any other NAME    raw PCM to that file\n"
           "  (omitted)         decode and discard (for timing)\n"
           "\n"
           "Options:\n"
           "  --start SECONDS   start decoding at this position (set through IMediaSeeking)\n"
           "  --stop SECONDS    stop at this position\n"
           "  --info            print the stream's header, duration, output type, bit rates and properties\n"
           "  --log             copy every line of the filter's log to standard error\n"
           "  --quiet, -q       no progress bar or summary\n"
           "  --help, -h        this text\n"
           "\n"
           "Exit status: 0 when decoded, 1 when the input, the filter or the output failed, 2 for a\n"
           "bad command line.\n";
}
