// The command line of tessaline-decode: what each form selects, and every
// refusal with its message.

#include "tools/tessaline_decode/decode_options.h"

#include <gtest/gtest.h>

namespace {

// Tests the command-line parser directly, without running the tool. Tables pair argument lists
// with results: accepted lines are parsed and compared field by field, while refused lines must
// return false with an exact message and leave the caller's options unchanged. The time reader and
// the conversion to 100 ns units also have tests of their own, so a wrong start or stop can be
// traced to the text, the parser or the rounding. The tests share no state. Table rows are filled
// by position, so the member order of a row type matters.
struct Accepted {
    std::vector<std::string> args;
    std::string input;
    std::string output;
    // The output name alone decides this: no name discards, "-" is raw standard output, a name
    // ending in ".wav" in either case is WAV, and other names are raw files. A bare "wav" has no
    // dot and so is raw.
    OutputKind kind;
    // Tells "--start 0" from no --start, since both leave the time at 0.
    bool hasStart;
    double start;
    bool hasStop;
    double stop;
    bool info;
    bool log;
    bool quiet;
};

TEST(DecodeOptions, AcceptedCommandLines)
{
    // In the row with "--", the names after it begin with dashes but are still operands, and the
    // suffix still selects WAV.
    const std::vector<Accepted> cases = {
        {{"in.opus"}, "in.opus", "", OutputKind::Discard, false, 0, false, 0, false, false, false},
        {{"in.opus", "out.wav"}, "in.opus", "out.wav", OutputKind::Wav, false, 0, false, 0, false, false, false},
        {{"in.opus", "OUT.WAV"}, "in.opus", "OUT.WAV", OutputKind::Wav, false, 0, false, 0, false, false, false},
        {{"in.opus", "-"}, "in.opus", "-", OutputKind::RawStdout, false, 0, false, 0, false, false, false},
        {{"in.opus", "out.pcm"}, "in.opus", "out.pcm", OutputKind::RawFile, false, 0, false, 0, false, false, false},
        {{"in.opus", "wav"}, "in.opus", "wav", OutputKind::RawFile, false, 0, false, 0, false, false, false},
        {{"--info", "--log", "--quiet", "a", "b.wav"},
         "a",
         "b.wav",
         OutputKind::Wav,
         false,
         0,
         false,
         0,
         true,
         true,
         true},
        {{"-q", "a"}, "a", "", OutputKind::Discard, false, 0, false, 0, false, false, true},
        {{"--start", "1.5", "a"}, "a", "", OutputKind::Discard, true, 1.5, false, 0, false, false, false},
        {{"--start=2", "--stop=3.25", "a"}, "a", "", OutputKind::Discard, true, 2, true, 3.25, false, false, false},
        {{"a", "--stop", "10", "-"}, "a", "-", OutputKind::RawStdout, false, 0, true, 10, false, false, false},
        {{"--start", "0", "--stop", "0.02", "a"},
         "a",
         "",
         OutputKind::Discard,
         true,
         0,
         true,
         0.02,
         false,
         false,
         false},
        {{"--", "--odd-name.opus", "-x.wav"},
         "--odd-name.opus",
         "-x.wav",
         OutputKind::Wav,
         false,
         0,
         false,
         0,
         false,
         false,
         false},
    };
    for (const Accepted &c : cases) {
        std::string joined;
        for (const std::string &arg : c.args)
            joined += arg + ' ';
        // Names the failing row by its whole command line.
        SCOPED_TRACE(joined);
        DecodeOptions options;
        std::string error;
        // Stops at the first refused row, because the fields say nothing about a line that was not
        // accepted.
        ASSERT_TRUE(ParseDecodeOptions(c.args, &options, &error)) << error;
        EXPECT_EQ(options.input, c.input);
        EXPECT_EQ(options.output, c.output);
        EXPECT_EQ(options.outputKind, c.kind);
        EXPECT_EQ(options.hasStart, c.hasStart);
        // Rows without a start expect 0, so this also pins the default value.
        EXPECT_DOUBLE_EQ(options.startSeconds, c.start);
        EXPECT_EQ(options.hasStop, c.hasStop);
        EXPECT_DOUBLE_EQ(options.stopSeconds, c.stop);
        EXPECT_EQ(options.info, c.info);
        EXPECT_EQ(options.log, c.log);
        EXPECT_EQ(options.quiet, c.quiet);
        EXPECT_FALSE(options.help);
    }
}

// Builds the message for unreadable time text, so that the rows name just the option and the
// rejected text. An empty text ends in "not ''".
std::string TimeError(const std::string &option, const std::string &text)
{
    return option + " needs a time as SECONDS, M:SS or H:MM:SS (such as 90, 1:30, 1:30.5 or 0:01:30), not '" + text +
           "'";
}

TEST(DecodeOptions, RefusedCommandLinesSayWhy)
{
    // Time refusals fall into kinds: "1e300" is unreadable because exponents are not part of the
    // notation, 1000000000000 is readable but too large, and a minus before a good time is
    // negative. A stop equal to the start is refused too, as 5 and 5 show.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no input file given"},
        {{"--info"}, "no input file given"},
        {{"a", "b", "c"}, "too many arguments (expected INPUT.opus [OUTPUT]): 'c'"},
        {{"--frobnicate", "a"}, "unknown option --frobnicate"},
        {{"-x", "a"}, "unknown option -x"},
        {{"--info=1", "a"}, "option --info takes no value"},
        {{"a", "--start"}, "--start needs a time"},
        {{"--start", "abc", "a"}, TimeError("--start", "abc")},
        {{"--start", "1.5s", "a"}, TimeError("--start", "1.5s")},
        {{"--start=", "a"}, TimeError("--start", "")},
        {{"--stop", "nan", "a"}, TimeError("--stop", "nan")},
        {{"--stop", "inf", "a"}, TimeError("--stop", "inf")},
        {{"--start", "-1", "a"}, "--start cannot be negative (-1)"},
        {{"--start", "-0:30", "a"}, "--start cannot be negative (-0:30)"},
        {{"--stop", "1e300", "a"}, TimeError("--stop", "1e300")},
        {{"--stop", "1000000000000", "a"}, "--stop is too large (1000000000000)"},
        {{"--stop", "0", "a"}, "--stop must be later than 0"},
        {{"--start", "5", "--stop", "5", "a"}, "--stop must be later than --start"},
        {{"--start", "5", "--stop", "4", "a"}, "--stop must be later than --start"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(message);
        DecodeOptions options;
        // A marker that the parser would overwrite with "a" if it stored results before all checks
        // had passed.
        options.input = "untouched";
        std::string error;
        EXPECT_FALSE(ParseDecodeOptions(args, &options, &error));
        EXPECT_EQ(error, message);
        EXPECT_EQ(options.input, "untouched") << "a refused line leaves the options as they were";
    }
}

TEST(DecodeOptions, HelpAndVersionNeedNoInput)
{
    for (const char *flag : {"--help", "-h", "--version"}) {
        DecodeOptions options;
        std::string error;
        ASSERT_TRUE(ParseDecodeOptions({flag}, &options, &error)) << error;
        // Each flag sets its own field and leaves the other false.
        EXPECT_EQ(options.help, std::string(flag) != "--version");
        EXPECT_EQ(options.version, std::string(flag) == "--version");
    }
    const std::string usage = DecodeUsage("tessaline-decode");
    // Searching backwards from position 0 can match just at the beginning, so this is a
    // starts-with test.
    EXPECT_EQ(usage.rfind("Usage: tessaline-decode [options] INPUT.opus [OUTPUT]\n", 0), 0u);
    for (const char *option : {"--start TIME", "--stop TIME", "--info", "--log", "--quiet", "--version", "--help",
                               "90, 1:30, 1:30.5, 0:01:30", "standard input", "time stamps", "Exit status"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(DecodeOptions, TimesAreSecondsOrClockNotation)
{
    // The first field has no upper limit: "75:00" is 75 * 60 = 4500 seconds, and "2:00:00" is 2 *
    // 3600 = 7200.
    const std::vector<std::pair<std::string, double>> accepted = {
        {"90", 90.0},      {"1.5", 1.5},        {".5", 0.5},       {"1:30", 90.0},    {"1:30.5", 90.5},
        {"0:01:30", 90.0}, {"2:00:00", 7200.0}, {"0:00.25", 0.25}, {"75:00", 4500.0}, {"0", 0.0},
    };
    for (const auto &[text, seconds] : accepted) {
        SCOPED_TRACE(text);
        double value = -1.0;
        ASSERT_TRUE(ParseTimeText(text, &value));
        EXPECT_DOUBLE_EQ(value, seconds);
    }
    // Fields after the first have two digits below 60; a fraction only at the end.
    for (const std::string text :
         {"",   ":30", "1:", "1:3", "1:60", "1:030", "1:75", "0:60:00", "1.5:30", "1:30:00:00", "1::30",
          "+5", " 5",  "5 ", "1e3", "1..5", ".",     "0x10", "1:30.",   "1:-30",  "1:3a"}) {
        SCOPED_TRACE(text);
        double value = -1.0;
        EXPECT_FALSE(ParseTimeText(text, &value));
        // The value set before the call must survive a refusal, so an exact comparison is right.
        EXPECT_EQ(value, -1.0);
    }
    DecodeOptions options;
    std::string error;
    ASSERT_TRUE(ParseDecodeOptions({"--start", "1:30.5", "--stop=0:01:40", "a"}, &options, &error)) << error;
    // 60 + 30.5 seconds, which shows that the options go through the same clock notation.
    EXPECT_DOUBLE_EQ(options.startSeconds, 90.5);
    EXPECT_DOUBLE_EQ(options.stopSeconds, 100.0);
}

TEST(DecodeOptions, StandardInputIsAnInput)
{
    DecodeOptions options;
    std::string error;
    ASSERT_TRUE(ParseDecodeOptions({"-", "out.wav"}, &options, &error)) << error;
    EXPECT_EQ(options.input, kStandardStream);
    EXPECT_EQ(options.outputKind, OutputKind::Wav);
}

TEST(DecodeOptions, SecondsBecomeHundredNanosecondUnitsRounded)
{
    EXPECT_EQ(SecondsToReferenceTime(0.0), 0);
    EXPECT_EQ(SecondsToReferenceTime(1.0), 10000000);
    EXPECT_EQ(SecondsToReferenceTime(1.2), 12000000);
    EXPECT_EQ(SecondsToReferenceTime(0.25), 2500000);
    // 0.4 of a unit rounds down to 0 and the next line's 0.6 rounds up to 1; cutting off the
    // fraction would give 0 for both.
    EXPECT_EQ(SecondsToReferenceTime(0.00000004), 0);
    EXPECT_EQ(SecondsToReferenceTime(0.00000006), 1);
    // Ten hours is 360000000000 units, beyond 32 bits, so the result has to be 64 bits wide.
    EXPECT_EQ(SecondsToReferenceTime(36000.0), 360000000000);
}

}  // namespace
