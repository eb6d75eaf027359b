/*
 * Turns the argument list into a DecodeOptions record, or into a one-line error, and supplies the
 * help text. ParseDecodeOptions walks the arguments once, sorting them into options and operands,
 * then applies the checks that need the whole line. A time value passes through ParseSeconds,
 * which words the errors and caps the size, to ParseTimeText, which knows the syntax. That cap
 * lets SecondsToReferenceTime convert the result without overflow, so a time from elsewhere needs
 * its own bound first.
 */
#include "tools/tessaline_decode/decode_options.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>

#include "opus/ogg_opus_rules.h"
#include "splitter/reference_time.h"

namespace {

// Beyond this a time no longer fits the 64-bit 100 ns count (about 29000 years).
constexpr double kLargestSeconds = 9.2e11;

bool EndsWithWav(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    for (char &ch : tail)
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return tail == ".wav";
}

// Digits only (no sign, no spaces); false for an empty text or one too long to hold.
bool ParseWhole(std::string_view text, int64_t *value)
{
    // Twelve digits at most, so the largest value is 999999999999; from_chars cannot overflow on
    // that, which is why its result goes unchecked below.
    if (text.empty() || text.size() > 12)
        return false;
    for (char ch : text)
        if (ch < '0' || ch > '9')
            return false;
    *value = 0;
    std::from_chars(text.data(), text.data() + text.size(), *value);
    return true;
}

// Seconds: digits with an optional fraction ("90", "1.5", ".5"; not "90."), no sign, no exponent.
bool ParseSecondsField(std::string_view text, double *value)
{
    // The character test is needed because from_chars itself would take a minus sign, "inf" or
    // "nan". A lone "." fails on its last character and "1.2.3" on its two dot positions; the
    // empty test must stay ahead of back().
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos ||
        text.find('.') != text.rfind('.') || text.back() == '.')
        return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), *value, std::chars_format::fixed);
    return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(*value);
}

}  // namespace

bool ParseTimeText(const std::string &text, double *seconds)
{
    // SECONDS, M:SS or H:MM:SS; the fields after the first have two digits
    // and stay below 60, and only the last may have a fraction.
    std::vector<std::string_view> fields;
    std::string_view rest(text);
    // The views point into text, so nothing is copied. "0:01:30" splits into "0", "01" and "30";
    // empty fields are kept, so ":30" and "1:" fail in the field parsers.
    for (size_t colon; (colon = rest.find(':')) != std::string_view::npos; rest.remove_prefix(colon + 1))
        fields.push_back(rest.substr(0, colon));
    fields.push_back(rest);
    if (fields.size() > 3)
        return false;
    double last = 0.0;
    if (!ParseSecondsField(fields.back(), &last))
        return false;
    if (fields.size() == 1) {
        *seconds = last;
        return true;
    }
    // Without a dot, find gives npos and substr keeps the whole field. Counting just the digits
    // before the dot accepts "1:05.25" and rejects "1:5" and "1:.5".
    const std::string_view lastWhole = fields.back().substr(0, fields.back().find('.'));
    if (lastWhole.size() != 2 || last >= 60.0)
        return false;
    double total = 0.0;
    for (size_t i = 0; i + 1 < fields.size(); ++i) {
        int64_t value = 0;
        // The leading field has no width or range rule beyond ParseWhole's: "100:00" is 6000
        // seconds. A minutes field after hours must be two digits below 60.
        if (!ParseWhole(fields[i], &value) || (i > 0 && (fields[i].size() != 2 || value >= 60)))
            return false;
        // Each step moves the sum up one base-60 place: "1:02:03.5" gives 1, then 62, and the
        // final line makes 62 * 60 + 3.5 = 3723.5.
        total = total * 60.0 + double(value);
    }
    *seconds = total * 60.0 + last;
    return true;
}

namespace {

bool ParseSeconds(const std::string &option, const std::string &text, double *seconds, std::string *error)
{
    if (!text.empty() && text[0] == '-') {
        *error = option + " cannot be negative (" + text + ")";
        return false;
    }
    double value = 0.0;
    if (!ParseTimeText(text, &value)) {
        *error = option + " needs a time as SECONDS, M:SS or H:MM:SS (such as 90, 1:30, 1:30.5 or 0:01:30), not '" +
                 text + "'";
        return false;
    }
    // ParseTimeText sets no upper limit. At the cap itself, 9.2e11 seconds make 9.2e18 units,
    // still under the 64-bit maximum of about 9.22e18.
    if (value > kLargestSeconds) {
        *error = option + " is too large (" + text + ")";
        return false;
    }
    *seconds = value;
    return true;
}

}  // namespace

// The caller keeps the value in range, since llround has no defined result for one that does not
// fit. 1.5 seconds become 15000000 units.
int64_t SecondsToReferenceTime(double seconds) { return int64_t(std::llround(seconds * double(kTimeUnitsPerSecond))); }

bool ParseDecodeOptions(const std::vector<std::string> &args, DecodeOptions *options, std::string *error)
{
    // Filled separately and copied out on success, so a failed parse leaves *options as it was.
    DecodeOptions parsed;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // The size test makes an empty argument an operand and keeps arg[0] from being examined on
        // it.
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
        // Split at the first "=" of a long option. With "--start=" the value is empty but present,
        // so the time parser rejects it instead of the next argument being taken. "-q=1" is not
        // split and ends as an unknown option.
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        if (name == "--start" || name == "--stop") {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    *error = name + " needs a time";
                    return false;
                }
                // Advancing i keeps the loop from seeing the value as an argument of its own. It
                // is taken whatever it begins with, so "--start -5" gets the message about
                // negative times.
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
        else if (name == "--version")
            parsed.version = true;
        else {
            *error = "unknown option " + name;
            return false;
        }
    }

    // Help and version skip the operand checks, but not the loop above: an unknown option beside
    // --help is still an error.
    if (parsed.help || parsed.version) {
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
    // With one operand outputKind keeps its default, Discard. Operands do not record where they
    // stood, so "-" means standard output even after "--".
    if (operands.size() == 2) {
        parsed.output = operands[1];
        if (parsed.output == "-")
            parsed.outputKind = OutputKind::RawStdout;
        else if (EndsWithWav(parsed.output))
            parsed.outputKind = OutputKind::Wav;
        else
            parsed.outputKind = OutputKind::RawFile;
    }
    // Without --start the stop is measured against 0, so "--stop 0" fails; an equal pair such as 5
    // and 5 fails as well, as the span would be empty.
    if (parsed.hasStop && parsed.stopSeconds <= (parsed.hasStart ? parsed.startSeconds : 0.0)) {
        *error = parsed.hasStart ? "--stop must be later than --start" : "--stop must be later than 0";
        return false;
    }
    *options = parsed;
    return true;
}

// The rate comes from the constant, but the exit statuses are literal text: a change to the kExit
// values in decode_command.h has to be repeated here.
std::string DecodeUsage(const std::string &program)
{
    return "Usage: " + program +
           " [options] INPUT.opus [OUTPUT]\n"
           "\n"
           "Decodes an Ogg Opus file through the Tessaline DirectShow filter to 16-bit " +
           std::to_string(kOggOpusOutputRate) +
           " Hz PCM,\n"
           "exactly as the filter delivers it (no trimming, no resampling, no extra dither).\n"
           "\n"
           "INPUT:\n"
           "  NAME.opus         an Ogg Opus file\n"
           "  -                 standard input: copied to a temporary file first (the filter needs the\n"
           "                    stream's length and reads it at any position); the copy is removed\n"
           "                    however the tool ends\n"
           "\n"
           "OUTPUT:\n"
           "  NAME.wav          a WAV file (more than 2 channels: WAVE_FORMAT_EXTENSIBLE with the\n"
           "                    stream's speaker mask, channels in the mask's order)\n"
           "  -                 raw signed 16-bit little-endian PCM to standard output\n"
           "  any other NAME    raw PCM to that file (never the input itself)\n"
           "  (omitted)         decode and discard (for timing)\n"
           "\n"
           "Options:\n"
           "  --start TIME      start decoding at this position (set through IMediaSeeking)\n"
           "  --stop TIME       stop at this position\n"
           "  --info            print the stream's header, tags, duration, bit rate, output type and\n"
           "                    properties; without OUTPUT it only opens the stream (no decoding)\n"
           "  --log             copy every line of the filter's log to standard error\n"
           "  --quiet, -q       no progress bar, summary or notes\n"
           "  --version         the version\n"
           "  --help, -h        this text\n"
           "\n"
           "TIME is SECONDS, M:SS or H:MM:SS, with a fraction if wanted: 90, 1:30, 1:30.5, 0:01:30.\n"
           "\n"
           "Times shown are the delivered samples' own time stamps, as a DirectShow host sees them:\n"
           "the filter's stamp (counted from the start of the segment, that is from --start) plus the\n"
           "segment's start. A stamp is where the audio lies in the stream: 0 is the first sample after\n"
           "the pre-skip, and the stream's end is trimmed at its last granule position (RFC 7845).\n"
           "The filter seeks by byte position and stops after whole pages, so the audio delivered may\n"
           "start and end away from --start and --stop; when it does, a note on standard error says\n"
           "where it starts and ends by its time stamps, and the progress bar and summary count from\n"
           "those.\n"
           "\n"
           "Exit status: 0 when decoded; 1 when the input, the filter or the output failed (nothing\n"
           "delivered from a stream that has audio is a failure); 2 for a bad command line; 3 when\n"
           "decoded but the audio delivered falls short of the stream's duration by more than 120 ms,\n"
           "the longest Opus packet (the filter skipped damaged or missing data; a note says how much;\n"
           "not checked with --start or --stop). SIGINT or SIGTERM completes the output, then ends the\n"
           "tool by that signal.\n";
}
